// The box round the vertices where paths may be entered (integer path units),
// and a bound no cost of entering one of them from a position can go below,
// as transitionCost counts it: it lets an ordering skip a path or a node that
// cannot be the cheapest without costing its entries.
#pragma once

#include <cstdint>
#include <limits>

#include "Path.h"

struct EntryBox
{
  // Adds the vertices where closestEntry may enter the path: vertex 0 of a
  // fixed-seam perimeter, both ends of an open path, every vertex of a
  // free-seam closed one.
  void add(const Path &path);
  void add(const v2i &p);
  bool empty() const { return x0 > x1; }

  // Below every entry cost from 'pos': the least squared distance to the box
  // plus 1 when that distance is at least nearLimit, else minus infinity (a
  // near entry may cost its alignment, in [0, 1]), as for an empty box.
  double lowerCost(const v2i &pos, uint64_t nearLimit) const;

  int64_t x0 = std::numeric_limits<int64_t>::max(), y0 = std::numeric_limits<int64_t>::max();
  int64_t x1 = std::numeric_limits<int64_t>::min(), y1 = std::numeric_limits<int64_t>::min();
};
