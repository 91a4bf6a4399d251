/*
 * Checks distanceTransform2D, which rewrites a grid in place so that each cell holds the offset to
 * a marked cell. Marked cells start at (0, 0) and the others at a large offset. Small grids are
 * compared with exact offsets, scattered marks with a search over every mark.
 */
#include "Cadmo/Geometry/DistanceTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using Cadmo::Geometry::distanceTransform2D;
using Cadmo::Memory::Array::Array2D;

namespace {

// A grid of 'far' offsets with the given cells marked.
Array2D<v2i> grid(uint32_t w, uint32_t h, const std::vector<v2i> &marked)
{
  Array2D<v2i> g(w, h);
  // 128 in each direction is longer than any real offset in these grids, the largest being 40 by
  // 30.
  g.fill(v2i(128, 128));
  for (const v2i &m : marked) {
    g.at(m[0], m[1]) = v2i(0, 0);
  }
  return g;
}

} // namespace

TEST(GeometryDistanceTransform, OneRow)
{
  Array2D<v2i> g = grid(3, 1, {v2i(1, 0)});
  distanceTransform2D(g);
  // Offsets point from the cell to the mark: 0 + 1 = 1 here, 2 - 1 = 1 at the other end.
  EXPECT_EQ(g.at(0, 0), v2i(1, 0));
  EXPECT_EQ(g.at(1, 0), v2i(0, 0));
  EXPECT_EQ(g.at(2, 0), v2i(-1, 0));
}

TEST(GeometryDistanceTransform, OneMarkedCellReachesEveryCell)
{
  Array2D<v2i> g = grid(7, 5, {v2i(2, 3)});
  distanceTransform2D(g);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(g.at(x, y), v2i(2 - x, 3 - y)) << x << "," << y;
    }
  }
  // One column, marked at the top.
  Array2D<v2i> col = grid(1, 4, {v2i(0, 0)});
  distanceTransform2D(col);
  EXPECT_EQ(col.at(0, 3), v2i(0, -3));
}

TEST(GeometryDistanceTransform, NearlyExactOnScatteredMarks)
{
  // Offsets always lead to a marked cell, and their length is within one
  // cell of the true nearest distance.
  const int w = 40, h = 30;
  std::vector<v2i> marks;
  // A fixed seed gives the same marks on every run; repeated marks do no harm.
  unsigned s = 12345;
  for (int i = 0; i < 25; ++i) {
    s = s * 1103515245u + 12345u;
    const int x = int((s >> 8) % w);
    s = s * 1103515245u + 12345u;
    marks.push_back(v2i(x, int((s >> 8) % h)));
  }
  Array2D<v2i> g = grid(w, h, marks);
  distanceTransform2D(g);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const v2i o = g.at(x, y);
      const v2i target(x + o[0], y + o[1]);
      bool isMark = false;
      double best = 1e9;
      for (const v2i &m : marks) {
        isMark = isMark || m == target;
        best = std::min(best, std::hypot(double(m[0] - x), double(m[1] - y)));
      }
      EXPECT_TRUE(isMark) << x << "," << y;
      // The extra cell allows for an offset that leads to a mark slightly farther than the
      // nearest.
      EXPECT_LE(std::hypot(double(o[0]), double(o[1])), best + 1.0) << x << "," << y;
    }
  }
}

TEST(GeometryDistanceTransform, EmptyGridsAreLeftAlone)
{
  Array2D<v2i> g;
  distanceTransform2D(g);
  EXPECT_EQ(g.xsize(), 0u);
}
