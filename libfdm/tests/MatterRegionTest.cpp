// The printed matter the travels are measured by: its inside test answers as
// the region tools' one on a grid of cells with holes, islands in holes and
// slanting edges; a layer made of the contours of the one before keeps its
// region. Grid 0.001 mm.
#include <gtest/gtest.h>

#include <random>

#include "MatterRegion.h"
#include "PathTools.h"

namespace {

ClipperLib::Path square(ClipperLib::cInt x, ClipperLib::cInt y, ClipperLib::cInt side, bool hole = false)
{
  ClipperLib::Path p = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
  if (hole) {
    std::reverse(p.begin(), p.end());
  }
  return p;
}

// A 60 mm plate with 10 x 10 cells cut out (a few holding an island), and a
// slanting strip beside it.
ClipperLib::Paths cells()
{
  ClipperLib::Paths region = {square(0, 0, 60000)};
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      region.push_back(square(1000 + 6000 * i, 1000 + 6000 * j, 5000, true));
      if ((i + j) % 7 == 0) {
        region.push_back(square(3000 + 6000 * i, 3000 + 6000 * j, 1000));
      }
    }
  }
  region.push_back({{70000, 0}, {73001, 2}, {71003, 59997}, {68000, 60001}});
  return region;
}

TEST(MatterRegion, TellsInsideAsTheRegionToolsDo)
{
  const ClipperLib::Paths region = cells();
  const MatterRegion matter(region);
  std::vector<v2i> probes;
  for (const ClipperLib::Path &contour : region) {
    for (size_t k = 0; k < contour.size(); ++k) {
      const ClipperLib::IntPoint &a = contour[k], &b = contour[(k + 1) % contour.size()];
      probes.emplace_back(int32_t(a.X), int32_t(a.Y));                         // corners
      probes.emplace_back(int32_t((a.X + b.X) / 2), int32_t((a.Y + b.Y) / 2)); // on edges
      probes.emplace_back(int32_t(a.X + 1), int32_t(a.Y - 1));                // beside them
    }
  }
  std::mt19937 random(3);
  std::uniform_int_distribution<int32_t> coordinate(-5000, 80000);
  for (int i = 0; i < 20000; ++i) {
    probes.emplace_back(coordinate(random), coordinate(random));
  }
  int inside = 0;
  for (const v2i &p : probes) {
    const bool expected = PathTools::isInside(ClipperLib::IntPoint(p[0], p[1]), region, false);
    ASSERT_EQ(matter.contains(p), expected) << p[0] << ", " << p[1];
    inside += expected ? 1 : 0;
  }
  EXPECT_GT(inside, 1000);
  EXPECT_LT(inside, int(probes.size()) - 1000);
  EXPECT_FALSE(MatterRegion(ClipperLib::Paths{}).contains(v2i(0, 0)));
}

TEST(MatterRegion, ALayerOfTheSameContoursKeepsTheRegion)
{
  MatterRegion::Kept kept;
  const auto first = MatterRegion::unite(cells(), kept);
  EXPECT_EQ(MatterRegion::unite(cells(), kept), first);
  ClipperLib::Paths other = cells();
  other.front()[2].X += 1;
  const auto second = MatterRegion::unite(other, kept);
  EXPECT_NE(second, first);
  // The union's outer contour follows the moved corner.
  EXPECT_TRUE(second->contains(v2i(60000, 60000)));
  EXPECT_FALSE(first->contains(v2i(60001, 60000)));
}

} // namespace
