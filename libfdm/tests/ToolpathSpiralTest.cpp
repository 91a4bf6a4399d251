// The spiral mode decision on hand-built layer trees: one perimeter and
// nothing but travels, and an outline that moves less than a nozzle width
// (0.4 mm, 400 units) from the layer below.
#include <gtest/gtest.h>

#include <vector>

#include "ToolpathTestSupport.h"

namespace {

using toolpath_test::rect;

// A layer: one island node per region, each with its perimeter path, and the
// extra paths on the first island.
ToolpathNode::Ptr layerTree(const std::vector<ClipperLib::Path> &islands, const std::vector<int32_t> &extraTypes = {})
{
  ToolpathNode::Ptr root(new ToolpathNode);
  ToolpathNode::Ptr group(new ToolpathNode);
  root->children.push_back(group);
  for (const ClipperLib::Path &region : islands) {
    ToolpathNode::Ptr island(new ToolpathNode);
    island->type = PathType::e_Perimeter;
    island->surface = {region};
    ClipperLib::Path loop = region;
    loop.push_back(region.front());
    island->paths.push_back(Path::Ptr(new Path(loop, PathType::e_Perimeter, 0, 0, true)));
    group->children.push_back(island);
  }
  for (int32_t type : extraTypes) {
    const std::vector<v2i> line = {v2i(0, 0), v2i(1000, 0)};
    group->children.front()->paths.push_back(Path::Ptr(new Path(line, type, 0, 0, false)));
  }
  return root;
}

class ToolpathSpiralTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  ToolpathSpiralTest() : toolpath_test::Fixture("toolpath_spiral")
  {
    m_Metrics->auto_spiralize = true;
    m_Processor = processor();
  }
  bool spiral(int layer, const ClipperLib::Paths &below, const ToolpathNode::Ptr &root)
  {
    ClipperLib::Paths previous = below;
    return m_Processor->spiralizeLayer(layer, below, root, previous);
  }
  std::unique_ptr<ToolpathProcessor> m_Processor;
};

TEST_F(ToolpathSpiralTest, OnlyASinglePerimeterWithTravelsIsSpiralized)
{
  const ClipperLib::Paths below = {rect(0, 0, 20, 20)};
  EXPECT_TRUE(spiral(3, below, layerTree({rect(0, 0, 20, 20)})));
  EXPECT_TRUE(spiral(3, below, layerTree({rect(0, 0, 20, 20)}, {PathType::e_Travel | PathType::e_NoRetract})));
  EXPECT_FALSE(spiral(3, below, layerTree({rect(0, 0, 20, 20)}, {PathType::e_Infill})));
  EXPECT_FALSE(spiral(3, below, layerTree({rect(0, 0, 9, 20), rect(11, 0, 20, 20)})));
  EXPECT_FALSE(spiral(3, below, layerTree({})));
  // Forcing skips the outline test, not the single perimeter rule.
  m_Metrics->force_auto_spiralize = true;
  EXPECT_TRUE(spiral(3, {}, layerTree({rect(0, 0, 20, 20)})));
  EXPECT_FALSE(spiral(3, below, layerTree({rect(0, 0, 9, 20), rect(11, 0, 20, 20)})));
  m_Metrics->auto_spiralize = false;
  EXPECT_FALSE(spiral(3, below, layerTree({rect(0, 0, 20, 20)})));
}

TEST_F(ToolpathSpiralTest, TheOutlineMayMoveLessThanANozzleWidth)
{
  // The first layer has nothing below: only a wall narrower than 2 w passes.
  EXPECT_FALSE(spiral(0, {}, layerTree({rect(0, 0, 20, 20)})));
  EXPECT_TRUE(spiral(0, {}, layerTree({rect(0, 0, 0.7, 20)})));
  // A wall that shifts 0.3 mm per layer, and one that jumps 2 mm.
  EXPECT_TRUE(spiral(1, {rect(0, 0, 20, 20)}, layerTree({rect(0.3, 0, 20.3, 20)})));
  EXPECT_FALSE(spiral(1, {rect(0, 0, 20, 20)}, layerTree({rect(2, 0, 22, 20)})));
  // Shrinking by more than w.
  EXPECT_FALSE(spiral(1, {rect(0, 0, 20, 20)}, layerTree({rect(0, 0, 18, 20)})));
}

TEST_F(ToolpathSpiralTest, APerimeterReplacesThePreviousOutline)
{
  ClipperLib::Paths previous = {rect(0, 0, 20, 20)};
  const ClipperLib::Paths below = previous;
  EXPECT_TRUE(m_Processor->spiralizeLayer(1, below, layerTree({rect(0.2, 0, 20.2, 20)}), previous));
  EXPECT_EQ(previous, ClipperLib::Paths{rect(0.2, 0, 20.2, 20)});
}

TEST_F(ToolpathSpiralTest, NoSpiralWithAMixingField)
{
  m_Metrics->m_MultiMaterial = true;
  m_Metrics->extruder_count = 2;
  const EnumerableSettings::NfoPtr field = m_Metrics->findSettingData("micro_mixing_field");
  field->num_values = 2;
  field->field.allocate(1, 1, 1);
  ASSERT_TRUE(m_Metrics->usesMicroMixingField());
  m_Metrics->force_auto_spiralize = true;
  EXPECT_FALSE(spiral(1, {rect(0, 0, 20, 20)}, layerTree({rect(0, 0, 20, 20)})));
}

// The stage spiralizes a vase above its first layer and keeps the outline of
// the layers it does not spiralize.
TEST_F(ToolpathSpiralTest, TheStageFillsTheFlags)
{
  uniformSlices(4, 0.2, {{0, {rect(0, 0, 20, 20)}}});
  auto p = processor();
  ToolpathProcessingState *state = setup(*p);
  while (state->stage != ToolpathProcessingState::e_Spiralize) {
    p->step(*state);
  }
  for (int layer = 0; layer < 4; ++layer) {
    state->roots[size_t(layer)] = layerTree({rect(0.1 * layer, 0, 20 + 0.1 * layer, 20)});
  }
  while (state->stage == ToolpathProcessingState::e_Spiralize) {
    p->step(*state);
  }
  EXPECT_EQ(state->spiralFlags, (std::vector<bool>{false, true, true, true}));
  printer_test::CapturedStreams quiet(true);
  p->printTimings(state);
}

} // namespace
