// Helpers of the GL tests: child processes whose error stream and exit status
// the test reads (contexts and start-up live once per process).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace glTest {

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

} // namespace glTest
