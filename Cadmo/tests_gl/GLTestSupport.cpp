/*
 * Runs a test body in a forked process and gathers its exit status and error text through a pipe,
 * so a body that ends its own process leaves the calling test running.
 */
#include "GLTestSupport.h"

#include <cstdio>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

// Mesa keeps a few allocations to the end of the process: leak reports of
// sanitizer builds would only show those.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options()
{
  return "detect_leaks=0";
}

namespace glTest {

ChildResult runInChild(const std::function<void()> &body)
{
  ChildResult result;
  std::cerr << std::flush;
  // Buffered output has to go out before the fork, or the child would inherit it and print it a
  // second time.
  std::fflush(nullptr);
  int fds[2];
  if (pipe(fds) != 0)
    return result;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    body();
    std::cerr << std::flush;
    std::fflush(nullptr);
    _exit(0);
  }
  // While the parent keeps its own write end open, read never reports the end and the loop below
  // hangs.
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
    result.errors.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, since a child facing a full pipe blocks until someone
  // reads.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void check(bool condition, const char *what)
{
  if (condition)
    return;
  std::cerr << "CHECK FAILED: " << what << std::endl;
  _exit(1);
}

std::vector<std::string> splitLines(const std::string &text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

} // namespace glTest
