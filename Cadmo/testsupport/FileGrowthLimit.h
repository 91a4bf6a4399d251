// Failed writes for the tests, made without a device: while a FileGrowthLimit
// lives, files of the process cannot grow beyond 'bytes', and a write beyond
// fails (EFBIG) instead of raising SIGXFSZ. Both the limit and the signal's
// handling are restored when it goes. Tests write the limited file in their
// own scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace test_support {

class FileGrowthLimit
{
public:
  explicit FileGrowthLimit(rlim_t bytes)
  {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &m_Signal);
    getrlimit(RLIMIT_FSIZE, &m_Limit);
    struct rlimit limit = m_Limit;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileGrowthLimit()
  {
    setrlimit(RLIMIT_FSIZE, &m_Limit);
    sigaction(SIGXFSZ, &m_Signal, nullptr);
  }
  FileGrowthLimit(const FileGrowthLimit &) = delete;
  FileGrowthLimit &operator=(const FileGrowthLimit &) = delete;

private:
  struct rlimit m_Limit;
  struct sigaction m_Signal;
};

} // namespace test_support
