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
// is indexed by position. False, with 'near' unset, only where a coordinate
// is not finite: the caller then asks otherwise.
inline bool markNearPoints(const std::vector<std::array<float, 3>> &positions, const std::vector<uint32_t> &points,
                           double tolerance, std::vector<char> &near)
{
  if (points.empty()) {
    return true;
  }
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (uint32_t v : points) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], double(positions[v][size_t(a)]));
      hi[a] = std::max(hi[a], double(positions[v][size_t(a)]));
    }
  }
  // Cells of twice the tolerance, or larger along an axis the positions
  // spread along too far for 2^20 of them (a stray triangle reaching far):
  // a key of 63 bits numbers them, x, then y, then z.
  double cell[3];
  int64_t cells[3];
  for (int a = 0; a < 3; ++a) {
    cell[a] = std::max(2.0 * tolerance, (hi[a] - lo[a]) * 0x1p-20);
    const double span = (hi[a] - lo[a]) / cell[a];
    if (!(span <= 0x1p20)) {
      return false;
    }
    cells[a] = int64_t(span) + 1;
  }
  struct Item
  {
    int64_t key;
    std::array<float, 3> p; // read here, in order
    uint32_t v;
  };
  std::vector<Item> items(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    Item &it = items[i];
    it.v = points[i];
    it.p = positions[it.v];
    it.key = 0;
    for (int a = 0; a < 3; ++a) {
      it.key = it.key * cells[a] + std::min(cells[a] - 1, int64_t((double(it.p[size_t(a)]) - lo[a]) / cell[a]));
    }
  }
  // Sorted by key: least significant digits first, 11 bits at a time.
  {
    const int64_t most = cells[0] * cells[1] * cells[2] - 1;
    std::vector<Item> other(items.size());
    for (int shift = 0; shift < 63 && (most >> shift) > 0; shift += 11) {
      size_t count[2049] = {};
      for (const Item &it : items) {
        count[size_t((it.key >> shift) & 2047) + 1] += 1;
      }
      for (size_t d = 0; d < 2048; ++d) {
        count[d + 1] += count[d];
      }
      for (const Item &it : items) {
        other[count[size_t((it.key >> shift) & 2047)]++] = it;
      }
      items.swap(other);
    }
  }
  // A finger per row of neighbouring cells (x and y one cell off or not):
  // the cells below to above the position's in that row are a run of keys
  // that only moves on as the position's key does. (Rows and cells past the
  // edges of the box name other cells: their positions are only looked at
  // too.)
  int64_t rowOff[9];
  size_t finger[9];
  for (int d = 0; d < 9; ++d) {
    rowOff[d] = (int64_t(d / 3) - 1) * cells[1] * cells[2] + (int64_t(d % 3) - 1) * cells[2];
    finger[d] = 0;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const uint32_t v = items[i].v;
    if (near[v]) {
      continue;
    }
    const std::array<float, 3> &p = items[i].p;
    for (int d = 0; d < 9 && !near[v]; ++d) {
      const int64_t low = items[i].key + rowOff[d] - 1;
      size_t &f = finger[d];
      while (f < items.size() && items[f].key < low) {
        ++f;
      }
      for (size_t j = f; j < items.size() && items[j].key <= low + 2; ++j) {
        const std::array<float, 3> &q = items[j].p;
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
