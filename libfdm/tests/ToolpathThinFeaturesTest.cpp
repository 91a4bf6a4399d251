// Thickening of thin features (stage 1): lone thin islands grow uniformly by
// the mean correction of their probes, large islands keep their size, thin
// walls on large islands grow, and with the grid too coarse for probes (or the
// setting off) nothing changes. Nozzle 0.4 mm, grid 0.001 mm: W = 400 units.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "PathTools.h"
#include "ToolpathTestSupport.h"

namespace {

using toolpath_test::rect;
using State = ToolpathProcessingState;

class ToolpathThinFeaturesTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  ToolpathThinFeaturesTest() : toolpath_test::Fixture("toolpath_thin_features") {}

  // The contours of brush 0 after thickening 'contours'.
  ClipperLib::Paths thicken(const ClipperLib::Paths &contours)
  {
    auto p = processor();
    SliceRegions slice = {{0, contours}};
    p->thickenThinFeatures(slice);
    return slice[0];
  }

  static v4i box(const ClipperLib::Paths &paths) { return PathTools::boundingBox(paths); }
};

TEST_F(ToolpathThinFeaturesTest, LoneThinIslandGrowsUniformlyByTheMeanCorrection)
{
  // 1 x 0.2 mm: each corner gets 10 probes of |500 - 200| = 300 from its long
  // edge and 2 probes without a hit from its short edge: M = 3000 / 12 = 250.
  const ClipperLib::Paths result = thicken({rect(0, 0, 1, 0.2)});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(box(result), v4i(-250, -250, 1250, 450));
  EXPECT_NEAR(toolpath_test::areaMM2(result), 1.5 * 0.7, 1e-6);
}

TEST_F(ToolpathThinFeaturesTest, ARoundPinOfShortEdgesGrowsToo)
{
  // A pin 0.3 mm across drawn with 64 edges of 15 units, shorter than the
  // step of 100: each edge is sampled once in its middle, its probe finding
  // the far side about 300 units away, so the pin grows to about the target
  // width (500 units) and more.
  ClipperLib::Path pin;
  for (int k = 0; k < 64; ++k) {
    const double a = 2.0 * 3.14159265358979 * k / 64;
    pin.emplace_back(ClipperLib::cInt(std::llround(150.0 * std::cos(a))),
                     ClipperLib::cInt(std::llround(150.0 * std::sin(a))));
  }
  const ClipperLib::Paths result = thicken({pin});
  ASSERT_FALSE(result.empty());
  const v4i b = box(result);
  EXPECT_GE(b[2] - b[0], 500);
  EXPECT_LE(b[2] - b[0], 800);
}

TEST_F(ToolpathThinFeaturesTest, ThinIslandReportsItsAdditionsToTheCaller)
{
  auto p = processor();
  ClipperLib::Paths additions = {rect(5, 5, 6, 6)};
  p->thickenThinIsland({rect(0, 0, 1, 0.2)}, additions, 0);
  ASSERT_EQ(additions.size(), 2u);
  EXPECT_EQ(additions[0], rect(5, 5, 6, 6));
  EXPECT_EQ(box({additions[1]}), v4i(-250, -250, 1250, 450));
}

TEST_F(ToolpathThinFeaturesTest, ThickShapesAndShortSliversOnLargeIslandsStayUnchanged)
{
  struct Case
  {
    const char *name;
    ClipperLib::Paths contours;
  };
  // A 20 mm square; the same with a 1 x 0.24 mm tab (its thin part is
  // shorter than 2 mm on an island larger than 2 mm).
  ClipperLib::Paths tab;
  ClipperLib::Clipper clipper;
  clipper.AddPath(rect(0, 0, 20, 20), ClipperLib::ptSubject, true);
  clipper.AddPath(rect(20, 10, 21, 10.24), ClipperLib::ptClip, true);
  clipper.Execute(ClipperLib::ctUnion, tab, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  const std::vector<Case> cases = {{"square", {rect(0, 0, 20, 20)}}, {"square with tab", tab}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ClipperLib::Paths result = thicken(c.contours);
    EXPECT_EQ(box(result), box(c.contours));
    EXPECT_DOUBLE_EQ(toolpath_test::areaMM2(result), toolpath_test::areaMM2(c.contours));
  }
}

TEST_F(ToolpathThinFeaturesTest, CoarseGridSamplesNothingAndChangesNothing)
{
  // 0.2 mm per unit: W = 2, so the sampling step Wr / 4 is 0.
  m_Metrics->xy_mm_per_int = 0.2f;
  const ClipperLib::Path island = {{0, 0}, {5, 0}, {5, 1}, {0, 1}};
  const ClipperLib::Paths result = thicken({island});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(box(result), v4i(0, 0, 5, 1));
  EXPECT_DOUBLE_EQ(ClipperLib::Area(result[0]), 5.0);
}

TEST_F(ToolpathThinFeaturesTest, ThinWallOnLargeIslandGrowsTowardsTheTargetWidth)
{
  // A 10 mm wall 0.24 mm (0.6 W) thick standing out of a 20 mm square.
  ClipperLib::Paths shape;
  ClipperLib::Clipper clipper;
  clipper.AddPath(rect(0, 0, 20, 20), ClipperLib::ptSubject, true);
  clipper.AddPath(rect(20, 10, 30, 10.24), ClipperLib::ptClip, true);
  clipper.Execute(ClipperLib::ctUnion, shape, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  const ClipperLib::Paths result = thicken(shape);

  // The wall's far end now spans more than its 0.24 mm but less than the
  // 0.24 + 2 x 0.26 mm a full correction on both sides would give.
  ClipperLib::Paths farEnd;
  PathTools::intersectContours(result, {rect(29, 9, 31, 11.5)}, farEnd);
  const v4i b = box(farEnd);
  const int width = b[3] - b[1];
  EXPECT_GT(width, 240 + 100);
  EXPECT_LE(width, 240 + 2 * 260 + 2);
  // The square itself is untouched.
  ClipperLib::Paths square;
  PathTools::intersectContours(result, {rect(0, 0, 19.5, 20)}, square);
  EXPECT_NEAR(toolpath_test::areaMM2(square), 19.5 * 20.0, 1e-6);
}

TEST_F(ToolpathThinFeaturesTest, StageRunsPerLayerOnlyWhenTheSettingIsOn)
{
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    m_Metrics->process_thin_features = on;
    uniformSlices(3, 0.2, {{0, {rect(0, 0, 1, 0.2)}}});
    auto p = processor();
    State *state = setup(*p);
    while (state->stage < State::e_ThinFeatures) {
      p->step(*state);
    }
    int steps = 0;
    while (state->stage == State::e_ThinFeatures) {
      p->step(*state);
      ++steps;
    }
    EXPECT_EQ(steps, on ? 3 : 1);
    for (const SliceRegions &slice : m_Slices) {
      EXPECT_EQ(box(slice.at(0)), on ? v4i(-250, -250, 1250, 450) : v4i(0, 0, 1000, 200));
    }
    p->printTimings(state);
  }
}

} // namespace
