// The infill path planner: tours over shared end points, the backtracking
// flows, the cut of long outward runs, two-pass mode and clipping.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "CellularInfillPathPlanner.h"
#include "FDMTestSettings.h"
#include "MetricsFDM.h"
#include "PathType.h"
#include "ToolpathNode.h"

namespace {

using ClipperLib::IntPoint;
using CPath = ClipperLib::Path;
using ClipperLib::Paths;
namespace Planner = CellularInfillPathPlanner;

class CellularInfillPathPlannerTest : public ::testing::Test
{
protected:
  CellularInfillPathPlannerTest()
  {
    m_Metrics->xy_mm_per_int = 0.01f;
    BrushSettingsFDM &rec = m_Metrics->brushes[0];
    rec.infill_extruder = 1;
    rec.flow_multiplier = 0.9f;
    rec.speed_multiplier = 0.8f;
    rec.max_backtrack_len_mm = 10.0f; // 1000 units
  }

  ToolpathNode::Ptr plan(const Paths &paths, int layer = 3, const Paths &clip = Paths(), double thickness = 0.2)
  {
    Planner::Tours tours;
    Planner::buildTours(paths, tours);
    ToolpathNode::Ptr node(new ToolpathNode);
    Planner::planPaths(tours, *m_Metrics, layer, thickness, node, 0, clip);
    return node;
  }

  fdm_test::ScratchAssets m_Assets{"planner"};
  std::unique_ptr<MetricsFDM> m_Metrics = m_Assets.makeMetrics();
};

std::vector<std::array<int64_t, 3>> pointsOf(const CPath &tour)
{
  std::vector<std::array<int64_t, 3>> out;
  for (const IntPoint &p : tour) {
    out.push_back({p.X, p.Y, p.Z});
  }
  return out;
}

TEST_F(CellularInfillPathPlannerTest, SharedEndsMakeOneTourOutAndBack)
{
  const IntPoint A(0, 0), B(100, 0), C(100, 100);
  Planner::Tours tours;
  // B-C given first: the walk still starts at A, the smallest end.
  Planner::buildTours({{B, C}, {A, B}}, tours);
  ASSERT_EQ(tours.size(), 1u);
  const std::vector<std::array<int64_t, 3>> expected = {{0, 0, 1},     {100, 0, 1},   {100, 0, 1},  {100, 100, 1},
                                                        {100, 100, -1}, {100, 0, -1}, {100, 0, -1}, {0, 0, -1}};
  EXPECT_EQ(pointsOf(tours[0]), expected);

  const ToolpathNode::Ptr node = plan({{A, B}, {B, C}});
  ASSERT_EQ(node->paths.size(), 1u);
  const ::Path::Ptr &path = node->paths[0];
  EXPECT_EQ(path->m_Type, PathType::e_Infill);
  EXPECT_EQ(path->m_RegionId, 0);
  EXPECT_EQ(path->m_Tool, 1);
  EXPECT_FALSE(path->m_Cyclic);
  EXPECT_FLOAT_EQ(path->m_FlowMultiplier, 0.9f);
  EXPECT_FLOAT_EQ(path->m_SpeedMultiplier, 0.8f);
  ASSERT_EQ(path->outline().size(), 8u);
  EXPECT_EQ(path->flow(), (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_TRUE(path->zOffset().empty());
}

TEST_F(CellularInfillPathPlannerTest, StartsAreWalkedBeforeEndsThenByIndex)
{
  // At A: path 1 starts there, paths 0 and 2 end there.
  const IntPoint A(0, 0);
  Planner::Tours tours;
  Planner::buildTours({{IntPoint(-50, 10), A}, {A, IntPoint(50, 10)}, {IntPoint(-50, -10), A}}, tours);
  // The smallest end is (-50, -10): the tour from there reaches A through
  // path 2, then walks path 1 (a start) before path 0 (an end).
  ASSERT_EQ(tours.size(), 1u);
  ASSERT_EQ(tours[0].size(), 12u);
  EXPECT_EQ(tours[0][0], IntPoint(-50, -10));
  EXPECT_EQ(tours[0][3], IntPoint(50, 10));
  EXPECT_EQ(tours[0][7], IntPoint(-50, 10));
}

TEST_F(CellularInfillPathPlannerTest, LongOutwardRunIsLeftToATravel)
{
  const IntPoint A(0, 0), B(2000, 0); // 20 mm, above the 10 mm limit
  const ToolpathNode::Ptr node = plan({{A, B}});
  ASSERT_EQ(node->paths.size(), 1u);
  EXPECT_EQ(node->paths[0]->outline(), (std::vector<v2i>{v2i(2000, 0), v2i(0, 0)}));
  EXPECT_EQ(node->paths[0]->flow(), (std::vector<float>{1, 1}));

  // Layer 0 with forced backtracking: nothing is cut.
  m_Metrics->brushes[0].force_backtrack = true;
  const ToolpathNode::Ptr first = plan({{A, B}}, 0);
  ASSERT_EQ(first->paths.size(), 1u);
  EXPECT_EQ(first->paths[0]->flow(), (std::vector<float>{0, 0, 1, 1}));
  // Forced backtracking holds on the first layer only.
  EXPECT_EQ(plan({{A, B}}, 1)->paths[0]->outline().size(), 2u);
}

TEST_F(CellularInfillPathPlannerTest, TwoPassModeHalvesTheFlowAndLowersTheReturn)
{
  m_Metrics->brushes[0].continuous_double_height = true;
  const ToolpathNode::Ptr node = plan({{IntPoint(0, 0), IntPoint(2000, 0)}, {IntPoint(2000, 0), IntPoint(2000, 3000)}},
                                      5, Paths(), 0.3);
  ASSERT_EQ(node->paths.size(), 1u);
  const ::Path::Ptr &path = node->paths[0];
  ASSERT_EQ(path->outline().size(), 8u);
  EXPECT_EQ(path->flow(), std::vector<float>(8, 0.5f));
  ASSERT_EQ(path->zOffset().size(), 8u);
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_DOUBLE_EQ(path->zOffset()[k], k < 4 ? 0.0 : -0.15) << k;
  }
}

TEST_F(CellularInfillPathPlannerTest, SeparatePathsMakeSeparateToursFromTheSmallestEnd)
{
  Planner::Tours tours;
  Planner::buildTours({{IntPoint(500, 0), IntPoint(600, 0)}, {IntPoint(100, 50), IntPoint(100, 200)}}, tours);
  ASSERT_EQ(tours.size(), 2u);
  EXPECT_EQ(tours[0].front(), IntPoint(100, 50));
  EXPECT_EQ(tours[1].front(), IntPoint(500, 0));

  // Equal x: the smaller y first.
  tours.clear();
  Planner::buildTours({{IntPoint(0, 90), IntPoint(10, 90)}, {IntPoint(0, 20), IntPoint(-10, 500)}}, tours);
  ASSERT_EQ(tours.size(), 2u);
  EXPECT_EQ(tours[0].front(), IntPoint(-10, 500));
  EXPECT_EQ(tours[1].front(), IntPoint(0, 90));
}

TEST_F(CellularInfillPathPlannerTest, LongChainsAreSplitAtTheDepthLimit)
{
  Paths chain;
  for (int i = 0; i < 600; ++i) {
    chain.push_back({IntPoint(i * 10, 0), IntPoint(i * 10 + 10, 0)});
  }
  Planner::Tours tours;
  Planner::buildTours(chain, tours);
  ASSERT_GT(tours.size(), 1u);
  // Every path is walked exactly twice over all tours.
  size_t points = 0;
  for (const CPath &tour : tours) {
    points += tour.size();
  }
  EXPECT_EQ(points, 600u * 4u);
}

TEST_F(CellularInfillPathPlannerTest, ClippedBoundaryPointsTakeNoFlowAndStartNoRun)
{
  // A path across the clip square's right edge at x = 1000.
  const Paths clip = {{IntPoint(0, -500), IntPoint(1000, -500), IntPoint(1000, 500), IntPoint(0, 500)}};
  const ToolpathNode::Ptr node = plan({{IntPoint(500, 0), IntPoint(1500, 0)}}, 3, clip);
  ASSERT_FALSE(node->paths.empty());
  bool sawBoundary = false;
  for (const ::Path::Ptr &path : node->paths) {
    ASSERT_EQ(path->flow().size(), path->outline().size());
    for (size_t k = 0; k < path->outline().size(); ++k) {
      if (path->outline()[k][0] == 1000) {
        sawBoundary = true;
        EXPECT_EQ(path->flow()[k], 0.0f);
      }
      EXPECT_LE(path->outline()[k][0], 1000);
    }
  }
  EXPECT_TRUE(sawBoundary);

  // A boundary point never starts a run: a piece that starts on the boundary
  // and leaves inward far past the limit is not cut.
  m_Metrics->brushes[0].max_backtrack_len_mm = 1.0f; // 100 units
  const ToolpathNode::Ptr cut = plan({{IntPoint(-800, 0), IntPoint(500, 0)}}, 3, clip);
  ASSERT_EQ(cut->paths.size(), 1u);
  const ::Path::Ptr &piece = cut->paths[0];
  // The clipper merges the doubled turning point: boundary, turn, boundary.
  ASSERT_GE(piece->outline().size(), 3u);
  EXPECT_EQ(piece->outline().front(), v2i(0, 0));
  EXPECT_EQ(piece->outline().back(), v2i(0, 0));
  EXPECT_EQ(piece->flow().front(), 0.0f);
}

} // namespace
