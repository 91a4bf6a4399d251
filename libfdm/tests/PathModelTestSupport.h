// Helpers of the path-model tests: small paths, the values of an IPath, and
// the Fatal message of a call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Cadmo/Errors/Fatal.h"

#include "Path.h"

namespace pathtest {

inline std::vector<v2i> points(std::initializer_list<std::pair<int, int>> xy)
{
  std::vector<v2i> out;
  for (const auto &p : xy) {
    out.emplace_back(p.first, p.second);
  }
  return out;
}

// The unit square (0,0),(1,0),(1,1),(0,1) closed by (0,0).
inline Path square(int side = 1)
{
  return Path(points({{0, 0}, {side, 0}, {side, side}, {0, side}, {0, 0}}), PathType::e_Perimeter, 0, -1, true);
}

inline std::vector<std::string> pathNames(const KorvanInterface::IPath &p)
{
  std::vector<std::string> names = {"stale"};
  p.pathAttributeNames(names);
  return names;
}

inline std::vector<std::string> vertexNames(const KorvanInterface::IPath &p)
{
  std::vector<std::string> names = {"stale"};
  p.perVertexAttributeNames(names);
  return names;
}

inline double pathValue(const KorvanInterface::IPath &p, int index)
{
  double value = -1.0;
  p.pathAttributeValue(index, value);
  return value;
}

inline std::vector<double> vertexValues(const KorvanInterface::IPath &p, int attribute)
{
  std::vector<double> out;
  for (int v = 0; v < p.vertexCount(); ++v) {
    double value = -1.0;
    p.perVertexAttributeValue(attribute, v, value);
    out.push_back(value);
  }
  return out;
}

// The Fatal message of f, or "" when it throws none.
inline std::string fatalOf(const std::function<void()> &f)
{
  try {
    f();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "";
}

// True when message starts with "<expression>, file ".
inline bool carries(const std::string &message, const std::string &expression)
{
  return message.rfind(expression + ", file ", 0) == 0;
}

} // namespace pathtest
