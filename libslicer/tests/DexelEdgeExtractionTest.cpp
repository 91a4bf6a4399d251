// Edge extraction of the dexel slicer: the directed edges of a pixel, which
// slices a height interval reaches, material outside the plan, events of the
// sweep and the depth remap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SlicerDexelTestSupport.h"

using namespace dexel_test;

namespace {

// Slices holding at least one edge.
std::vector<int> slicesWithEdges(const DexelSliceEdges &edges, int n)
{
  std::vector<int> out;
  for (int s = 0; s < n; ++s) {
    if (!edges[s].empty()) {
      out.push_back(s);
    }
  }
  return out;
}

// One pixel of brush 0 from z0 to z1 in a 16 mm box, extracted for 'plan'.
std::vector<int> slicesOfColumn(const UniformSlicingPlan &plan, double z0, double z1)
{
  SyntheticTile tile(1, 0.0f, 16.0f);
  tile.add(0, 0, z0, z1, 0);
  DexelSliceEdges edges(uint32_t(plan.numSlices()));
  extractTile(tile, plan, v2i(0, 0), edges);
  return slicesWithEdges(edges, plan.numSlices());
}

} // namespace

TEST(DexelEdges, OrderAndDirectionsFollowTheTurnTable)
{
  EXPECT_LT((DexelEdge{-1, 5, 8, 9}), (DexelEdge{0, 0, 1, 0})); // signed, x first
  EXPECT_LT((DexelEdge{0, 0, 8, 0}), (DexelEdge{0, 1, 1, 0}));
  EXPECT_LT((DexelEdge{0, 0, 2, 7}), (DexelEdge{0, 0, 4, 0}));
  EXPECT_LT((DexelEdge{0, 0, 2, 3}), (DexelEdge{0, 0, 2, 5}));
  const v2i c(3, 4);
  EXPECT_EQ(stepCorner(1, c), v2i(2, 4));
  EXPECT_EQ(stepCorner(2, c), v2i(3, 5));
  EXPECT_EQ(stepCorner(4, c), v2i(4, 4));
  EXPECT_EQ(stepCorner(8, c), v2i(3, 3));
  EXPECT_EQ(stepCorner(3, c), c);
  EXPECT_EQ(stepCorner(-1, c), c);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dexelDirectionIndex(dexelDirectionCode(i)), i);
  }
}

TEST(DexelEdges, PixelBoundsItsMaterialCounterClockwise)
{
  SyntheticTile tile(3, 0.0f, 16.0f);
  tile.add(1, 1, 0.0, 16.0, 9);
  const UniformSlicingPlan plan = uniformPlan(0.0, 4.0, 4);
  DexelSliceEdges edges(4);
  extractTile(tile, plan, v2i(100, -50), edges);
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(edges[s], (DexelEdgeSet{{101, -49, e_DexelEast, 9},
                                      {102, -49, e_DexelNorth, 9},
                                      {102, -48, e_DexelWest, 9},
                                      {101, -48, e_DexelSouth, 9}}))
        << s;
  }
}

TEST(DexelEdges, IntervalEndingAtASliceMiddleCoversItAndOneStartingThereDoesNot)
{
  const UniformSlicingPlan plan = uniformPlan(0.0, 1.0, 6);
  EXPECT_EQ(slicesOfColumn(plan, 0.0, 2.5), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(slicesOfColumn(plan, 2.5, 4.0), (std::vector<int>{3}));
  EXPECT_EQ(slicesOfColumn(plan, 2.5, 2.75), (std::vector<int>{}));
}

TEST(DexelEdges, MaterialOutsideThePlanAddsNoEdge)
{
  // Slices 0 to 3 span z 4 to 8. Intervals wholly below or above are skipped;
  // those reaching past an end are cut to the plan.
  const UniformSlicingPlan plan = uniformPlan(4.0, 1.0, 4);
  EXPECT_EQ(slicesOfColumn(plan, 0.0, 2.0), (std::vector<int>{}));
  EXPECT_EQ(slicesOfColumn(plan, 9.0, 12.0), (std::vector<int>{}));
  EXPECT_EQ(slicesOfColumn(plan, 2.0, 5.0), (std::vector<int>{0}));
  EXPECT_EQ(slicesOfColumn(plan, 7.0, 12.0), (std::vector<int>{3}));
  EXPECT_EQ(slicesOfColumn(plan, 0.0, 16.0), (std::vector<int>{0, 1, 2, 3}));
}

TEST(DexelEdges, StackedBrushesSplitTheSlices)
{
  // Brush 1 below z 2, brush 2 above, the change as two records one unit apart.
  SyntheticTile tile(1, 0.0f, 16.0f);
  tile.addRecord(0, 0, tile.depth(0.0), 1);
  tile.addRecord(0, 0, tile.depth(2.0) + 1, 1);
  tile.addRecord(0, 0, tile.depth(2.0), 2);
  tile.addRecord(0, 0, tile.depth(4.0), 2);
  const UniformSlicingPlan plan = uniformPlan(0.0, 1.0, 4);
  DexelSliceEdges edges(4);
  extractTile(tile, plan, v2i(0, 0), edges);
  for (int s = 0; s < 4; ++s) {
    ASSERT_EQ(edges[s].size(), 4u) << s;
    EXPECT_EQ(edges[s].begin()->brush, s < 2 ? 1 : 2) << s;
  }
}

TEST(DexelEdges, RecordsSharingADepthAreOneEventAndUnbalancedListsEndAtTheirLastEvent)
{
  // Entry at z 1 given twice, then an exit at z 3 and an entry at z 5 that is
  // never closed: only slices 1 and 2 are bounded.
  SyntheticTile tile(1, 0.0f, 16.0f);
  tile.addRecord(0, 0, tile.depth(1.0), 3);
  tile.addRecord(0, 0, tile.depth(1.0), 3);
  tile.addRecord(0, 0, tile.depth(3.0), 3);
  tile.addRecord(0, 0, tile.depth(5.0), 3);
  const UniformSlicingPlan plan = uniformPlan(0.0, 1.0, 8);
  DexelSliceEdges edges(8);
  extractTile(tile, plan, v2i(0, 0), edges);
  EXPECT_EQ(slicesWithEdges(edges, 8), (std::vector<int>{1, 2}));
}

TEST(DexelEdges, DepthRemapShiftsEveryRecordOfItsPixel)
{
  // Material from z 1 to 2 raised by 3 mm in pixel (0, 0) only.
  SyntheticTile tile(2, 0.0f, 16.0f);
  tile.add(0, 0, 1.0, 2.0, 0);
  tile.add(1, 0, 1.0, 2.0, 0);
  std::vector<bool> lastFlags;
  const uint32_t shift = tile.depth(13.0); // 3 mm of depth
  const DexelDepthRemap remap = [&](const v2i &pixel, uint32_t depth, bool last) {
    if (pixel == v2i(0, 0)) {
      lastFlags.push_back(last);
      return depth - shift;
    }
    return depth;
  };
  const UniformSlicingPlan plan = uniformPlan(0.0, 1.0, 6);
  DexelSliceEdges edges(6);
  extractTile(tile, plan, v2i(0, 0), edges, remap);
  EXPECT_EQ(slicesWithEdges(edges, 6), (std::vector<int>{1, 4}));
  for (const int s : {1, 4}) {
    ASSERT_EQ(edges[s].size(), 4u);
    EXPECT_EQ(edges[s].begin()->x, s == 1 ? 1 : 0);
  }
  EXPECT_NE(std::find(lastFlags.begin(), lastFlags.end(), true), lastFlags.end());
  EXPECT_NE(std::find(lastFlags.begin(), lastFlags.end(), false), lastFlags.end());
}
