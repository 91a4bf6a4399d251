// The shield and the brim on hand-built layer trees, and the brim stage's
// switch in a stepped run (grid 0.001 mm, nozzle 0.4 mm, w = 400 units).
#include <gtest/gtest.h>

#include "PathTools.h"
#include "PrinterTestHelpers.h"
#include "ToolpathRunSupport.h"

namespace {

using toolpath_test::pathsOf;
using toolpath_test::rect;
using toolpath_test::widthsOf;
using Widths = std::vector<int32_t>;

// A layer root with one group (extruder 0) standing for the given regions.
ToolpathNode::Ptr layerRoot(const ClipperLib::Paths &regions)
{
  ToolpathNode::Ptr root(new ToolpathNode), group(new ToolpathNode);
  group->extruder = 0;
  group->surface = regions;
  if (!regions.empty()) {
    root->children.push_back(group);
  }
  return root;
}

class ToolpathShieldBrimTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  ToolpathShieldBrimTest() : toolpath_test::Fixture("toolpath_shield_brim")
  {
    m_Metrics->shield_distance_to_part_mm = 2.0f;
    m_Metrics->shield_num_contours = 1;
    m_Metrics->shield_brim_num_contours = 3;
    m_Metrics->brim_num_contours = 3;
    m_Metrics->brim_distance_to_print_mm = 0.0f;
    m_Processor = processor();
    m_Processor->m_MaxNozzleWidth = 400.0f;
    m_Processor->m_Tolerance = 1.414;
  }
  // A state over one layer per entry of 'layers'.
  ToolpathProcessingState &state(const std::vector<ClipperLib::Paths> &layers)
  {
    m_Plan = toolpath_test::uniformPlan(int(layers.size()), 0.2);
    m_State = std::make_unique<ToolpathProcessingState>();
    m_State->plan = m_Plan.get();
    m_State->num_slices = int32_t(layers.size());
    m_State->extruders = {0};
    const int32_t box[4] = {0, 0, 20000, 20000};
    std::copy(box, box + 4, m_State->contourBox);
    for (const ClipperLib::Paths &regions : layers) {
      m_State->roots.push_back(layerRoot(regions));
    }
    return *m_State;
  }
  std::vector<Path::Ptr> shieldOf(int layer) { return pathsOf(m_State->roots[size_t(layer)]->paths, PathType::e_Shield); }
  std::unique_ptr<ToolpathProcessor> m_Processor;
  std::unique_ptr<ToolpathProcessingState> m_State;
};

TEST_F(ToolpathShieldBrimTest, TheShieldRingsSurroundEveryLayerWithTheBrimRingsOnTheFirst)
{
  const ClipperLib::Paths square = {rect(0, 0, 20, 20)};
  m_Processor->buildShield(state({square, square, square}));
  EXPECT_EQ(widthsOf(shieldOf(0)), (Widths{24800, 25600, 26400, 27200}));
  EXPECT_EQ(widthsOf(shieldOf(1)), Widths{24800});
  EXPECT_EQ(widthsOf(shieldOf(2)), Widths{24800});
  for (const Path::Ptr &path : shieldOf(0)) {
    EXPECT_TRUE(path->isCyclic());
    EXPECT_EQ(path->getType(), 0x400);
    EXPECT_EQ(path->getTool(), -1);
    EXPECT_EQ(path->m_SpeedMultiplier, 1.0f);
  }

  m_Metrics->shield_num_contours = 0;
  m_Processor->buildShield(state({square, square, square}));
  EXPECT_EQ(widthsOf(shieldOf(0)), (Widths{24800, 25600, 26400}));
  EXPECT_TRUE(shieldOf(1).empty());
  EXPECT_TRUE(shieldOf(2).empty());
}

TEST_F(ToolpathShieldBrimTest, NearPartsShareOneShieldAndUpperPartsReachDown)
{
  m_Metrics->shield_brim_num_contours = 0;
  for (const auto &[gap, rings] : {std::pair{6.0, size_t(1)}, std::pair{9.0, size_t(2)}}) {
    const ClipperLib::Paths two = {rect(0, 0, 10, 10), rect(10 + gap, 0, 20 + gap, 10)};
    m_Processor->buildShield(state({two, two}));
    EXPECT_EQ(shieldOf(1).size(), rings) << gap;
  }
  // A small first layer under larger ones: every ring follows the larger
  // part; the base handed to the brim is the first layer's own region.
  m_Metrics->shield_brim_num_contours = 3;
  const ClipperLib::Paths small = {rect(5, 5, 15, 15)}, large = {rect(0, 0, 20, 20)};
  m_Processor->buildShield(state({small, large, large}));
  EXPECT_EQ(widthsOf(shieldOf(0)), (Widths{24800, 25600, 26400, 27200}));
  EXPECT_EQ(toolpath_test::widthOf(Path(m_State->shieldBase.front(), 0, 0, 0, true)), 14800);
  // An empty layer between parts still gets the ring of the part above.
  m_Processor->buildShield(state({large, {}, large}));
  EXPECT_EQ(widthsOf(shieldOf(1)), Widths{24800});
}

TEST_F(ToolpathShieldBrimTest, TheShieldAloneTakesTheMinimumLayerTime)
{
  m_Metrics->enable_min_layer_time = true;
  m_Metrics->min_layer_time_method = 1;
  m_Metrics->min_layer_time_sec = 10.0f;
  m_Metrics->print_speed_mm_per_sec = 30.0f;
  const ClipperLib::Paths square = {rect(0, 0, 20, 20)};
  m_Processor->buildShield(state({square, square}));
  const std::vector<Path::Ptr> ring = shieldOf(1);
  ASSERT_EQ(ring.size(), 1u);
  // The region's contours taken as open polylines: about 75 mm, 2.5 s.
  std::vector<v2i> open = ring.front()->outline();
  open.pop_back();
  const double length = PathTools::polylineLength(open) * 0.001;
  EXPECT_NEAR(ring.front()->m_SpeedMultiplier, length / 10.0 / 30.0, 0.01);
  m_Metrics->print_speed_mm_per_sec = 1.0f;
  m_Processor->buildShield(state({square, square}));
  EXPECT_EQ(shieldOf(1).front()->m_SpeedMultiplier, 1.0f);
}

TEST_F(ToolpathShieldBrimTest, WithColourMixingAFlatLayerKeepsItsRegions)
{
  m_Metrics->m_MultiMaterial = true;
  const EnumerableSettings::NfoPtr mixing = m_Metrics->findSettingData("micro_mixing_field");
  ASSERT_FALSE(mixing.isNull());
  mixing->num_values = 2;
  mixing->field.allocate(1, 1, 1);
  ASSERT_TRUE(m_Metrics->usesMicroMixingField());
  const ClipperLib::Paths flat = {{{0, 0}, {10000, 0}, {20000, 0}}};
  const ClipperLib::Paths lShape = {{{0, 0}, {20000, 0}, {20000, 5000}, {5000, 5000}, {5000, 20000}, {0, 20000}}};
  printer_test::CapturedStreams quiet(true);
  EXPECT_NO_THROW(m_Processor->buildShield(state({lShape, flat})));
  quiet.finish();
  // The L is printed inside its hull's shield: 20 mm plus the distance.
  ASSERT_FALSE(shieldOf(0).empty());
  EXPECT_EQ(widthsOf(shieldOf(0)).front(), 24800);
}

TEST_F(ToolpathShieldBrimTest, TheBrimRingsGrowFromTheFirstLayerWithContent)
{
  const ClipperLib::Paths square = {rect(0, 0, 20, 20)};
  struct Case
  {
    float distance;
    Widths widths;
  } cases[] = {{0.0f, {20800, 21600, 22400}}, {1.0f, {22800, 23600, 24400}}};
  for (const Case &c : cases) {
    m_Metrics->brim_distance_to_print_mm = c.distance;
    m_Processor->buildBrim(state({{}, square, square}));
    const std::vector<Path::Ptr> brim = pathsOf(m_State->roots[1]->paths, PathType::e_Brim);
    EXPECT_EQ(widthsOf(brim), c.widths);
    for (const Path::Ptr &path : brim) {
      EXPECT_TRUE(path->isCyclic());
      EXPECT_EQ(path->getType(), 0x200);
    }
    EXPECT_TRUE(m_State->roots[0]->paths.empty());
    EXPECT_TRUE(m_State->roots[2]->paths.empty());
  }
  // A hole of 10 mm: rings inside it only at distance 0.
  const ClipperLib::Paths holed = {rect(0, 0, 20, 20), {{5000, 5000}, {5000, 15000}, {15000, 15000}, {15000, 5000}}};
  for (const auto &[distance, count] : {std::pair{0.0f, size_t(6)}, std::pair{1.0f, size_t(3)}}) {
    m_Metrics->brim_distance_to_print_mm = distance;
    m_Processor->buildBrim(state({holed}));
    EXPECT_EQ(m_State->roots[0]->paths.size(), count) << distance;
  }
  // No layer with content: no brim, and the run goes on.
  EXPECT_NO_THROW(m_Processor->buildBrim(state({{}, {}})));
  m_Metrics->brim_num_contours = 0;
  m_Processor->buildBrim(state({square}));
  EXPECT_TRUE(m_State->roots[0]->paths.empty());
}

TEST_F(ToolpathShieldBrimTest, TheBrimEnclosesANearbyTowerAndStaysInsideTheShield)
{
  m_Metrics->brim_num_contours = 3;
  m_Metrics->gen_tower = true;
  m_Metrics->tower_brim_num_contours = 12;
  const ClipperLib::Paths square = {rect(0, 0, 20, 20)};
  m_Processor->buildBrim(state({square}));
  const std::vector<Path::Ptr> brim = m_State->roots[0]->paths;
  ASSERT_EQ(brim.size(), 3u);
  v2i lowest(0, 0);
  for (const v2i &v : brim.front()->outline()) {
    lowest = v2i(std::min(lowest[0], v[0]), std::min(lowest[1], v[1]));
  }
  EXPECT_EQ(lowest, v2i(-20400, -25600));

  // With the shield on, rings that would cross it are cut into pieces.
  m_Metrics->gen_tower = false;
  m_Metrics->gen_shield = true;
  m_Metrics->brim_num_contours = 6;
  m_Metrics->shield_distance_to_part_mm = 0.5f;
  ToolpathProcessingState &s = state({square});
  m_Processor->buildShield(s);
  m_Processor->buildBrim(s);
  const std::vector<Path::Ptr> pieces = pathsOf(s.roots[0]->paths, PathType::e_Brim);
  ASSERT_FALSE(pieces.empty());
  for (const Path::Ptr &piece : pieces) {
    EXPECT_LE(toolpath_test::widthOf(*piece), 20000 + 2 * 900);
  }
}

TEST_F(ToolpathShieldBrimTest, CurvedSlicingMakesNoBrim)
{
  m_Metrics->add_brim = true;
  uniformSlices(2, 0.2, {{0, {rect(0, 0, 20, 20)}}});
  for (const bool curved : {false, true}) {
    m_Metrics->curved_slicing = curved;
    std::unique_ptr<ToolpathProcessor> p = processor();
    ToolpathProcessingState *s = setup(*p);
    while (ToolpathProcessor::currentStage(*s) != ToolpathProcessingState::e_Spiralize) {
      p->step(*s);
    }
    EXPECT_EQ(pathsOf(s->roots[0]->paths, PathType::e_Brim).size(), curved ? 0u : 3u);
    p->printTimings(s);
  }
}

} // namespace
