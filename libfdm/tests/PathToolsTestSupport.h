// Helpers of the region-tool tests: squares and rectangles as Clipper paths,
// point lists and comparisons that ignore z.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include <clipper.hpp>

#include "PathToolsMeasure.h"

namespace pathtoolstest {

using ClipperLib::IntPoint;
using CPath = ClipperLib::Path;
using CPaths = ClipperLib::Paths;

inline CPath pts(std::initializer_list<std::pair<long long, long long>> xy, long long z = 0)
{
  CPath out;
  for (const auto &p : xy) {
    out.emplace_back(p.first, p.second, z);
  }
  return out;
}

// Counter-clockwise rectangle [x0, x0 + w] x [y0, y0 + h], every z set.
inline CPath rect(long long x0, long long y0, long long w, long long h, long long z = 0)
{
  return pts({{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}}, z);
}

inline CPath square(long long x0, long long y0, long long side, long long z = 0)
{
  return rect(x0, y0, side, side, z);
}

inline CPath reversed(CPath p)
{
  std::reverse(p.begin(), p.end());
  return p;
}

// (width, height) of the bounding box.
inline std::pair<int, int> extent(const CPaths &p)
{
  const v4i b = PathTools::boundingBox(p);
  return {b[2] - b[0], b[3] - b[1]};
}

// x and y of every point, z left out.
inline std::vector<std::pair<long long, long long>> xy(const CPath &p)
{
  std::vector<std::pair<long long, long long>> out;
  for (const IntPoint &q : p) {
    out.emplace_back(q.X, q.Y);
  }
  return out;
}

// The path rotated to start at its lexicographically smallest point, so that
// results of the clipper compare independently of where they start.
inline CPath canonical(CPath p)
{
  auto less = [](const IntPoint &a, const IntPoint &b) { return a.X < b.X || (a.X == b.X && a.Y < b.Y); };
  std::rotate(p.begin(), std::min_element(p.begin(), p.end(), less), p.end());
  return p;
}

} // namespace pathtoolstest
