// TriangleMeshNearPoints: which of a set of positions (mm) have another of
// the set within a tolerance (mm) on every axis, found by sorting them by
// cells of twice the tolerance and sweeping the sorted list with one finger
// per row of neighbouring cells, so that memory is read in order (a look-up
// per position in a hash, for the ends of many loose triangles, costs its
// cache misses).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Sets near[v] for each position v of 'positions' named in 'points' (each
// once) that another of them lies within 'tolerance' of on every axis; 'near'
// is indexed by position. False, with 'near' unset, when they are strewn
// over more than 1e15 cells on an axis (beyond what a cell number holds
// exactly): the caller then asks otherwise.
inline bool markNearPoints(const std::vector<std::array<float, 3>> &positions, const std::vector<uint32_t> &points,
                           double tolerance, std::vector<char> &near)
{
  if (points.empty()) {
    return true;
  }
  const double cell = 2.0 * tolerance;
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (uint32_t v : points) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], double(positions[v][size_t(a)]));
      hi[a] = std::max(hi[a], double(positions[v][size_t(a)]));
    }
  }
  int64_t cells[3];
  for (int a = 0; a < 3; ++a) {
    const double span = (hi[a] - lo[a]) / cell;
    if (!(span < 1e15)) {
      return false;
    }
    cells[a] = int64_t(span) + 1;
  }
  // Each position's cell, and the positions sorted by cell (x, then y, then
  // z): least significant digits first, 11 bits at a time.
  struct Item
  {
    std::array<int64_t, 3> c;
    uint32_t v;
  };
  std::vector<Item> items(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    Item &it = items[i];
    it.v = points[i];
    for (int a = 0; a < 3; ++a) {
      it.c[size_t(a)] = std::min(cells[a] - 1, int64_t((double(positions[it.v][size_t(a)]) - lo[a]) / cell));
    }
  }
  {
    std::vector<Item> other(items.size());
    for (int a = 2; a >= 0; --a) {
      for (int shift = 0; shift < 63 && ((cells[a] - 1) >> shift) > 0; shift += 11) {
        size_t count[2049] = {};
        for (const Item &it : items) {
          count[size_t((it.c[size_t(a)] >> shift) & 2047) + 1] += 1;
        }
        for (size_t d = 0; d < 2048; ++d) {
          count[d + 1] += count[d];
        }
        for (const Item &it : items) {
          other[count[size_t((it.c[size_t(a)] >> shift) & 2047)]++] = it;
        }
        items.swap(other);
      }
    }
  }
  // A finger per row of neighbouring cells (x and y one cell off or not):
  // the cells below to above the position's in that row are a run of the
  // sorted list that only moves on as the position's cell does.
  size_t finger[9] = {};
  for (size_t i = 0; i < items.size(); ++i) {
    const uint32_t v = items[i].v;
    if (near[v]) {
      continue;
    }
    const std::array<float, 3> &p = positions[v];
    const std::array<int64_t, 3> &c = items[i].c;
    for (int d = 0; d < 9 && !near[v]; ++d) {
      const std::array<int64_t, 3> low{c[0] + d / 3 - 1, c[1] + d % 3 - 1, c[2] - 1};
      const std::array<int64_t, 3> high{low[0], low[1], c[2] + 1};
      size_t &f = finger[d];
      while (f < items.size() && items[f].c < low) {
        ++f;
      }
      for (size_t j = f; j < items.size() && items[j].c <= high; ++j) {
        const std::array<float, 3> &q = positions[items[j].v];
        if (j != i && std::fabs(double(q[0]) - double(p[0])) <= tolerance &&
            std::fabs(double(q[1]) - double(p[1])) <= tolerance &&
            std::fabs(double(q[2]) - double(p[2])) <= tolerance) {
          near[v] = 1;
          near[items[j].v] = 1;
          break;
        }
      }
    }
  }
  return true;
}
