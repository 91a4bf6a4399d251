/*
 * Checks how slicing planners cut a box's height into slices and how the resulting plans turn a
 * height range back into slice indices. A planner is built from a box plus a thickness or an
 * explicit slice list, and hands out a base-class plan pointer that some tests cast down to reach
 * the concrete plan. A range covers a slice when the slice's middle lies above zmin and at or
 * below zmax; uniform plans extrapolate past their ends, while adaptive plans clamp to the slices
 * they have. Bad input is expected to end in a fatal error whose text is matched. Building an
 * adaptive planner writes to stderr, so those tests capture it around the construction.
 */
#include "SlicerTestMeshes.h"
#include "CurvedSlicingPlan.h"
#include "SlicingPlanner.h"

#include "Cadmo/Errors/Fatal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

using Box = Cadmo::Geometry::AAB<3, float>;
using SlicerTest::fatalText;
using Cadmo::Math::v3f;

namespace {

// The x and y extents are a fixed unit square, since these tests vary only the height.
Box zBox(float z0, float z1)
{
  return Box(v3f(0.0f, 0.0f, z0), v3f(1.0f, 1.0f, z1));
}

// Both expected indices are inclusive; first greater than last means that no slice is covered.
struct RangeCase
{
  double zmin, zmax;
  int first, last;
};

} // namespace

TEST(UniformSlicingPlan, RangesFollowTheSliceMiddles)
{
  UniformSlicingPlanner planner(zBox(0.0f, 1.0f), 0.25);
  const SlicingPlan *plan = planner.getPlan();
  ASSERT_EQ(plan->numSlices(), 4);
  // The middles lie at 0.125, 0.375, 0.625 and 0.875 and go on at the same step outside the box:
  // zmax 5.0 reaches slice 19, whose middle is 4.875, though the plan holds four slices.
  const RangeCase cases[] = {
      {0.125, 0.375, 1, 1}, // middle of slice 0 equals zmin: out; middle of slice 1 equals zmax: in
      {0.0, 1.0, 0, 3},
      {-1.0, -0.5, -4, -3}, // not clamped
      {0.3, 0.3, 1, 0},     // nothing covered
      {0.0, 5.0, 0, 19},
  };
  for (const RangeCase &c : cases) {
    const std::pair<int, int> r = plan->getSliceRange(c.zmin, c.zmax);
    EXPECT_EQ(r.first, c.first) << c.zmin << " " << c.zmax;
    EXPECT_EQ(r.second, c.last) << c.zmin << " " << c.zmax;
  }
}

TEST(UniformSlicingPlanner, CoversTheBoxWithWholeSlices)
{
  UniformSlicingPlanner planner(zBox(0.0f, 1.0f), 0.3);
  const SlicingPlan *plan = planner.getPlan();
  // 1.0 / 0.3 is about 3.33, rounded up to four slices, so the last top passes the box top and
  // ends near 1.2.
  ASSERT_EQ(plan->numSlices(), 4);
  EXPECT_NEAR(plan->m_Slices.back().second, 1.2, 1e-12);
  // Bottoms are the running sum of the thickness.
  double b = 0.0;
  for (const auto &s : plan->m_Slices) {
    // Exact equality holds only while the planner adds the thickness in this same order; computing
    // a bottom as index times thickness may round differently.
    EXPECT_EQ(s.first, b);
    b = b + 0.3;
    EXPECT_EQ(s.second, b);
  }
  const UniformSlicingPlan *u = dynamic_cast<const UniformSlicingPlan *>(plan);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->zOrigin(), 0.0);
  EXPECT_EQ(u->thickness(), 0.3);
}

TEST(UniformSlicingPlanner, FlatOrEmptyBoxGivesNoSlice)
{
  // The temporary planner lives until the end of the full expression, so its plan can still be
  // read here.
  EXPECT_EQ(UniformSlicingPlanner(zBox(2.0f, 2.0f), 0.2).getPlan()->numSlices(), 0);
  EXPECT_EQ(UniformSlicingPlanner(Box(), 0.2).getPlan()->numSlices(), 0);
}

TEST(UniformSlicingPlanner, RefusesBadThickness)
{
  // NaN compares false with everything, so a check written only as "t <= 0" would let it through.
  for (double t : {0.0, -0.1, std::nan("")}) {
    const std::string msg = fatalText([&] { UniformSlicingPlanner p(zBox(0.0f, 1.0f), t); });
    EXPECT_NE(msg.find("[UniformSlicingPlanner] the slice thickness must be a positive number"), std::string::npos)
        << msg;
  }
  // 1000 / 1e-9 asks for about 1e12 slices, far more than an int index can count.
  const std::string msg = fatalText([] { UniformSlicingPlanner p(zBox(0.0f, 1000.0f), 1e-9); });
  EXPECT_NE(msg.find("too many slices"), std::string::npos) << msg;
}

TEST(AdaptiveSlicingPlan, RangesAndLookUp)
{
  testing::internal::CaptureStderr();
  AdaptiveSlicingPlanner planner(zBox(0.0f, 1.0f), {{0.0, 0.25}, {0.25, 0.75}, {0.75, 1.0}});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[AdaptiveSlicingPlanner] num slices = 3\n"), std::string::npos);

  const SlicingPlan *plan = planner.getPlan();
  // The middles are 0.125, 0.5 and 0.875. A range above the plan gives (3, 2) and one below it
  // gives (0, -1): empty, and clamped to the plan's ends, unlike the uniform plan.
  const RangeCase cases[] = {
      {0.125, 0.5, 1, 1},
      {0.3, 0.9, 1, 2},
      {2.0, 3.0, 3, 2},
      {-1.0, 0.0625, 0, -1},
  };
  for (const RangeCase &c : cases) {
    const std::pair<int, int> r = plan->getSliceRange(c.zmin, c.zmax);
    EXPECT_EQ(r.first, c.first) << c.zmin << " " << c.zmax;
    EXPECT_EQ(r.second, c.last) << c.zmin << " " << c.zmax;
  }

  const AdaptiveSlicingPlan *a = dynamic_cast<const AdaptiveSlicingPlan *>(plan);
  ASSERT_NE(a, nullptr);
  // A height on a boundary belongs to the slice above it.
  EXPECT_EQ(a->findSlice(0.25), 1);
  EXPECT_EQ(a->findSlice(0.75), 2);
  // Heights outside the plan go to the nearest end slice, so the result can be used as an index.
  EXPECT_EQ(a->findSlice(-3.0), 0);
  EXPECT_EQ(a->findSlice(7.0), 2);
  // Compared in single precision: just below a boundary rounds onto it.
  EXPECT_EQ(a->findSlice(0.25 - 1e-12), 1);
  EXPECT_EQ(a->findSlice(0.2499), 0);
}

TEST(AdaptiveSlicingPlanner, RefusesBrokenLists)
{
  testing::internal::CaptureStderr();
  // The smallest positive double: even this offset from the box bottom must be refused, so the
  // comparison has no tolerance.
  const double oneUlp = std::nextafter(0.0, 1.0);
  struct Case
  {
    std::vector<std::pair<double, double>> slices;
    const char *condition;
  } cases[] = {
      {{{oneUlp, 0.5}}, "slices[s].bottom == prev_top"},              // first bottom off the box bottom
      {{{0.0, 0.5}, {0.6, 1.0}}, "slices[s].bottom == prev_top"},     // gap
      {{{0.0, 0.5}, {0.4, 1.0}}, "slices[s].bottom == prev_top"},     // overlap
      {{{0.0, 0.5}, {0.5, 0.5}}, "slices[s].top > slices[s].bottom"}, // flat slice
      {{{0.0, 0.5}, {0.5, 0.2}}, "slices[s].top > slices[s].bottom"}, // upside down
      {{{0.0, std::nan("")}}, "slices[s].top > slices[s].bottom"},
  };
  for (const Case &c : cases) {
    // The message must contain the text of the broken condition, so rewording either condition in
    // the planner means changing this table too. A NaN top fails "top > bottom" because the
    // comparison is false.
    const std::string msg = fatalText([&] { AdaptiveSlicingPlanner p(zBox(0.0f, 1.0f), c.slices); });
    EXPECT_NE(msg.find(c.condition), std::string::npos) << msg;
  }
  testing::internal::GetCapturedStderr();
}

TEST(AdaptiveSlicingPlan, EmptyPlanCoversNothing)
{
  testing::internal::CaptureStderr();
  AdaptiveSlicingPlanner planner(zBox(0.0f, 1.0f), {});
  testing::internal::GetCapturedStderr();
  const std::pair<int, int> r = planner.getPlan()->getSliceRange(0.0, 1.0);
  // Only emptiness is required; the exact pair of indices is left open.
  EXPECT_GT(r.first, r.second);
}

TEST(SlicingPlanner, HeldByCountedPointer)
{
  SlicingPlannerPtr p(new UniformSlicingPlanner(zBox(0.0f, 1.0f), 0.5));
  SlicingPlannerPtr q = p;
  EXPECT_EQ(q->getPlan()->numSlices(), 2);
  EXPECT_EQ(p.refCount(), 2u);
}

TEST(SlicingPlan, HeightsThatAreNotNumbersOrFarAwayStayInRange)
{
  testing::internal::CaptureStderr();
  AdaptiveSlicingPlanner adaptive(zBox(0.0f, 1.0f), {{0.0, 0.25}, {0.25, 0.75}, {0.75, 1.0}});
  testing::internal::GetCapturedStderr();
  UniformSlicingPlanner uniform(zBox(0.0f, 1.0f), 0.25);
  const double nan = std::nan("");
  for (const SlicingPlan *plan : {adaptive.getPlan(), uniform.getPlan()}) {
    // NaN in either bound, or in both, must give an empty range.
    for (const auto &[zmin, zmax] : {std::pair{nan, 0.5}, std::pair{0.5, nan}, std::pair{nan, nan}}) {
      const std::pair<int, int> r = plan->getSliceRange(zmin, zmax);
      EXPECT_GT(r.first, r.second) << zmin << " " << zmax;
    }
  }
  // Far outside the plan the indices saturate one short of the int range,
  // so that callers can still widen them by a slice.
  const std::pair<int, int> r = uniform.getPlan()->getSliceRange(-1e300, 1e300);
  EXPECT_EQ(r.first, -(INT_MAX - 1));
  EXPECT_EQ(r.second, INT_MAX - 1);
  // The same huge range covers just the three existing slices here, because the adaptive plan
  // clamps.
  const std::pair<int, int> a = adaptive.getPlan()->getSliceRange(-1e300, 1e300);
  EXPECT_EQ(a.first, 0);
  EXPECT_EQ(a.second, 2);
  EXPECT_EQ(dynamic_cast<const AdaptiveSlicingPlan *>(adaptive.getPlan())->findSlice(nan), 0);
}

TEST(CurvedSlicingPlanner, HandsOutACurvedPlanOfTheUniformSlices)
{
  CurvedSlicingPlanner planner(zBox(-5.0f, 30.0f), 0.5);
  const SlicingPlan *plan = planner.getPlan();
  const CurvedSlicingPlan *curved = dynamic_cast<const CurvedSlicingPlan *>(plan);
  ASSERT_NE(curved, nullptr);
  // The height of 35 mm at 0.5 mm gives 70 slices.
  ASSERT_EQ(plan->numSlices(), 70);
  EXPECT_EQ(plan->m_Slices.front().first, -5.0);
  EXPECT_EQ(plan->m_Slices.back().second, 30.0);
  EXPECT_EQ(curved->zOrigin(), -5.0);
  EXPECT_EQ(curved->thickness(), 0.5);
  // Ranges follow the uniform rule.
  EXPECT_EQ(plan->getSliceRange(-5.0, 0.0), std::make_pair(0, 9));
  for (const auto *g : {&curved->m_TopDepth, &curved->m_BottomDepth, &curved->m_TopOffset, &curved->m_BottomOffset}) {
    EXPECT_EQ(g->size(), 0u);
    EXPECT_EQ(g->xsize(), 0u);
    EXPECT_EQ(g->ysize(), 0u);
  }
  EXPECT_EQ(curved->m_SolvedMask.size(), 0u);
  EXPECT_EQ(curved->m_TopSnaps.size(), 0u);
  EXPECT_EQ(curved->m_BottomSnaps.size(), 0u);
  EXPECT_EQ(curved->m_PixelSizeMM, 0.0);
  EXPECT_EQ(curved->m_DepthUnitMM, 0.0);
  EXPECT_EQ(curved->m_DepthOriginZ, 0.0);
  EXPECT_EQ(curved->m_MaxDepth, 0);
  // Grid 1 has no cells yet, and the lookup must answer 0 instead of reading one.
  EXPECT_EQ(curved->finalizingValue(1, 0, 0), 0);
}

TEST(CurvedSlicingPlan, TheFinalizingGridsOneToFourClampTheirCells)
{
  CurvedSlicingPlan plan;
  // The order matters: finalizingValue numbers these grids from 1 in this sequence.
  CurvedSlicingPlan::Grid<uint32_t> *grids[4] = {&plan.m_TopDepth, &plan.m_BottomDepth, &plan.m_TopOffset,
                                                 &plan.m_BottomOffset};
  for (uint32_t g = 0; g < 4; ++g) {
    grids[g]->allocate(3, 2);
    for (uint32_t i = 0; i < 6; ++i) {
      (*grids[g])[i] = 100u * (g + 1) + i;
    }
  }
  for (int g = 1; g <= 4; ++g) {
    // Cells run row by row, three to a row, so (1, 1) is cell 1 + 3 * 1 = 4. Below, (-5, 0) clamps
    // to cell 0 and (9, 9) to (2, 1), cell 5.
    EXPECT_EQ(plan.finalizingValue(g, 1, 1), 100 * g + 4) << g;
    EXPECT_EQ(plan.finalizingValue(g, -5, 0), 100 * g) << g;
    EXPECT_EQ(plan.finalizingValue(g, 9, 9), 100 * g + 5) << g;
  }
  // Grid numbers on either side of 1 to 4 give 0.
  EXPECT_EQ(plan.finalizingValue(0, 1, 1), 0);
  EXPECT_EQ(plan.finalizingValue(5, 1, 1), 0);
}
