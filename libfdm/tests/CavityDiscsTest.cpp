// The 16-gon discs of the cavity computation and the dilation and erosion by
// convolution with them.
#include <gtest/gtest.h>

#include "CavityTestSupport.h"
#include "cavities/CavityDiscs.h"

namespace {

using namespace cavity_test;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

// Checks the 16-sided discs and the growing and shrinking of regions with them, in whole
// micrometres. disc() hands out a reference to a polygon for a radius, while dilate() and erode()
// take a region and a radius and fill an output region. The tests compare boxes, areas and point
// sets, and feed a dilated region back into erode() to see what a closing leaves. Outer contours
// run counter-clockwise and holes clockwise, so the orientation tells which way an edge should
// move.
TEST(CavityDiscs, TheDiscIsThe16GonOfRoundedCoordinates)
{
  const Path &d = CavityDiscs::disc(100);
  ASSERT_EQ(d.size(), 16u);
  // The corners are 22.5 degrees apart: 100 * cos 22.5 = 92.4 gives 92, and 100 * cos 45 = 70.7
  // gives 71, which truncation would make 70.
  const std::pair<ClipperLib::cInt, ClipperLib::cInt> first[] = {{100, 0}, {92, 38}, {71, 71}, {38, 92}, {0, 100}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(d[size_t(i)].X, first[i].first) << i;
    EXPECT_EQ(d[size_t(i)].Y, first[i].second) << i;
  }
  EXPECT_EQ(d[4].X, 0);
  EXPECT_EQ(d[8].X, -100);
  EXPECT_EQ(d[12].Y, -100);
  EXPECT_EQ(d[9].X, -92);
  EXPECT_EQ(d[9].Y, -38);
}

TEST(CavityDiscs, ADiscHandedOutNeverMoves)
{
  const Path *d = &CavityDiscs::disc(4321);
  // Asks for 299 other radii, 7 to 2093, so that any storage behind disc() has to grow while the
  // first reference is held.
  for (int r = 1; r < 300; ++r) {
    CavityDiscs::disc(r * 7);
  }
  EXPECT_EQ(&CavityDiscs::disc(4321), d);
  EXPECT_EQ((*d)[0].X, 4321);
}

TEST(CavityDiscs, APointDilatesToTheDiscMovedThere)
{
  Paths out;
  CavityDiscs::dilate({{{5000, 7000}}}, 100, out);
  ASSERT_EQ(out.size(), 1u);
  Path moved;
  for (const IntPoint &q : CavityDiscs::disc(100)) {
    moved.emplace_back(q.X + 5000, q.Y + 7000);
  }
  // Compared as sorted points, because the outline may start at a different corner.
  EXPECT_EQ(pointSet(out[0]), pointSet(moved));
  // A point has nothing left after erosion; nothing dilates to nothing.
  CavityDiscs::erode({{{5000, 7000}}}, 100, out);
  // out still held the disc, so an empty result also shows that erode() replaces its output.
  EXPECT_TRUE(out.empty());
  CavityDiscs::dilate({}, 100, out);
  EXPECT_TRUE(out.empty());
}

TEST(CavityDiscs, ASquareDilatesAndErodesBack)
{
  Paths grown, back;
  CavityDiscs::dilate({rect(0, 0, 10000, 10000)}, 200, grown);
  ASSERT_EQ(grown.size(), 1u);
  const Box g = box(grown);
  EXPECT_EQ(g.x1 - g.x0, 10400);
  EXPECT_EQ(g.y1 - g.y0, 10400);
  EXPECT_EQ(g.x0, -200);
  CavityDiscs::erode(grown, 200, back);
  ASSERT_EQ(back.size(), 1u);
  const Box b = box(back);
  EXPECT_EQ(b.x0, 0);
  EXPECT_EQ(b.y0, 0);
  EXPECT_EQ(b.x1, 10000);
  EXPECT_EQ(b.y1, 10000);
  // The exact area shows that the corners come back sharp, which the box alone would not.
  EXPECT_DOUBLE_EQ(area(back), 1e8);
}

TEST(CavityDiscs, HolesShrinkUnderDilationAndGrowUnderErosion)
{
  Path hole = rect(3000, 3000, 7000, 7000);
  std::reverse(hole.begin(), hole.end());
  const Paths ring = {rect(0, 0, 10000, 10000), hole};
  Paths grown, eroded;
  CavityDiscs::dilate(ring, 200, grown);
  ASSERT_EQ(grown.size(), 2u);
  CavityDiscs::erode(ring, 200, eroded);
  ASSERT_EQ(eroded.size(), 2u);
  for (const Path &p : grown) {
    if (!ClipperLib::Orientation(p)) {
      const Box b = box({p});
      // The hole from 3000 to 7000 loses 200 on each side as the material around it grows.
      EXPECT_EQ(b.x0, 3200);
      EXPECT_EQ(b.x1, 6800);
    }
  }
  for (const Path &p : eroded) {
    const Box b = box({p});
    if (ClipperLib::Orientation(p)) {
      EXPECT_EQ(b.x0, 200);
      EXPECT_EQ(b.x1, 9800);
    } else {
      EXPECT_EQ(b.x0, 2800);
      EXPECT_EQ(b.x1, 7200);
    }
  }
}

TEST(CavityDiscs, ANotchNarrowerThanTheDiscClosesUnderDilation)
{
  // A U shape whose slot is 300 wide: a dilation by 200 fills the slot.
  const Path u = {{0, 0}, {3000, 0}, {3000, 3000}, {1650, 3000}, {1650, 1000},
                  {1350, 1000}, {1350, 3000}, {0, 3000}};
  Paths grown;
  CavityDiscs::dilate({u}, 200, grown);
  ASSERT_EQ(grown.size(), 1u);
  // Measures how much of a window inside the slot is covered; a full window gives 200 * 1600. It
  // keeps clear of the slot's walls, floor and mouth.
  auto filled = [](const Paths &region) {
    ClipperLib::Paths inSlot;
    ClipperLib::Clipper c;
    c.AddPaths(region, ClipperLib::ptSubject, true);
    c.AddPath(rect(1400, 1200, 1600, 2800), ClipperLib::ptClip, true);
    c.Execute(ClipperLib::ctIntersection, inSlot, ClipperLib::pftPositive, ClipperLib::pftPositive);
    return area(inSlot);
  };
  EXPECT_DOUBLE_EQ(filled(grown), 200.0 * 1600.0);
  // Eroding back (a closing) keeps the slot filled; only a small notch at its
  // mouth, where the discs of the two corners meet, stays open.
  Paths eroded;
  CavityDiscs::erode(grown, 200, eroded);
  EXPECT_DOUBLE_EQ(filled(eroded), 200.0 * 1600.0);
  EXPECT_NEAR(area(eroded), 3000.0 * 3000.0, 3000.0 * 3000.0 * 2e-3);
}

} // namespace
