// Curved slicing without the GPU: the grids gathered from a tile's resolved
// lists, the filling of empty pixels, and the depth remap of the sweeps.
#include "CurvedSlicing.h"
#include "SlicerDexelTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Box = Cadmo::Geometry::AAB<3, float>;
using v2i = Cadmo::Math::Tuple<int, 2>;

Box gridBox()
{
  Box b;
  b.mins = Box::t_Vec(0.0f, 0.0f, 0.0f);
  b.maxs = Box::t_Vec(0.8f, 0.8f, 8.0f);
  return b;
}

} // namespace

TEST(CurvedSlicing, ATilesListsFillTheGrids)
{
  // Two tiles of 4 pixels a side: tile (1, 0) holds material at its pixel
  // (1, 2) from z 1 to 3 and 5 to 6, which is global pixel (5, 2).
  dexel_test::SyntheticTile tile(4, 0.0f, 8.0f);
  tile.add(1, 2, 1.0, 3.0, 0);
  tile.add(1, 2, 5.0, 6.0, 0);
  CurvedSlicingPlan plan;
  CurvedSlicingScan scan;
  startCurvedGrids(plan, 8, gridBox(), 0.1, scan);
  EXPECT_EQ(plan.m_TopDepth.at(0, 0), CurvedOffsets::k_NoMaterial);
  EXPECT_EQ(plan.m_BottomDepth.at(0, 0), 0u);
  EXPECT_EQ(plan.m_TopOffset.at(0, 0), CurvedOffsets::k_NoMaterial);
  EXPECT_EQ(plan.m_BottomOffset.at(0, 0), CurvedOffsets::k_NoMaterial);
  scanCurvedTile(plan, tile.records(), 1, 0, 4, scan);
  const uint32_t top = tile.depth(6.0), bottom = tile.depth(1.0);
  EXPECT_EQ(plan.m_TopDepth.at(5, 2), top);
  EXPECT_EQ(plan.m_BottomDepth.at(5, 2), bottom);
  EXPECT_EQ(plan.m_TopOffset.at(5, 2), top);       // the last record
  EXPECT_EQ(plan.m_BottomOffset.at(5, 2), bottom); // the first
  EXPECT_EQ(scan.maxDepth, bottom);
  EXPECT_EQ(scan.minX, 5);
  EXPECT_EQ(scan.maxY, 2);

  testing::internal::CaptureStderr();
  solveCurvedGrids(plan, scan, gridBox(), CurvedSlicingSettings{0.1, 1.0, 1.0, false, 0.1});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(plan.m_MaxDepth, int32_t(bottom));
  // Every empty pixel took the depths of the one occupied pixel.
  EXPECT_EQ(plan.m_TopDepth.at(0, 7), top);
  EXPECT_EQ(plan.m_BottomDepth.at(7, 0), bottom);
}

TEST(CurvedSlicing, TheDepthRemapShiftsByThePixelsOffset)
{
  CurvedSlicingPlan plan;
  CurvedSlicingScan scan;
  startCurvedGrids(plan, 4, gridBox(), 0.1, scan);
  CSGTreeDexelSlicer_Step step;
  step.tile_x = 1;
  step.tile_y = 0;
  // Tile side 2: local pixel (1, 1) of tile (1, 0) is global (3, 1).
  plan.m_TopOffset.at(3, 1) = 1000;
  plan.m_BottomOffset.at(3, 1) = 3000;
  plan.m_TopDepth.at(3, 1) = 5000;
  plan.m_BottomDepth.at(3, 1) = 9000;
  const DexelDepthRemap flat = curvedDepthRemap(&step, 2, 4, &plan, false);
  EXPECT_EQ(flat(v2i(1, 1), 5000, false), 4000u);
  EXPECT_EQ(flat(v2i(1, 1), 1001, true), 1u);
  EXPECT_EQ(flat(v2i(1, 1), 1000, false), 1000u); // not above the offset: unchanged
  EXPECT_EQ(flat(v2i(1, 1), 7, false), 7u);

  const DexelDepthRemap smooth = curvedDepthRemap(&step, 2, 4, &plan, true);
  EXPECT_EQ(smooth(v2i(1, 1), 5000, false), 4000u); // the top surface: the top offset
  EXPECT_EQ(smooth(v2i(1, 1), 9000, false), 6000u); // the bottom: the bottom offset
  EXPECT_EQ(smooth(v2i(1, 1), 7000, false), 5000u); // halfway: the blend, 2000
  // A pixel whose two surfaces coincide takes the top offset.
  plan.m_BottomDepth.at(3, 1) = 5000;
  EXPECT_EQ(smooth(v2i(1, 1), 5000, false), 4000u);
  // The step's current tile decides the pixel.
  step.tile_x = 0;
  plan.m_TopOffset.at(1, 1) = 10;
  EXPECT_EQ(flat(v2i(1, 1), 5000, false), 4990u);
}
