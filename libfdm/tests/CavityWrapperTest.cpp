// The cavity wrapper: units, the top-down schedule over the slices, walls as
// paths with their dependencies, zero levels, and its refusals.
#include <gtest/gtest.h>

#include <map>

#include "Cadmo/Errors/Fatal.h"
#include "CavityTestSupport.h"
#include "FDMTestSettings.h"
#include "PrinterTestHelpers.h"
#include "cavities/CavityDiscs.h"
#include "cavities/CavityWrapper.h"

namespace {

using namespace cavity_test;
using printer_test::CapturedStreams;
using ClipperLib::Paths;

// Takes the cavity wrapper through its whole schedule on square regions and checks the walls,
// dependencies and uncovered areas it emits, then its refusals and unit conversions. The order is
// configure(), initialize() with the number of slices, addSlice(), buildSlice() for the slices and
// finally classifyAndEmit() per layer. configure() supplies the scale and the maker that the later
// calls rely on. The fixture provides the metrics, and its run() helper keeps to this order and
// collects one record per layer.
struct LayerOut
{
  std::vector<Path::Ptr> walls;
  // deps[k] belongs to walls[k], and the numbers in dependsOn are indices into the walls of the
  // same layer.
  std::vector<PathDependency> deps;
  Paths bridgesA, bridgesB, notCovered;
};

class CavityWrapperTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    CapturedStreams quiet(true);
    m_Metrics = m_Assets.makeMetrics();
    // Brush 0 is filled by extruder 1, so it is the nozzle of extruder 1 that sets the cavity
    // dimensions: 0.4 mm gives a radius of 200 micrometres.
    m_Metrics->setValueFromString("nozzle_diameter_mm_1", "0.4", false);
    m_Metrics->setValueFromString("infill_extruder_0", "1", false);
  }

  std::unique_ptr<CavityWrapper> configured(int levels, bool cross = true)
  {
    auto w = std::make_unique<CavityWrapper>(0, 1.0, 0.0, levels, true, cross);
    CapturedStreams quiet(true);
    w->configure(m_Metrics.get());
    return w;
  }

  // 'added' layers of the region out of n slices, built and emitted.
  std::vector<LayerOut> run(CavityWrapper &w, int n, int added, const Paths &region)
  {
    CapturedStreams quiet(true);
    w.initialize(n);
    // added may be smaller than n, which leaves the last layers without any region.
    for (int l = 0; l < added; ++l) {
      w.addSlice(l, region, {});
    }
    // Building is completed for the whole stack before the first layer is emitted.
    for (int s = 0; s < n; ++s) {
      w.buildSlice(s);
    }
    std::vector<LayerOut> out(static_cast<size_t>(n));
    for (int l = 0; l < n; ++l) {
      LayerOut &o = out[size_t(l)];
      w.classifyAndEmit(l, 0.1f + 0.2f * float(l), o.walls, o.deps, o.bridgesA, o.bridgesB, o.notCovered,
                        *m_Metrics);
    }
    return out;
  }

  // Declared before the metrics made from it, so it is destroyed after them.
  fdm_test::ScratchAssets m_Assets{"cavity_wrapper"};
  std::unique_ptr<MetricsFDM> m_Metrics;
};

TEST_F(CavityWrapperTest, SkeletalCavitiesGiveWalls)
{
  auto w = configured(2, false);
  const std::vector<LayerOut> layers = run(*w, 10, 10, {rect(0, 0, 40000, 40000)});
  int walls = 0;
  for (const LayerOut &o : layers) {
    ASSERT_EQ(o.walls.size(), o.deps.size());
    for (const Path::Ptr &p : o.walls) {
      EXPECT_EQ(p->m_Type, 0x10008);
      ++walls;
    }
  }
  // Counted over the whole stack, so a single layer may have no wall.
  EXPECT_GT(walls, 0);
}

TEST_F(CavityWrapperTest, WallsComeWithTheirDependencies)
{
  auto w = configured(2);
  // 0.001f widened to double is slightly more than 0.001, so the scale is not exactly 1 and the
  // expected value has to be computed the same way.
  EXPECT_DOUBLE_EQ(w->micronsPerUnit(), double(0.001f) * 1000.0);
  const std::vector<LayerOut> layers = run(*w, 11, 10, {rect(0, 0, 40000, 40000)});
  bool deeperOnShallower = false;
  for (int l = 0; l < 10; ++l) {
    const LayerOut &o = layers[size_t(l)];
    const size_t n = o.walls.size();
    // m_Walls is indexed by level, then layer. The emitted walls list level 0 first, so an index
    // below level0 means a wall of the shallower level.
    const size_t level0 = w->m_Walls[0][size_t(l)].size();
    // Strictly more walls than level 0 has, so level 1 contributed as well.
    ASSERT_GT(n, level0) << l;
    ASSERT_EQ(o.deps.size(), n);
    // Counts how often each wall is named as a dependency. A wall that is never named reads as 0,
    // which numDependents must then be too.
    std::map<int32_t, int32_t> naming;
    for (size_t k = 0; k < n; ++k) {
      EXPECT_EQ(o.walls[k]->m_Type, 0x10008);
      EXPECT_EQ(o.walls[k]->m_Tool, 1);
      for (int32_t u : o.deps[k].dependsOn) {
        ASSERT_GE(u, 0);
        ASSERT_LT(size_t(u), n);
        ++naming[u];
        deeperOnShallower = deeperOnShallower || (k >= level0 && size_t(u) < level0);
      }
    }
    for (size_t k = 0; k < n; ++k) {
      EXPECT_EQ(o.deps[k].numDependents, naming[int32_t(k)]) << l << " " << k;
    }
    // Closed walls stay closed, open ones open.
    size_t k = 0;
    // k runs through the emitted walls in step with the stored ones, level by level; it stays
    // aligned only because no wall is dropped on the way out.
    for (int j = 0; j < 2; ++j) {
      for (const ClipperLib::Path &micro : w->m_Walls[size_t(j)][size_t(l)]) {
        // A closed wall repeats its first point at the end, and the conversion to a path must keep
        // that repetition.
        const bool closed = micro.front().X == micro.back().X && micro.front().Y == micro.back().Y;
        const std::vector<v2i> &outline = o.walls[k++]->outline();
        ASSERT_GE(outline.size(), 2u);
        EXPECT_EQ(outline.front() == outline.back(), closed);
      }
    }
    EXPECT_FALSE(o.notCovered.empty());
  }
  EXPECT_TRUE(deeperOnShallower);
  // The layer never added has no wall.
  EXPECT_TRUE(layers[10].walls.empty());
  EXPECT_TRUE(layers[10].deps.empty());
}

TEST_F(CavityWrapperTest, ZeroLevelsLeaveTheSliceRegionUncovered)
{
  auto w = configured(0);
  const std::vector<LayerOut> layers = run(*w, 3, 3, {rect(0, 0, 40000, 40000)});
  for (const LayerOut &o : layers) {
    EXPECT_TRUE(o.walls.empty());
    EXPECT_TRUE(o.bridgesA.empty());
    EXPECT_TRUE(o.bridgesB.empty());
    Paths eroded, expected;
    // 380 and 180 are 1.9 and 0.9 times the nozzle radius of 200. The net inset is 200, so a side
    // from 0 to 40000 becomes 200 to 39800. Slice 0 can stand for every layer because they all got
    // the same square.
    CavityDiscs::erode(w->m_SliceRegions[0], 380, eroded);
    CavityDiscs::dilate(eroded, 180, expected);
    EXPECT_EQ(o.notCovered, expected);
    const Box b = box(o.notCovered);
    EXPECT_EQ(b.x0, 200);
    EXPECT_EQ(b.x1, 39800);
  }
  // The slice region is the perimeter opened by the nozzle's disc: the square
  // with its corners rounded by the 16-gon.
  EXPECT_NEAR(area(w->m_SliceRegions[0]), 1.6e9 - 37500.0, 100.0);
}

TEST_F(CavityWrapperTest, LevelsAreClampedToTwenty)
{
  auto w = configured(25);
  EXPECT_EQ(w->numLevels(), 20);
  ASSERT_NE(w->maker(), nullptr);
  EXPECT_EQ(w->maker()->numLevels(), 20);
  w->initialize(2);
  // The storage follows the clamped number of levels, not the 25 asked for.
  EXPECT_EQ(w->m_Walls.size(), 20u);
  EXPECT_EQ(w->m_WallCores.size(), 20u);
  EXPECT_EQ(w->m_SliceRegions.size(), 2u);
}

TEST_F(CavityWrapperTest, AddingASliceBeforeConfigureEndsTheProcess)
{
  CavityWrapper w(0, 1.0, 0.0, 2, true, true);
  // The statement runs in a child process, since it ends the process instead of throwing. The text
  // is a regular expression matched against stderr, hence the escaped dots and asterisks.
  EXPECT_EXIT(w.addSlice(0, {rect(0, 0, 1000, 1000)}, {}), ::testing::ExitedWithCode(255),
              "FATAL ERROR: the scaling factor of CavityWrapper was not set\\.\n\\*\\*ASSERT FAILED\\*\\* false");
}

TEST_F(CavityWrapperTest, BadCallsRaiseFatal)
{
  // Passes only if the call throws Fatal and the message contains the text; a call that returns
  // normally is reported with the text that was expected.
  auto expectFatal = [](const std::function<void()> &f, const std::string &text) {
    try {
      f();
      ADD_FAILURE() << text;
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_NE(std::string(e.message()).find(text), std::string::npos) << e.message();
    }
  };
  CavityWrapper fresh(0, 1.0, 0.0, 2, true, true);
  expectFatal([&] { fresh.buildSlice(0); }, "buildSlice before configure");
  auto w = configured(2);
  w->initialize(3);
  // 3 is the first index past the end of slices 0 to 2.
  expectFatal([&] { w->addSlice(3, {}, {}); }, "slice 3 outside the 3 slices");
  expectFatal([&] { w->buildSlice(-1); }, "slice -1 outside");
  CapturedStreams quiet(true);
  // A nozzle below 2 micrometres would make discs and bridge spacings of 0.
  m_Metrics->nozzle_diameter_mm[1] = 0.0f;
  CavityWrapper tiny(0, 1.0, 0.0, 2, true, true);
  expectFatal([&] { tiny.configure(m_Metrics.get()); }, "too small for cavities");
  // A refused configure() leaves no maker and a negative scale behind, so a half-configured
  // wrapper cannot be mistaken for a ready one.
  EXPECT_EQ(tiny.maker(), nullptr);
  EXPECT_LT(tiny.micronsPerUnit(), 0.0);
}

TEST(CavityWrapperUnits, MicronsByTruncationUnitsByRounding)
{
  Paths p = {{{3, -3}, {3, -3}, {4, 1}, {3, -3}}, {{5, 5}}, {{1, 1}, {1, 1}}};
  CavityWrapper::toMicrons(p, 2.5);
  // 3 * 2.5 = 7.5 becomes 7 and -7.5 becomes -7, toward zero. Repeated points and the closing
  // point are dropped. Paths with fewer than two distinct points become empty but keep their place
  // in the list.
  EXPECT_EQ(p, (Paths{{{7, -7}, {10, 2}}, {}, {}}));
  // 3 / 2 = 1.5 becomes 2, -1.5 becomes -2 and 2.5 becomes 3, so halves round away from zero. With
  // false the repeated closing point is removed; with true, as in the next check, it stays.
  EXPECT_EQ(CavityWrapper::toUnits({{3, -3}, {5, 0}, {3, -3}}, 2.0, false), (ClipperLib::Path{{2, -2}, {3, 0}}));
  EXPECT_EQ(CavityWrapper::toUnits({{0, 0}, {40, 0}, {40, 40}, {0, 0}}, 2.0, true),
            (ClipperLib::Path{{0, 0}, {20, 0}, {20, 20}, {0, 0}}));
  // 1 / 10 rounds to 0, so both points coincide and no path is left.
  EXPECT_TRUE(CavityWrapper::toUnits({{0, 0}, {1, 0}}, 10.0, false).empty());
  Paths open;
  // Here the collapsed path is left out of the result altogether, whereas toMicrons() keeps an
  // empty entry.
  CavityWrapper::toUnitsOpen({{{0, 0}, {1, 0}}, {{0, 0}, {30, 0}}}, 10.0, open);
  EXPECT_EQ(open, (Paths{{{0, 0}, {3, 0}}}));
}

} // namespace
