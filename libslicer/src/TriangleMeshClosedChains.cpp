#include "TriangleMeshClosedChains.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Of the cuts entering through one edge, the most looked at for the turn
// taken there (edges of as many triangles are met only where many solids
// share one edge); past them the first unused one is taken.
constexpr int k_MostTurnsCompared = 16;

// The angle (radians, -pi to pi) by which the way (dx, dy) turns from the
// way (fx, fy): below zero to the right.
double turn(double fx, double fy, double dx, double dy)
{
  return std::atan2(fx * dy - fy * dx, fx * dx + fy * dy);
}

} // namespace

bool chainClosedCuts(const std::vector<TriangleMeshClosedCut> &cuts, bool mirrored,
                     std::vector<std::vector<int32_t>> &loops)
{
  const size_t n = cuts.size();
  // The cuts entering through each edge, as lists in the order of the cuts:
  // the first of each edge's list and the next after each cut.
  TriangleMeshEdgeIndex entering;
  entering.reserve(n);
  std::vector<int32_t> head;
  std::vector<int32_t> tail;
  std::vector<int32_t> after(n, -1);
  for (size_t i = 0; i < n; ++i) {
    int32_t id = entering.insert(cuts[i].in);
    if (id < 0) {
      head.push_back(int32_t(i));
      tail.push_back(int32_t(i));
    } else {
      after[size_t(tail[size_t(id)])] = int32_t(i);
      tail[size_t(id)] = int32_t(i);
    }
  }
  std::vector<char> used(n, 0);
  // The unused cut entering through the edge that 'from' leaves by, or -1:
  // of several, the one turning furthest to the right (to the left on a
  // mirrored mesh, whose loops run the other way round), so that a chain
  // keeps to the outline of solids that share a face and what lies between
  // them closes on itself (and leaves nothing once united). Used cuts at
  // the head of a list are passed over once.
  const auto take = [&](int32_t from) -> int32_t {
    const TriangleMeshClosedCut &f = cuts[size_t(from)];
    const int32_t id = entering.find(f.out);
    if (id < 0) {
      return -1;
    }
    int32_t &h = head[size_t(id)];
    while (h >= 0 && used[size_t(h)]) {
      h = after[size_t(h)];
    }
    if (h < 0 || after[size_t(h)] < 0) {
      return h;
    }
    const double fx = double(f.outX) - double(f.x), fy = double(f.outY) - double(f.y);
    int32_t best = h;
    double bestTurn = HUGE_VAL;
    int looked = 0;
    for (int32_t c = h; c >= 0 && looked < 2 * k_MostTurnsCompared; c = after[size_t(c)], ++looked) {
      if (used[size_t(c)]) {
        continue;
      }
      const TriangleMeshClosedCut &g = cuts[size_t(c)];
      const double a = turn(fx, fy, double(g.outX) - double(g.x), double(g.outY) - double(g.y));
      const double t = mirrored ? -a : a;
      if (t < bestTurn) {
        bestTurn = t;
        best = c;
      }
    }
    return best;
  };
  for (size_t start = 0; start < n; ++start) {
    if (used[start]) {
      continue;
    }
    std::vector<int32_t> loop;
    int32_t cur = int32_t(start);
    for (;;) {
      used[size_t(cur)] = 1;
      loop.push_back(cur);
      if (cuts[size_t(cur)].out == cuts[start].in) {
        break;
      }
      cur = take(cur);
      if (cur < 0) {
        return false;
      }
    }
    loops.push_back(std::move(loop));
  }
  return true;
}

std::vector<SliceContour> uniteByWinding(const std::vector<SliceContour> &loops, bool mirrored)
{
  ClipperLib::Paths paths;
  paths.reserve(loops.size());
  for (const SliceContour &c : loops) {
    ClipperLib::Path path;
    path.reserve(c.points.size());
    for (const auto &p : c.points) {
      path.emplace_back(ClipperLib::cInt(p[0]), ClipperLib::cInt(p[1]));
    }
    paths.push_back(std::move(path));
  }
  ClipperLib::Clipper clipper;
  clipper.AddPaths(paths, ClipperLib::ptSubject, true);
  ClipperLib::Paths united;
  clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  std::vector<SliceContour> out;
  out.reserve(united.size());
  for (ClipperLib::Path &path : united) {
    if (mirrored) {
      std::reverse(path.begin(), path.end());
    }
    SliceContour c;
    c.brush = 0;
    c.points.reserve(path.size());
    for (const ClipperLib::IntPoint &p : path) {
      c.points.emplace_back(int(p.X), int(p.Y));
    }
    out.push_back(std::move(c));
  }
  return out;
}
