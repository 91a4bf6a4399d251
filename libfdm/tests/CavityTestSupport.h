// Helpers of the cavity tests: regions in whole micrometres.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <clipper.hpp>

namespace cavity_test {

// The axis-aligned rectangle (x0, y0)-(x1, y1), counter-clockwise.
inline ClipperLib::Path rect(ClipperLib::cInt x0, ClipperLib::cInt y0, ClipperLib::cInt x1, ClipperLib::cInt y1)
{
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

inline double area(const ClipperLib::Paths &paths)
{
  double a = 0.0;
  for (const ClipperLib::Path &p : paths) {
    a += ClipperLib::Area(p);
  }
  return a;
}

struct Box
{
  ClipperLib::cInt x0, y0, x1, y1;
};

inline Box box(const ClipperLib::Paths &paths)
{
  Box b{0, 0, 0, 0};
  bool any = false;
  for (const ClipperLib::Path &p : paths) {
    for (const ClipperLib::IntPoint &q : p) {
      b = any ? Box{std::min(b.x0, q.X), std::min(b.y0, q.Y), std::max(b.x1, q.X), std::max(b.y1, q.Y)}
              : Box{q.X, q.Y, q.X, q.Y};
      any = true;
    }
  }
  return b;
}

// The points of a path as sorted (x, y) pairs.
inline std::vector<std::pair<ClipperLib::cInt, ClipperLib::cInt>> pointSet(const ClipperLib::Path &p)
{
  std::vector<std::pair<ClipperLib::cInt, ClipperLib::cInt>> s;
  for (const ClipperLib::IntPoint &q : p) {
    s.emplace_back(q.X, q.Y);
  }
  std::sort(s.begin(), s.end());
  return s;
}

} // namespace cavity_test
