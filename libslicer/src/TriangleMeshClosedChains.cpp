#include "TriangleMeshClosedChains.h"

#include <clipper.hpp>

#include <algorithm>

bool chainClosedCuts(const std::vector<TriangleMeshClosedCut> &cuts, std::vector<std::vector<int32_t>> &loops)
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
  // The first unused cut entering through 'edge', or -1; used cuts are only
  // passed over once.
  const auto take = [&](const TriangleMeshEdgeKey &edge) -> int32_t {
    const int32_t id = entering.find(edge);
    if (id < 0) {
      return -1;
    }
    int32_t &h = head[size_t(id)];
    while (h >= 0 && used[size_t(h)]) {
      h = after[size_t(h)];
    }
    return h;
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
      const TriangleMeshEdgeKey &out = cuts[size_t(cur)].out;
      if (out == cuts[start].in) {
        break;
      }
      cur = take(out);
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
  // The points along an outline stay, as a sound mesh's contours keep them.
  clipper.PreserveCollinear(true);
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
