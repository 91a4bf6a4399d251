// Helpers of the glimt tests: a headless EGL context and child processes whose
// error stream and exit status the test reads.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace glimtTest {

// Makes a surfaceless core context of the given version current; false when
// none can be made.
bool makeContextCurrent(int major = 4, int minor = 3);

struct ChildResult
{
  int status = -1;     // exit status (0..255), or -1 when the child was killed
  std::string errors;  // everything the child wrote to the error stream
};

// Runs 'body' in a child process; the child exits 0 when 'body' returns.
ChildResult runInChild(const std::function<void()> &body);

std::vector<std::string> splitLines(const std::string &text);

} // namespace glimtTest
