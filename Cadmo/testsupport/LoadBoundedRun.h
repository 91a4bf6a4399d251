// Running a load in a child process with a memory cap and a hang guard: a
// reader that hangs, allocates gigabytes for a few bytes or crashes fails the
// test instead of taking the test process down with it. The child also
// reports how much its peak resident memory grew during the load (bytes).
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

namespace MeshTest {

// How the child ended, and the text f returned (or the exception it threw).
struct BoundedResult
{
  bool finished = false; // exited normally (not killed, not out of time)
  std::string text;
  long long peakGrowth = -1; // growth of the child's peak resident size, in bytes
};

// The peak resident size of this process so far, in bytes.
inline long long peakResidentBytes()
{
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return (long long)usage.ru_maxrss * 1024;
}

// This process's address space in bytes.
inline unsigned long long addressSpaceBytes()
{
  unsigned long long pages = 0;
  if (FILE *f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%llu", &pages) != 1) {
      pages = 0;
    }
    fclose(f);
  }
  return pages * (unsigned long long)sysconf(_SC_PAGESIZE);
}

// Runs f in a forked child whose address space may grow by at most
// 'extraBytes' and which is stopped after 'seconds' (a hang guard, far above
// what f needs).
inline BoundedResult runBounded(const std::function<std::string()> &f, unsigned long long extraBytes,
                                unsigned seconds = 30)
{
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rlimit cap;
    cap.rlim_cur = cap.rlim_max = addressSpaceBytes() + extraBytes;
    setrlimit(RLIMIT_AS, &cap);
    alarm(seconds);
    const long long peakBefore = peakResidentBytes();
    std::string text;
    try {
      text = f();
    } catch (const std::exception &e) {
      text = std::string("exception: ") + e.what();
    } catch (...) {
      text = "exception";
    }
    // The growth leads the text, as eight bytes.
    const long long growth = peakResidentBytes() - peakBefore;
    text.insert(0, (const char *)&growth, sizeof(growth));
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) {
        break;
      }
      done += size_t(n);
    }
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  BoundedResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
    result.text.append(buffer, size_t(n));
  }
  close(fds[0]);
  if (result.text.size() >= sizeof(result.peakGrowth)) {
    memcpy(&result.peakGrowth, result.text.data(), sizeof(result.peakGrowth));
    result.text.erase(0, sizeof(result.peakGrowth));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFSIGNALED(status)) {
    result.text += "\n[child killed by signal " + std::to_string(WTERMSIG(status)) + "]";
  }
  return result;
}

} // namespace MeshTest
