// A FIFO made in a scratch folder and read to its end by a thread, as a
// program reading a pipe would: outputs written into it stand for devices and
// pipes, which tests never touch. Shared by the tests of whole-file writers.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <thread>

class FifoReader
{
public:
  // Makes the FIFO at 'path' and starts reading it. The read end is open
  // before anything writes, so a writer's open does not wait; the thread gives
  // up after a minute without data (a guard against a hang, never reached by a
  // working writer). With 'stopAfter', the reader closes its end once it has
  // that many bytes, as a reader that goes away early.
  explicit FifoReader(const std::string &path, size_t stopAfter = size_t(-1)) : m_Path(path), m_StopAfter(stopAfter)
  {
    if (::mkfifo(path.c_str(), 0600) != 0) {
      ADD_FAILURE() << "cannot make the FIFO " << path;
      return;
    }
    m_Fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_Fd < 0) {
      ADD_FAILURE() << "cannot open the FIFO " << path;
      return;
    }
    m_Thread = std::thread([this] { read(); });
  }
  ~FifoReader() { finish(); }
  FifoReader(const FifoReader &) = delete;
  FifoReader &operator=(const FifoReader &) = delete;

  // Waits for the writer to close the FIFO and returns what it wrote.
  const std::string &finish()
  {
    if (m_Thread.joinable()) {
      m_Thread.join();
    }
    if (m_Fd >= 0) {
      ::close(m_Fd);
      m_Fd = -1;
    }
    return m_Data;
  }

  // Whether the path is still a FIFO.
  bool stillAFifo() const
  {
    struct stat st;
    return ::lstat(m_Path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }

private:
  void read()
  {
    char buffer[65536];
    while (true) {
      // Before a writer came, poll waits (no end of file is reported yet).
      pollfd p{m_Fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 60000);
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (ready <= 0) {
        return;
      }
      const ssize_t n = ::read(m_Fd, buffer, sizeof(buffer));
      if (n > 0) {
        m_Data.append(buffer, size_t(n));
        if (m_Data.size() >= m_StopAfter) {
          ::close(m_Fd);
          m_Fd = -1;
          return;
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        return;
      }
    }
  }

  std::string m_Path;
  size_t m_StopAfter;
  int m_Fd = -1;
  std::string m_Data;
  std::thread m_Thread;
};
