// The standard output and error streams sent nowhere while the object lives,
// for benchmarks whose code reports as it goes.
#pragma once

#include <iostream>
#include <sstream>

struct QuietStreams
{
  QuietStreams() : m_Err(std::cerr.rdbuf(&m_Null)), m_Out(std::cout.rdbuf(&m_Null)) {}
  ~QuietStreams()
  {
    std::cerr.rdbuf(m_Err);
    std::cout.rdbuf(m_Out);
  }
  QuietStreams(const QuietStreams &) = delete;
  QuietStreams &operator=(const QuietStreams &) = delete;

  std::stringbuf m_Null;
  std::streambuf *m_Err;
  std::streambuf *m_Out;
};
