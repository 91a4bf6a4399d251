#include "Cadmo/System/FileRewrite.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Cadmo {
namespace System {
namespace File {

namespace {

// Links followed before giving up, as the kernel does.
constexpr int k_MaxLinks = 40;

std::string folderOf(const std::string &path)
{
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return std::string();
  }
  return path.substr(0, slash + 1);
}

// A temporary beside 'target', created empty and new (never an existing file).
// Hidden, so that folders watched for new files do not take it up half written.
bool makeTemporary(const std::string &target, std::string &name)
{
  static std::atomic<unsigned> s_Counter{0};
  const std::string folder = folderOf(target);
  const std::string base = target.substr(folder.size());
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + "." + base + ".~" + std::to_string(long(::getpid())) + "-" + std::to_string(s_Counter++);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
}

// Removes the temporary unless it was renamed into place; keeps errno.
class TemporaryGuard
{
public:
  explicit TemporaryGuard(const std::string &name) : m_Name(name) {}
  ~TemporaryGuard()
  {
    if (!m_Kept) {
      const int saved = errno;
      ::unlink(m_Name.c_str());
      errno = saved;
    }
  }
  TemporaryGuard(const TemporaryGuard &) = delete;
  TemporaryGuard &operator=(const TemporaryGuard &) = delete;
  void keep() { m_Kept = true; }

private:
  std::string m_Name;
  bool m_Kept = false;
};

// While it lives, a write to a pipe whose reader went away fails with EPIPE in
// this thread instead of ending the process with SIGPIPE; a SIGPIPE raised
// meanwhile is taken off the thread.
class PipeSignalGuard
{
public:
  PipeSignalGuard()
  {
    sigemptyset(&m_Pipe);
    sigaddset(&m_Pipe, SIGPIPE);
    sigset_t pending;
    m_WasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    m_Blocked = pthread_sigmask(SIG_BLOCK, &m_Pipe, &m_Before) == 0;
  }
  ~PipeSignalGuard()
  {
    if (!m_Blocked) {
      return;
    }
    const int saved = errno;
    sigset_t pending;
    if (!m_WasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const struct timespec now = {0, 0};
      sigtimedwait(&m_Pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &m_Before, nullptr);
    errno = saved;
  }
  PipeSignalGuard(const PipeSignalGuard &) = delete;
  PipeSignalGuard &operator=(const PipeSignalGuard &) = delete;

private:
  sigset_t m_Pipe, m_Before;
  bool m_WasPending = false;
  bool m_Blocked = false;
};

// Writes all of 'contents' to the file at 'path', each write checked.
bool writeAll(const std::string &path, const std::string &contents)
{
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return false;
  }
  const char *p = contents.data();
  size_t left = contents.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      ok = false;
      break;
    }
    if (n == 0) {
      errno = EIO;
      ok = false;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  const int saved = errno;
  if (::close(fd) != 0 && ok) {
    return false;
  }
  errno = saved;
  return ok;
}

} // namespace

RewriteTarget rewriteTarget(const std::string &path)
{
  RewriteTarget target;
  target.path = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(target.path.c_str(), &st) != 0) {
      // Nothing there (a new file, or the end of a dangling link), or a folder
      // that cannot be searched: the rewrite finds out when it writes.
      return target;
    }
    if (!S_ISLNK(st.st_mode)) {
      target.special = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
      return target;
    }
    if (links >= k_MaxLinks) {
      errno = ELOOP;
      target.failed = true;
      return target;
    }
    std::vector<char> buffer(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(target.path.c_str(), buffer.data(), buffer.size());
    if (n < 0 || size_t(n) >= buffer.size()) {
      if (n >= 0) {
        errno = ENAMETOOLONG;
      }
      target.failed = true;
      return target;
    }
    const std::string link(buffer.data(), size_t(n));
    target.path = !link.empty() && link[0] == '/' ? link : folderOf(target.path) + link;
  }
}

bool rewrite(const std::string &path, const RewriteWriter &write)
{
  const RewriteTarget target = rewriteTarget(path);
  if (target.failed) {
    return false;
  }
  if (target.special) {
    const PipeSignalGuard pipeSignal;
    return write(target.path);
  }
  struct stat old;
  const bool replacing = ::stat(target.path.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode)) {
    errno = EISDIR;
    return false;
  }
  std::string temporary;
  if (!makeTemporary(target.path, temporary)) {
    return false;
  }
  TemporaryGuard guard(temporary);
  if (!write(temporary)) {
    return false;
  }
  if (replacing && ::chmod(temporary.c_str(), old.st_mode & 07777) != 0) {
    return false;
  }
  if (::rename(temporary.c_str(), target.path.c_str()) != 0) {
    return false;
  }
  guard.keep();
  return true;
}

bool rewrite(const std::string &path, const std::string &contents)
{
  return rewrite(path, [&contents](const std::string &writePath) { return writeAll(writePath, contents); });
}

} // namespace File
} // namespace System
} // namespace Cadmo
