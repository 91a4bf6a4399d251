// The wing supports over slice trees and plans built by hand (0.25 mm slices
// from z 0, nozzle 0.4 mm, grid 0.001 mm): the steps and their progress, the
// shield, the seeding of pillars and wings, the descent and the printed
// lines, areas and anchors, and the creation by the slicer service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "BridgeSupportsFDM.h"
#include "Cadmo/Errors/Fatal.h"
#include "FilamentSlicerProcessor.h"
#include "PrinterTestHelpers.h"
#include "SupportsTestSupport.h"
#include "WingsSupportsFDM.h"

namespace {

using namespace supports_test;

// A clockwise regular polygon (a hole) of the given diameter.
ClipperLib::Path hole(ClipperLib::cInt cx, ClipperLib::cInt cy, double diameter)
{
  ClipperLib::Path h;
  for (int i = 0; i < 32; ++i) {
    const double a = -2.0 * M_PI * i / 32.0;
    h.emplace_back(cx + ClipperLib::cInt(std::lround(diameter / 2 * std::cos(a))),
                   cy + ClipperLib::cInt(std::lround(diameter / 2 * std::sin(a))));
  }
  return h;
}

// The largest move of a wing end in a 0.25 mm slice at the wing angle 25.
const double U = 0.25 / 0.001 / std::tan(65.0 * M_PI / 180.0);

class WingsSupportsTest : public ::testing::Test, public Fixture
{
protected:
  WingsSupportsTest() : Fixture("wings")
  {
    printer_test::CapturedStreams quiet(true);
    createService();
  }

  // n slices of 0.25 mm without model.
  void emptySlices(int n)
  {
    m_Plan = plan(n, 0.25);
    m_Slices.assign(size_t(n), ToolpathNode::Ptr());
    for (ToolpathNode::Ptr &s : m_Slices) {
      s = slice({});
    }
  }

  std::unique_ptr<WingsSupportsFDM> make(const std::vector<OverhangPoint> &points)
  {
    auto wings = std::make_unique<WingsSupportsFDM>();
    wings->setSettings(&service());
    wings->setMetrics(&service());
    printer_test::CapturedStreams quiet(true); // the set-up's timers
    wings->setup(m_Slices, {}, points, *m_Plan);
    return wings;
  }

  // Runs every step; returns their number.
  static int build(WingsSupportsFDM &wings)
  {
    int steps = 1;
    printer_test::CapturedStreams quiet(true);
    while (!wings.step()) {
      ++steps;
    }
    return steps;
  }

  void paths(WingsSupportsFDM &wings, int s, ClipperLib::Paths &areas, ClipperLib::Paths &lines)
  {
    const auto &sl = m_Plan->m_Slices[size_t(s)];
    wings.generateSlicePaths(s, float(sl.first), float(sl.second), areas, lines, {}, {});
  }

  std::unique_ptr<UniformSlicingPlan> m_Plan;
  std::vector<ToolpathNode::Ptr> m_Slices;
};

} // namespace

TEST_F(WingsSupportsTest, WithoutPointsTheSearchEndsThenEachSliceIsOneStep)
{
  emptySlices(10);
  auto wings = make({});
  EXPECT_FLOAT_EQ(wings->progress(), 0.5f);
  for (int call = 1; call <= 11; ++call) {
    EXPECT_FALSE(wings->step()) << call;
    if (call == 1) {
      EXPECT_FALSE(wings->searching());
      EXPECT_EQ(wings->currentSlice(), 9);
      EXPECT_FLOAT_EQ(wings->progress(), 0.55f);
    }
  }
  EXPECT_TRUE(wings->step());
  EXPECT_TRUE(wings->step());
  EXPECT_EQ(wings->progress(), 1.0f);
  // Over no slices: done at once.
  emptySlices(0);
  auto none = make({});
  EXPECT_FALSE(none->step());
  EXPECT_TRUE(none->step());
  EXPECT_EQ(none->progress(), 1.0f);
  for (int s = 0; s < 10; ++s) {
    EXPECT_TRUE(wings->wings(s).empty());
  }
}

TEST_F(WingsSupportsTest, TheShieldGrowsTheFootprintAndShrinksItAtTheWingAngleAbove)
{
  m_Plan = plan(4, 0.25);
  m_Slices = {slice({rect(0, 0, 10000, 10000)}), slice({}), slice({}), slice({})};
  auto wings = make({});
  auto minX = [](const ClipperLib::Paths &p) {
    ClipperLib::cInt m = 0;
    for (const ClipperLib::Path &path : p) {
      for (const ClipperLib::IntPoint &q : path) {
        m = std::min(m, q.X);
      }
    }
    return double(m);
  };
  EXPECT_NEAR(minX(wings->shield(0)), -4000.0, 2.0);
  EXPECT_NEAR(minX(wings->shield(1)), -4000.0 + U, 3.0);
  EXPECT_NEAR(minX(wings->shield(3)), -4000.0 + 3 * U, 4.0);
  // The surfaces are the outline grown by a nozzle width.
  EXPECT_NEAR(minX(wings->surfaces(0)), -400.0, 1.0);
  EXPECT_TRUE(wings->surfaces(1).empty());
}

TEST_F(WingsSupportsTest, APointWithSomeClearanceGetsAVerticalPillarDrawnAsACrossLine)
{
  emptySlices(40);
  auto wings = make({point(10000, 10000, 20, 3.0f)});
  build(*wings);
  ASSERT_EQ(wings->pillars().size(), 1u);
  const Pillar &p = *wings->pillars()[0];
  EXPECT_EQ(p.supported, v3f(10.0f, 10.0f, 5.0f));
  EXPECT_EQ(p.base, v3f(10.0f, 10.0f, 2.0f));
  EXPECT_EQ(p.cradle, -1);
  for (int s = 0; s < 40; ++s) {
    EXPECT_TRUE(wings->wings(s).empty());
    ClipperLib::Paths areas = {rect(0, 0, 1, 1)}, lines = {{{0, 0}, {1, 1}}};
    paths(*wings, s, areas, lines);
    EXPECT_TRUE(areas.empty()) << s;
    if (s < 7 || s > 20) {
      EXPECT_TRUE(lines.empty()) << s;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << s;
    // Across the tangent (1, 0).
    // mm back to units, truncated: 10 / 0.001f may fall just short.
    EXPECT_NEAR(double(lines[0][0].X), 10000.0, 1.0);
    EXPECT_NEAR(double(lines[0][1].X), 10000.0, 1.0);
    if (s == 20) {
      EXPECT_NEAR(lineLength(lines[0]), 3125.0, 2.0);
    }
    if (s == 7) {
      EXPECT_NEAR(lineLength(lines[0]), 990.0, 2.0);
    }
  }
}

// A point closer over the model than a connector's minimum height (a lid
// over a box) hangs on a vertical pillar down to it, no wing.
TEST_F(WingsSupportsTest, APointCloseOverTheModelGetsAPillarDownToIt)
{
  for (const auto &[clearance, base] : {std::pair{2.0f, 3.0f}, std::pair{1.0f, 4.0f}, std::pair{0.25f, 4.75f}}) {
    emptySlices(40);
    auto wings = make({point(10000, 10000, 20, clearance)});
    build(*wings);
    ASSERT_EQ(wings->pillars().size(), 1u) << clearance;
    EXPECT_EQ(wings->pillars()[0]->supported, v3f(10.0f, 10.0f, 5.0f));
    EXPECT_EQ(wings->pillars()[0]->base, v3f(10.0f, 10.0f, base)) << clearance;
    for (int s = 0; s < 40; ++s) {
      EXPECT_TRUE(wings->wings(s).empty());
    }
  }
}

TEST_F(WingsSupportsTest, AHighPointHangsAWingThatDescendsToTheBedAtItsMinimumWidth)
{
  emptySlices(40);
  auto wings = make({point(10000, 10000, 20, FLT_MAX)});
  build(*wings);
  ASSERT_EQ(wings->pillars().size(), 1u);
  EXPECT_EQ(wings->pillars()[0]->supported, v3f(10.0f, 10.0f, 5.0f));
  EXPECT_EQ(wings->pillars()[0]->base, v3f(10.0f, 10.0f, 3.0f));
  for (int s = 13; s < 40; ++s) {
    EXPECT_TRUE(wings->wings(s).empty()) << s;
  }
  ASSERT_EQ(wings->wings(12).size(), 1u);
  const Wing &seed = wings->wings(12).front();
  EXPECT_TRUE(seed.seed);
  EXPECT_EQ(seed.outline[0], ClipperLib::IntPoint(8000, 10000));
  EXPECT_EQ(seed.outline[1], ClipperLib::IntPoint(12000, 10000));
  EXPECT_EQ(seed.pillars, std::vector<int32_t>{0});
  const Wing *w = &seed;
  for (int s = 11; s >= 0; --s) {
    ASSERT_EQ(wings->wings(s).size(), 1u) << s;
    const Wing &c = wings->wings(s).front();
    EXPECT_EQ(w->child, &c);
    EXPECT_EQ(c.parent, w);
    EXPECT_FALSE(c.seed);
    EXPECT_NEAR(c.depth, 0.25f * float(12 - s), 1e-5f);
    w = &c;
  }
  EXPECT_NEAR(w->length(), 4220.0, 2.0);
  // Every wing of the chain got its rib (no model: the full width).
  for (const Wing *m = w; m != nullptr; m = m->parent) {
    EXPECT_NEAR(m->ribLength, 3000.0f, 1e-3f);
  }
}

TEST_F(WingsSupportsTest, TheCradleOfTwoPointsSeedsItsWingInTheSliceAboveItsHeight)
{
  emptySlices(40);
  auto wings = make({point(10000, 10000, 20, FLT_MAX), point(11000, 10000, 20, FLT_MAX)});
  build(*wings);
  ASSERT_EQ(wings->cradles().size(), 1u);
  EXPECT_TRUE(wings->points().empty());
  ASSERT_EQ(wings->pillars().size(), 2u);
  ASSERT_FALSE(wings->wings(13).empty());
  const Wing &seed = wings->wings(13).front();
  EXPECT_TRUE(seed.seed);
  EXPECT_EQ(seed.pillars, (std::vector<int32_t>{0, 1}));
  EXPECT_NEAR(double(seed.outline[0].X), 8800.0, 1.0);
  EXPECT_NEAR(double(seed.outline[1].X), 12200.0, 1.0);
  EXPECT_TRUE(wings->wings(14).empty());
  EXPECT_TRUE(wings->skippedPillars().empty());
}

TEST_F(WingsSupportsTest, WingAreasAreTrianglesAndTheFirstSliceGetsAnchorRings)
{
  emptySlices(40);
  auto wings = make({point(10000, 10000, 20, FLT_MAX)});
  build(*wings);
  ClipperLib::Paths areas, lines;
  // The seed: depth 0, rib 0: base 4 mm, height one nozzle width.
  paths(*wings, 12, areas, lines);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_NEAR(std::abs(ClipperLib::Area(areas[0])), 800000.0, 16000.0);
  EXPECT_EQ(lines.size(), 1u); // the pillar from 5.0 down to 3.0

  // Slice 0: the wing, then 9 rings one nozzle width apart.
  paths(*wings, 0, areas, lines);
  EXPECT_TRUE(lines.empty());
  ASSERT_EQ(areas.size(), 10u);
  double previous = std::abs(ClipperLib::Area(areas[0]));
  for (size_t k = 1; k < areas.size(); ++k) {
    const double a = std::abs(ClipperLib::Area(areas[k]));
    EXPECT_GT(a, previous) << k;
    previous = a;
  }

  // A slice without wings or pillars.
  areas = {rect(0, 0, 1, 1)};
  lines = {{{0, 0}, {1, 1}}};
  paths(*wings, 30, areas, lines);
  EXPECT_TRUE(areas.empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(WingsSupportsTest, AShortWingIsDrawnThreeNozzleWidthsLong)
{
  service().nozzle_diameter_mm[0] = 1.0f;
  service().support_wing_min_width = 2.0f;
  emptySlices(40);
  auto wings = make({point(10000, 10000, 20, FLT_MAX)});
  build(*wings);
  ASSERT_EQ(wings->wings(12).size(), 1u);
  EXPECT_NEAR(wings->wings(12).front().length(), 2000.0, 1.0);
  ClipperLib::Paths areas, lines;
  paths(*wings, 12, areas, lines);
  ASSERT_EQ(areas.size(), 1u);
  ClipperLib::cInt x0 = areas[0][0].X, x1 = x0;
  for (const ClipperLib::IntPoint &p : areas[0]) {
    x0 = std::min(x0, p.X);
    x1 = std::max(x1, p.X);
  }
  // The round joins of the closing offset blunt the tips a little.
  EXPECT_NEAR(double(x1 - x0), 3000.0, 10.0);
}

TEST_F(WingsSupportsTest, APillarLineIsCutBackToTheModelOnEachSideOnItsOwn)
{
  emptySlices(40);
  m_Slices[15] = slice({rect(9000, 8000, 11000, 9000)});
  auto wings = make({point(10000, 10000, 20, 3.0f)});
  build(*wings);
  ClipperLib::Paths areas, lines;
  paths(*wings, 15, areas, lines);
  ASSERT_EQ(lines.size(), 1u);
  // zm 3.875: t = 0.375, half length 1.5 x 0.625 mm.
  // The first end lies on the side (tangent y, -tangent x).
  EXPECT_NEAR(double(lines[0][0].X), 10000.0, 1.0);
  EXPECT_EQ(lines[0][0].Y, 9400);
  EXPECT_NEAR(double(lines[0][1].X), 10000.0, 1.0);
  EXPECT_NEAR(double(lines[0][1].Y), 10937.0, 1.0);
  paths(*wings, 16, areas, lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NEAR(double(lines[0][0].Y), 8938.0, 1.0);
}

TEST_F(WingsSupportsTest, APointInAHoleGetsNoWingAndACrossingCradleWingIsDropped)
{
  {
    emptySlices(40);
    m_Slices[12] = slice({rect(0, 0, 20000, 20000), hole(10000, 10000, 2000.0)});
    auto wings = make({point(10000, 10000, 20, FLT_MAX)});
    build(*wings);
    EXPECT_TRUE(wings->pillars().empty());
    for (int s = 0; s < 40; ++s) {
      EXPECT_TRUE(wings->wings(s).empty()) << s;
    }
  }
  {
    emptySlices(40);
    m_Slices[13] = slice({rect(12000, 9000, 13000, 11000)});
    auto wings = make({point(10000, 10000, 20, FLT_MAX), point(11000, 10000, 20, FLT_MAX)});
    build(*wings);
    ASSERT_EQ(wings->cradles().size(), 1u);
    EXPECT_EQ(wings->skippedPillars(), (std::set<int32_t>{0, 1}));
    for (int s = 0; s < 40; ++s) {
      EXPECT_TRUE(wings->wings(s).empty()) << s;
      ClipperLib::Paths areas, lines;
      paths(*wings, s, areas, lines);
      EXPECT_TRUE(lines.empty()) << s;
    }
  }
}

TEST_F(WingsSupportsTest, AChainLandsOnABlockUnderItAndNarrowsAtTheWingAngle)
{
  emptySlices(40);
  const ClipperLib::Path column = rect(100000, 100000, 102000, 102000);
  for (int s = 0; s < 40; ++s) {
    m_Slices[size_t(s)] = s <= 9 ? slice({rect(0, 0, 20000, 20000), column}) : slice({column});
  }
  auto wings = make({point(10000, 10000, 39, FLT_MAX)});
  build(*wings);
  ASSERT_EQ(wings->wings(31).size(), 1u);
  EXPECT_TRUE(wings->wings(9).empty());
  ASSERT_EQ(wings->wings(10).size(), 1u);
  const Wing &last = wings->wings(10).front();
  EXPECT_TRUE(last.inside);
  EXPECT_EQ(last.child, nullptr);
  EXPECT_EQ(last.heightAboveEnd, 0.0f);
  for (int s = 30; s >= 10; --s) {
    ASSERT_EQ(wings->wings(s).size(), 1u) << s;
    const Wing &c = wings->wings(s).front();
    EXPECT_EQ(c.chainEnd, &last) << s;
    ASSERT_NE(c.parent, nullptr);
    const double bound = std::max(c.parent->length() - 2.0 * U, double(c.minWidth));
    EXPECT_LE(c.length(), bound + 2.0) << s;
    EXPECT_LT(c.ribLength, FLT_MAX) << s;
  }
  ClipperLib::Paths areas, lines;
  paths(*wings, 9, areas, lines);
  EXPECT_TRUE(areas.empty());

  // Near the end of the chain the triangles are hollowed; higher up not.
  auto drawn = [&](int s) {
    paths(*wings, s, areas, lines);
    double a = 0.0;
    for (const ClipperLib::Path &p : areas) {
      a += ClipperLib::Area(p);
    }
    const Wing &w = wings->wings(s).front();
    // The rib grows to its length over the first 3 mm (rib width) of the chain.
    const double rib = double(w.ribLength) * std::min(double(w.depth) / 3.0, 1.0);
    const double full = std::max(1200.0, w.length()) * (400.0 + rib) / 2.0;
    return a / full;
  };
  EXPECT_LT(drawn(10), 0.9);
  EXPECT_NEAR(drawn(30), 1.0, 0.02);
}

TEST_F(WingsSupportsTest, APointOutsideTheSlicesIsReportedByItsSetting)
{
  emptySlices(10);
  try {
    make({point(0, 0, 10, FLT_MAX)});
    FAIL();
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_NE(std::string(e.message()).find("overhang_points"), std::string::npos) << e.message();
  }
}

TEST_F(WingsSupportsTest, TheServiceMakesTheStructureOfEveryAlgorithm)
{
  service().gen_supports = false;
  for (int algorithm : {0, 1}) {
    service().support_algorithm = algorithm;
    EXPECT_TRUE(FilamentSlicerProcessor::createExternalSupports(service()).isNull()) << algorithm;
  }
  service().gen_supports = true;
  // 0 is "Bridges".
  service().support_algorithm = 0;
  SupportStructure::Ptr made = FilamentSlicerProcessor::createExternalSupports(service());
  auto *bridges = dynamic_cast<BridgeSupportsFDM *>(made.get());
  ASSERT_NE(bridges, nullptr);
  EXPECT_EQ(bridges->settings(), static_cast<const EnumerableSettings *>(&service()));
  EXPECT_FALSE(bridges->isInternal());
  // 1 is "Wings"; a number beyond the choices also makes wings.
  for (int algorithm : {1, 7}) {
    service().support_algorithm = algorithm;
    SupportStructure::Ptr s = FilamentSlicerProcessor::createExternalSupports(service());
    EXPECT_EQ(dynamic_cast<BridgeSupportsFDM *>(s.get()), nullptr) << algorithm;
    auto *wings = dynamic_cast<WingsSupportsFDM *>(s.get());
    ASSERT_NE(wings, nullptr) << algorithm;
    EXPECT_EQ(wings->settings(), static_cast<const EnumerableSettings *>(&service()));
    EXPECT_FALSE(wings->isInternal());
  }
}

TEST_F(WingsSupportsTest, ConnectorsOfNoHeightHangEachTopPointOnItsOwnWing)
{
  // The points' wings start in their own (top) slice; their pillars have no
  // height and are never drawn.
  service().support_min_connector_height = 0.0f;
  emptySlices(40);
  auto wings = make({point(10000, 10000, 39, FLT_MAX), point(30000, 10000, 39, FLT_MAX)});
  build(*wings);
  EXPECT_TRUE(wings->cradles().empty());
  ASSERT_EQ(wings->pillars().size(), 2u);
  EXPECT_EQ(wings->wings(39).size(), 2u);
  EXPECT_EQ(wings->wings(0).size(), 2u);
  ClipperLib::Paths areas, lines;
  paths(*wings, 39, areas, lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(areas.size(), 2u);
}
