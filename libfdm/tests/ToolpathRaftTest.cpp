// The raft under hand-built part layers: heights stacked downwards, the gap
// under the part, the lines of interface and base layers, and their place
// after finalizing (grid 0.001 mm, nozzle 0.4 mm).
#include <gtest/gtest.h>

#include <cmath>

#include "ToolpathRunSupport.h"

namespace {

using toolpath_test::rect;

class ToolpathRaftTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  ToolpathRaftTest() : toolpath_test::Fixture("toolpath_raft")
  {
    m_Metrics->add_raft = true;
    m_Metrics->raft_layers = 3;
    m_Metrics->raft_top_layers = 1;
    m_Metrics->raft_layer_height_mm = 0.3f;
    m_Metrics->raft_top_layer_height_mm = 0.1f;
    m_Metrics->raft_offset_mm = 0.2f;
    m_Metrics->raft_lines_spacing_mm = 1.0f;
    m_Metrics->raft_flow_multiplier = 1.0f;
    m_Processor = processor();
    m_Processor->m_Tolerance = 1.414;
    m_Plan = toolpath_test::uniformPlan(2, 0.2);
    m_State.plan = m_Plan.get();
    m_State.num_slices = 2;
    m_State.extruders = {0};
    ToolpathNode::Ptr root(new ToolpathNode), group(new ToolpathNode);
    group->extruder = 0;
    group->surface = {rect(0, 0, 20, 20)};
    root->children.push_back(group);
    m_State.roots = {root, ToolpathNode::Ptr(new ToolpathNode)};
    // The part's layers as the ordering leaves them: from the top down.
    for (int l = 1; l >= 0; --l) {
      Layer::Ptr layer(new Layer(l, 0.2 * (l + 1), 0.2 * l, 0.0, false));
      layer->pushPath(Path::Ptr(new Path({v2i(0, 0), v2i(1000, 0)}, PathType::e_Infill, 0, 0, false)));
      m_Processor->m_OutputLayers.push_back(layer);
    }
  }
  std::vector<Layer::Ptr> raftLayers() const
  {
    const std::vector<Layer::Ptr> &all = m_Processor->m_OutputLayers;
    return std::vector<Layer::Ptr>(all.begin() + 2, all.end());
  }
  // The perpendicular gap between the first two raft lines of a layer (mm).
  static double lineGap(const Layer &layer)
  {
    // Segments and their connectors (raft or travel) alternate.
    const std::vector<Path::Ptr> &lines = layer.getPaths();
    const v2i &a = lines[0]->outline().front(), &b = lines[2]->outline().front();
    const v2i &d0 = lines[0]->outline().front(), &d1 = lines[0]->outline().back();
    const double dx = d1[0] - d0[0], dy = d1[1] - d0[1], len = std::hypot(dx, dy);
    return std::fabs(((b[0] - a[0]) * -dy + (b[1] - a[1]) * dx) / len) * 0.001;
  }
  std::unique_ptr<ToolpathProcessor> m_Processor;
  std::unique_ptr<UniformSlicingPlan> m_Plan;
  ToolpathProcessingState m_State;
};

TEST_F(ToolpathRaftTest, RaftLayersStackDownwardsUnderAGap)
{
  m_Processor->buildRaft(m_State);
  const std::vector<Layer::Ptr> raft = raftLayers();
  ASSERT_EQ(raft.size(), 3u);
  const double thickness[] = {0.1, 0.3, 0.3}, top[] = {-0.2, -0.3, -0.6}, middle[] = {-0.25, -0.35, -0.65};
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(raft[j]->index(), -1 - int(j));
    EXPECT_NEAR(raft[j]->thickness(), thickness[j], 1e-6);
    EXPECT_NEAR(raft[j]->height(), top[j], 1e-6);
    EXPECT_NEAR(raft[j]->topZ(), top[j], 1e-6);
    EXPECT_NEAR(raft[j]->middleZ(), middle[j], 1e-6);
    EXPECT_FALSE(raft[j]->isSpiral());
    ASSERT_FALSE(raft[j]->getPaths().empty());
    for (const Path::Ptr &path : raft[j]->getPaths()) {
      EXPECT_TRUE(path->getType() == PathType::e_Raft || path->getType() == PathType::e_Travel);
      EXPECT_FALSE(path->isCyclic());
      EXPECT_EQ(path->getTool(), 0);
    }
  }
  // The lowest layer: twice the spacing, 1.2 times the flow.
  EXPECT_NEAR(lineGap(*raft[2]), 2.0 * lineGap(*raft[1]), 0.05 * lineGap(*raft[1]));
  EXPECT_NEAR(lineGap(*raft[1]), 1.0, 0.05);
  for (size_t j = 0; j < 3; ++j) {
    for (const Path::Ptr &path : toolpath_test::pathsOf(raft[j]->getPaths(), PathType::e_Raft)) {
      EXPECT_FLOAT_EQ(path->m_FlowMultiplier, j == 2 ? 1.2f : 1.0f);
    }
  }
  // Finalizing puts the raft first, lowest layer first.
  m_Processor->finalizeLayers(m_State);
  std::vector<int32_t> order;
  for (const Layer::Ptr &layer : m_Processor->m_OutputLayers) {
    order.push_back(layer->index());
  }
  EXPECT_EQ(order, (std::vector<int32_t>{-3, -2, -1, 0, 1}));
}

TEST_F(ToolpathRaftTest, WithoutInterfaceLayersTheRaftTouchesThePart)
{
  m_Metrics->raft_top_layers = 0;
  m_Processor->buildRaft(m_State);
  const std::vector<Layer::Ptr> raft = raftLayers();
  ASSERT_EQ(raft.size(), 3u);
  EXPECT_NEAR(raft[0]->topZ(), 0.0, 1e-6);
  EXPECT_NEAR(raft[0]->middleZ(), -0.15, 1e-6);
  EXPECT_NEAR(raft[0]->thickness(), 0.3, 1e-6);

  m_Metrics->raft_layers = 0;
  m_Processor->m_OutputLayers.resize(2);
  m_Processor->buildRaft(m_State);
  EXPECT_EQ(m_Processor->m_OutputLayers.size(), 2u);
}

TEST_F(ToolpathRaftTest, LinesCoverASmallRegionOverTheMinimumSizeAndCrossFromLayerToLayer)
{
  std::vector<v2i> points;
  m_Metrics->raft_min_size = 15.0f;
  const ClipperLib::Paths region = {rect(0, 0, 2, 2)};
  m_Processor->raftLines(region, false, 0.5f, points);
  ASSERT_GE(points.size(), 4u);
  ASSERT_EQ(points.size() % 2, 0u);
  for (const v2i &p : points) {
    EXPECT_TRUE(p[0] >= -1 && p[0] <= 2001 && p[1] >= -1 && p[1] <= 2001);
  }
  // Flag off: along y - x = constant, sorted by that constant, largest first.
  for (size_t k = 0; k + 1 < points.size(); k += 2) {
    EXPECT_NEAR(points[k + 1][1] - points[k + 1][0], points[k][1] - points[k][0], 2);
    if (k >= 2) {
      EXPECT_LE(points[k][1] - points[k][0], points[k - 2][1] - points[k - 2][0] + 2);
    }
  }
  m_Processor->raftLines(region, true, 0.5f, points);
  for (size_t k = 0; k + 1 < points.size(); k += 2) {
    EXPECT_NEAR(points[k + 1][1] + points[k + 1][0], points[k][1] + points[k][0], 2);
  }
}

} // namespace

TEST_F(ToolpathRaftTest, ARaftUnderAPartRaisedInItsFileIsTheSame)
{
  // The same part, its plan starting 7.5 mm up (a part written higher in its
  // file): the raft's layers print at the same heights, their middles (where
  // per-layer values are read) measured from the print's bottom alike, with
  // the same lines; only the file heights move.
  m_Processor->buildRaft(m_State);
  const std::vector<Layer::Ptr> low = raftLayers();
  auto raised = std::make_unique<UniformSlicingPlan>(7.5, 0.2);
  for (int k = 0; k < 2; ++k) {
    raised->m_Slices.emplace_back(7.5 + k * 0.2, 7.5 + (k + 1) * 0.2);
  }
  m_State.plan = raised.get();
  m_Processor->m_OutputLayers.clear();
  for (int l = 1; l >= 0; --l) {
    Layer::Ptr layer(new Layer(l, 7.5 + 0.2 * (l + 1), 7.5 + 0.2 * l, 7.5, false));
    layer->pushPath(Path::Ptr(new Path({v2i(0, 0), v2i(1000, 0)}, PathType::e_Infill, 0, 0, false)));
    EXPECT_NEAR(layer->middleZ(), 0.2 * l + 0.1, 1e-12);
    m_Processor->m_OutputLayers.push_back(layer);
  }
  m_Processor->buildRaft(m_State);
  const std::vector<Layer::Ptr> high = raftLayers();
  ASSERT_EQ(high.size(), low.size());
  for (size_t j = 0; j < low.size(); ++j) {
    EXPECT_EQ(high[j]->middleZ(), low[j]->middleZ()) << j;
    EXPECT_NEAR(high[j]->height(), low[j]->height(), 1e-6) << j;
    EXPECT_NEAR(high[j]->topZ(), low[j]->topZ() + 7.5, 1e-5) << j;
    ASSERT_EQ(high[j]->getPaths().size(), low[j]->getPaths().size()) << j;
    for (size_t p = 0; p < low[j]->getPaths().size(); ++p) {
      EXPECT_EQ(high[j]->getPaths()[p]->outline(), low[j]->getPaths()[p]->outline()) << j << " " << p;
    }
  }
}
