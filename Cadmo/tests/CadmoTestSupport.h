// Helpers shared by the utility library's tests: the message of a Fatal and
// text-suffix checks.
#pragma once

#include "Cadmo/Errors/Fatal.h"

#include <string>

namespace CadmoTest {

// The message of the Fatal that f throws, or "<no Fatal>".
template <typename F>
std::string fatalMessage(F f)
{
  try {
    f();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "<no Fatal>";
}

inline bool endsWith(const std::string &s, const std::string &suffix)
{
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace CadmoTest
