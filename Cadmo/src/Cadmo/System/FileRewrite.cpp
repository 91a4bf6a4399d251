#include "Cadmo/System/FileRewrite.h"

#include "Cadmo/System/Interrupt.h"
#include "Cadmo/System/OutsideWait.h"
#include "Cadmo/System/TemporaryFile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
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

// A name longer than a folder entry can hold: ENAMETOOLONG (found before any
// temporary is made for it).
bool nameFits(const std::string &target)
{
  if (target.size() - folderOf(target).size() > NAME_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// The user's interrupt, or the host's reason to stop (Interrupt::stopRequested;
// 'commit': at the commit point), as a failure: EINTR.
bool interrupted(bool commit = false)
{
  if (Interrupt::stopRequested(commit)) {
    errno = EINTR;
    return true;
  }
  return false;
}

// A wait for a pipe's reader ends on the user's interrupt (EINTR) and once the
// time limit of the thread's host has passed (ETIMEDOUT).
bool givesUp(const OutsideWait &wait)
{
  if (interrupted()) {
    return true;
  }
  if (wait.expired()) {
    errno = ETIMEDOUT;
    return true;
  }
  return false;
}

// While it lives, the writing end of a FIFO is held open, opened without
// blocking once a reader is there. Until then it waits in short sleeps: the
// user's interrupt (Interrupt::requested), or any signal handled meanwhile
// (Python's Ctrl-C), ends the wait with EINTR, the host's time limit
// (OutsideWait) with ETIMEDOUT. The contents then go through that end in
// non-blocking writes, so that a reader that stops reading holds the writing
// only until the user's interrupt or the time limit.
class FifoWriterHold
{
public:
  FifoWriterHold() = default;
  ~FifoWriterHold()
  {
    if (m_Fd >= 0) {
      const int saved = errno;
      ::close(m_Fd);
      errno = saved;
    }
  }
  FifoWriterHold(const FifoWriterHold &) = delete;
  FifoWriterHold &operator=(const FifoWriterHold &) = delete;

  bool waitForReader(const std::string &path)
  {
    const OutsideWait wait;
    for (;;) {
      m_Fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (m_Fd >= 0) {
        return true;
      }
      if (errno != ENXIO) {
        return false;
      }
      // No reader yet.
      if (givesUp(wait)) {
        return false;
      }
      const struct timespec pause = {0, 20 * 1000 * 1000};
      if (::nanosleep(&pause, nullptr) != 0 && errno == EINTR) {
        return false;
      }
    }
  }

  // Copies the file 'from' into the FIFO; a full pipe is waited for in short
  // polls, which end the copy on the user's interrupt (EINTR) or the host's
  // time limit (ETIMEDOUT).
  bool pump(const std::string &from)
  {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0) {
      return false;
    }
    std::vector<char> block(size_t(1) << 16);
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(in, block.data(), block.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      if (!put(block.data(), size_t(n))) {
        ok = false;
        break;
      }
    }
    const int saved = errno;
    ::close(in);
    errno = saved;
    return ok;
  }

private:
  bool put(const char *p, size_t left)
  {
    const OutsideWait wait;
    while (left > 0) {
      const ssize_t n = ::write(m_Fd, p, left);
      if (n > 0) {
        p += n;
        left -= size_t(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return false;
      }
      if (givesUp(wait)) {
        return false;
      }
      struct pollfd ready = {m_Fd, POLLOUT, 0};
      // A signal ends the poll early; the interrupt is checked again above.
      ::poll(&ready, 1, 100);
    }
    return true;
  }

  int m_Fd = -1;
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

// What a rewrite of the regular file (or new name) 'path' needs before it
// writes: a name that fits, no folder there, and its temporary made beside it.
// False with errno set when one is missing; 'old' and 'replacing' tell what
// stands at 'path' now.
bool prepareTemporary(const std::string &path, TemporaryFile &temporary, struct stat &old, bool &replacing)
{
  if (!nameFits(path)) {
    return false;
  }
  replacing = ::stat(path.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return temporary.makeBeside(path);
}

} // namespace

std::string temporaryFolder()
{
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/";
}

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
      target.fifo = S_ISFIFO(st.st_mode);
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

namespace {

// rewrite(); 'commitOnInterrupt' false: the user's interrupt, up to the
// rename (or before the first byte reaches a pipe), fails it with EINTR.
bool rewriteFile(const std::string &path, const RewriteWriter &write, bool commitOnInterrupt)
{
  const RewriteTarget target = rewriteTarget(path);
  if (target.failed) {
    return false;
  }
  if (target.special) {
    if (!target.fifo) {
      const PipeSignalGuard pipeSignal;
      return write(target.path);
    }
    // A FIFO: the contents are made in a temporary of the temporary folder
    // and then copied into the pipe, where the copy gives way to the user's
    // interrupt; nothing reaches the reader when the interrupt comes first.
    FifoWriterHold fifo;
    TemporaryFile staged;
    if (!fifo.waitForReader(target.path) || !staged.make(temporaryFolder(), "korvan-pipe-") ||
        !write(staged.path()) || (!commitOnInterrupt && interrupted(true))) {
      return false;
    }
    const PipeSignalGuard pipeSignal;
    return fifo.pump(staged.path());
  }
  struct stat old;
  bool replacing = false;
  TemporaryFile temporary;
  if (!prepareTemporary(target.path, temporary, old, replacing)) {
    return false;
  }
  if (!write(temporary.path())) {
    return false;
  }
  if (replacing && ::chmod(temporary.path().c_str(), old.st_mode & 07777) != 0) {
    return false;
  }
  // The commit point: an interrupt up to here leaves the old file as it was;
  // once renamed, the new file stands.
  if (!commitOnInterrupt && interrupted(true)) {
    return false;
  }
  if (::rename(temporary.path().c_str(), target.path.c_str()) != 0) {
    return false;
  }
  temporary.keep();
  return true;
}

} // namespace

bool rewrite(const std::string &path, const RewriteWriter &write)
{
  return rewriteFile(path, write, false);
}

bool checkRewritable(const std::string &path, std::string &folder)
{
  const RewriteTarget target = rewriteTarget(path);
  std::string named = folderOf(target.path);
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(named.empty() ? "." : named, error);
  if (!error) {
    named = absolute.lexically_normal().string();
  }
  if (named.size() > 1 && named.back() == '/') {
    named.pop_back();
  }
  folder = named;
  if (target.failed) {
    return false;
  }
  if (target.special) {
    return true;
  }
  // The probe is removed with it.
  struct stat old;
  bool replacing = false;
  TemporaryFile probe;
  return prepareTemporary(target.path, probe, old, replacing);
}

bool rewritesWithin(const std::string &path, const std::string &folder)
{
  const RewriteTarget target = rewriteTarget(path);
  if (target.failed) {
    return false;
  }
  std::error_code error;
  const auto resolved = [&error](const std::string &text) {
    const std::filesystem::path absolute = std::filesystem::absolute(text.empty() ? "." : text, error);
    return error ? std::filesystem::path() : std::filesystem::weakly_canonical(absolute, error);
  };
  const std::filesystem::path file = resolved(target.path);
  const std::filesystem::path below = resolved(folder);
  if (error || file.empty() || below.empty()) {
    return false;
  }
  auto f = file.begin();
  for (auto b = below.begin(); b != below.end(); ++b, ++f) {
    // A trailing "/" of the folder gives an empty last element.
    if (b->empty() && std::next(b) == below.end()) {
      break;
    }
    if (f == file.end() || *f != *b) {
      return false;
    }
  }
  return true;
}

bool rewrite(const std::string &path, const std::string &contents)
{
  return rewriteFile(
      path, [&contents](const std::string &writePath) { return writeAll(writePath, contents); }, true);
}

} // namespace File
} // namespace System
} // namespace Cadmo
