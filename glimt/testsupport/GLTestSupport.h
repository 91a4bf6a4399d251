// Helpers of the OpenGL tests (the loader's and the GL helper classes'): a
// headless EGL context, child processes whose error stream and exit status the
// test reads (contexts and start-up live once per process), and a walk over the
// repository's own source files.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace glTest {

// Makes a surfaceless core context of the given version current; false when
// none can be made.
bool makeContextCurrent(int major = 4, int minor = 3);

struct ChildResult
{
  int status = -1;    // exit status (0..255), or -1 when the child was killed
  std::string errors; // everything the child wrote to the error stream
};

// Runs 'body' in a child process; the child exits 0 when 'body' returns.
ChildResult runInChild(const std::function<void()> &body);

// Reports a failed check from a child: prints it and exits with status 1.
void check(bool condition, const char *what);

std::vector<std::string> splitLines(const std::string &text);

// Calls 'visit' for every C and C++ source file (.c, .cpp, .h, .hpp) of the
// repository at 'root', outside build folders, hidden folders, third_party and
// the folders named in 'skip'. Returns the number of files visited.
int forEachSourceFile(const std::string &root, const std::vector<std::string> &skip,
                      const std::function<void(const std::filesystem::path &)> &visit);

} // namespace glTest
