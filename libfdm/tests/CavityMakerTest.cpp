// The cavity maker and its levels: the bounds it prints, the clamped number
// of levels, crosses through islands grown from slice to slice, skeletal cuts
// along the medial axis, and the candidate local minima of a cavity tree.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "Cadmo/Errors/Fatal.h"
#include "CavityTestSupport.h"
#include "PathToolsBoolean.h"
#include "cavities/CavityMaker.h"

namespace {

using namespace cavity_test;
using ClipperLib::Path;
using ClipperLib::Paths;

constexpr double W = 200.0;

std::unique_ptr<CavityMaker> maker(int levels, bool cross = true)
{
  testing::internal::CaptureStdout();
  auto m = std::make_unique<CavityMaker>(W, 1000.0, 0.0, levels, W, true, cross);
  testing::internal::GetCapturedStdout();
  return m;
}

TEST(CavityMaker, PrintsItsBoundsAndClampsTheLevels)
{
  testing::internal::CaptureStdout();
  CavityMaker m(W, 1000.0, 0.0, 25, W, true, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Lower bound on Erosion Thickness: 1000um (used for medial-axis filtering).\n"
            "Lower bound on  Shape Tubularity: 0 (used for medial-axis filtering).\n");
  EXPECT_EQ(m.numLevels(), 20);
  EXPECT_EQ(maker(-1)->numLevels(), 0);
  EXPECT_EQ(maker(3)->numLevels(), 3);
  const CavityRadii &r = m.radii();
  EXPECT_EQ(r.w, 200);
  EXPECT_EQ(r.twoW, 400);
  EXPECT_EQ(r.w09, 180);
  EXPECT_EQ(r.w19, 380);
  EXPECT_EQ(r.w05, 100);
  EXPECT_EQ(r.w14, 280);
  EXPECT_EQ(r.g, 200);
}

TEST(CavityMaker, SkeletalLevelsCutAlongTheMedialAxis)
{
  // A 40 mm square as the first slice: the cut lines follow its diagonals.
  auto m = maker(1, false);
  m->processSlice(0, {rect(0, 0, 40000, 40000)});
  const Paths &cuts = m->level(0).m_CutShapes;
  ASSERT_FALSE(cuts.empty());
  size_t points = 0;
  for (const Path &p : cuts) {
    for (const ClipperLib::IntPoint &q : p) {
      const double x = double(q.X), y = double(q.Y);
      const double toDiagonal = std::min(std::abs(x - y), std::abs(x + y - 40000.0)) / std::sqrt(2.0);
      EXPECT_LE(toDiagonal, 1000.0) << x << " " << y;
      ++points;
    }
  }
  EXPECT_GT(points, 10u);
  EXPECT_GT(area(m->cavityRegion(0)), 0.0);
  EXPECT_FALSE(m->walls(0).empty());
}

TEST(CavityMaker, ARectangleGetsACrossPerLevelGrownOnTheNextSlice)
{
  auto m = maker(2);
  const Paths rectangle = {rect(0, 0, 60000, 40000)};
  m->processSlice(1, rectangle);
  // Level 0: the plus of two 800 um bars through (30, 20) mm.
  const Paths &cavity = m->cavityRegion(0);
  EXPECT_NEAR(area(cavity), 79.36e6, 79.36e6 * 0.005);
  const Box b = box(cavity);
  EXPECT_EQ(b.x0, 0);
  EXPECT_EQ(b.x1, 60000);
  EXPECT_EQ(b.y0, 0);
  EXPECT_EQ(b.y1, 40000);
  const Paths &rest = m->remainder(0);
  ASSERT_EQ(rest.size(), 4u);
  for (const Path &piece : rest) {
    const Box p = box({piece});
    EXPECT_EQ(p.x1 - p.x0, 29600);
    EXPECT_EQ(p.y1 - p.y0, 19600);
  }
  // Level 1 cuts a cross into each piece.
  std::vector<Paths> islands;
  PathTools::unionContoursEvenOdd(m->cavityRegion(1), islands);
  EXPECT_EQ(islands.size(), 4u);
  EXPECT_EQ(m->level(1).m_CrossRecords.size(), 4u);
  EXPECT_FALSE(m->walls(0).empty());
  EXPECT_FALSE(m->walls(1).empty());

  // The next slice down: the cross stays, the cavity is the plus 1,200 um wide.
  const v2d axis = m->level(0).m_CrossRecords.at(0).axis;
  const Paths wallsAbove = m->walls(0);
  m->processSlice(0, rectangle);
  EXPECT_NEAR(area(m->cavityRegion(0)), 118.56e6, 118.56e6 * 0.005);
  ASSERT_EQ(m->level(0).m_CrossRecords.size(), 1u);
  EXPECT_EQ(m->level(0).m_CrossRecords[0].axis, axis);
  EXPECT_NEAR(m->level(0).m_CrossRecords[0].centre.x(), 30000.0, 1.0);
  EXPECT_NEAR(m->level(0).m_CrossRecords[0].centre.y(), 20000.0, 1.0);
  // The walls of the slice above are still there for the wrapper.
  EXPECT_EQ(m->savedWalls(0), wallsAbove);
}

TEST(CavityMaker, ASmallIslandGetsNoCrossOnTheFirstLevel)
{
  auto m = maker(1);
  m->processSlice(0, {rect(0, 0, 60000, 40000), rect(70000, 0, 74000, 4000)});
  bool whole = false;
  for (const Path &p : m->remainder(0)) {
    whole = whole || (std::abs(ClipperLib::Area(p)) == 16e6 && box({p}).x0 == 70000);
  }
  EXPECT_TRUE(whole);
  EXPECT_EQ(m->level(0).m_CrossRecords.size(), 1u);
}

TEST(CavityMaker, AnEmptySliceLeavesNothing)
{
  auto m = maker(2);
  m->processSlice(1, {rect(0, 0, 60000, 40000)});
  m->processSlice(0, {});
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(m->cavityRegion(k).empty());
    EXPECT_TRUE(m->remainder(k).empty());
    EXPECT_TRUE(m->walls(k).empty());
    EXPECT_TRUE(m->wallCores(k).empty());
    EXPECT_EQ(m->level(k).m_CavityTree.Total(), 0);
  }
}

TEST(CavityMaker, TheCavityGrowsByAtMostGOutsideTheCuts)
{
  // A slice whose cross is off-centre from the one above: the island moved,
  // the cross follows by at most g.
  auto m = maker(1);
  m->processSlice(2, {rect(0, 0, 60000, 40000)});
  m->processSlice(1, {rect(5000, 0, 65000, 40000)});
  ASSERT_EQ(m->level(0).m_CrossRecords.size(), 1u);
  EXPECT_NEAR(m->level(0).m_CrossRecords[0].centre.x(), 30200.0, 1e-6);
  EXPECT_NEAR(m->level(0).m_CrossRecords[0].centre.y(), 20000.0, 1e-6);
}

TEST(CavityLevels, CandidateLocalMinimaListHolesWithIslandsThenTheContour)
{
  auto reversed = [](Path p) {
    std::reverse(p.begin(), p.end());
    return p;
  };
  // An outer square with a hole holding an island, and an empty hole.
  ClipperLib::Clipper c;
  c.AddPaths({rect(0, 0, 20000, 10000), reversed(rect(1000, 1000, 9000, 9000)), rect(3000, 3000, 7000, 7000),
              reversed(rect(11000, 1000, 19000, 9000))},
             ClipperLib::ptSubject, true);
  ClipperLib::PolyTree tree;
  c.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  std::vector<LocalMinima> out;
  extractCandidateLocalMinima(tree, out);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].contours.size(), 2u);
  EXPECT_EQ(box({out[0].contours[0]}).x0, 1000);
  EXPECT_EQ(box({out[0].contours[1]}).x1, 20000);
  ASSERT_EQ(out[0].leafHoles.size(), 1u);
  EXPECT_EQ(box({out[0].leafHoles[0]}).x0, 11000);
}

TEST(CavityLevels, TheCrossCoversIslandsLongerThanTheFixedBars)
{
  EXPECT_EQ(crossHalfLength({rect(0, 0, 1000, 1000)}), 163840.0);
  EXPECT_NEAR(crossHalfLength({rect(0, 0, 400000, 300000)}), 500000.0, 1e-9);
  // A 400 mm strip is cut all along its length.
  auto m = maker(1);
  m->processSlice(0, {rect(0, 0, 400000, 20000)});
  const Box b = box(m->cavityRegion(0));
  EXPECT_EQ(b.x0, 0);
  EXPECT_EQ(b.x1, 400000);
}

} // namespace
