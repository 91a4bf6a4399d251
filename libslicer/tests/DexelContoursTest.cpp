// Contours of the dexel slicer from synthetic fragment lists: pixel regions of
// one and of several brushes, holes, corner contacts, tile seams, and the
// bridging or dropping of broken chains with its warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SlicerDexelTestSupport.h"

using namespace dexel_test;

namespace {

// Material over the whole plan: z 0 to 4 in a box of -1 to 5, four slices.
constexpr double k_Bottom = -0.5;
constexpr double k_Top = 4.5;
const UniformSlicingPlan k_Plan = uniformPlan(0.0, 1.0, 4);

DexelSliceEdges emptyEdges(int n = 4)
{
  return DexelSliceEdges(uint32_t(n));
}

// The contours of every slice, which must all be the same.
std::vector<SliceContour> sameInEverySlice(DexelSliceEdges &edges)
{
  std::string warnings;
  auto contours = contourAll(edges, k_Plan.numSlices(), warnings);
  EXPECT_EQ(warnings, "");
  for (int s = 1; s < k_Plan.numSlices(); ++s) {
    EXPECT_EQ(contours[s].size(), contours[0].size()) << s;
    for (size_t i = 0; i < std::min(contours[s].size(), contours[0].size()); ++i) {
      EXPECT_EQ(contours[s][i].brush, contours[0][i].brush);
      EXPECT_EQ(contours[s][i].points, contours[0][i].points) << s << " " << i;
    }
  }
  for (int s = 0; s < k_Plan.numSlices(); ++s) {
    EXPECT_TRUE(edges[s].empty()) << "contouring empties the set";
  }
  return contours[0];
}

} // namespace

TEST(DexelContours, SinglePixelIsOneCounterClockwiseSquareInEverySlice)
{
  SyntheticTile tile(4, -1.0f, 5.0f);
  tile.add(1, 2, k_Bottom, k_Top, 7);
  DexelSliceEdges edges = emptyEdges();
  extractTile(tile, k_Plan, v2i(10, 20), edges);
  EXPECT_EQ(edges[0].size(), 4u);

  const std::vector<SliceContour> contours = sameInEverySlice(edges);
  ASSERT_EQ(contours.size(), 1u);
  EXPECT_EQ(contours[0].brush, 7);
  EXPECT_EQ(contours[0].points, points({{11, 22}, {12, 22}, {12, 23}, {11, 23}, {11, 22}}));
}

TEST(DexelContours, TwoBrushesSideBySideShareTheirSegmentInOppositeDirections)
{
  SyntheticTile tile(2, -1.0f, 5.0f);
  tile.add(0, 0, k_Bottom, k_Top, 3);
  tile.add(1, 0, k_Bottom, k_Top, 5);
  DexelSliceEdges edges = emptyEdges();
  extractTile(tile, k_Plan, v2i(0, 0), edges);

  const std::vector<SliceContour> contours = sameInEverySlice(edges);
  ASSERT_EQ(contours.size(), 2u);
  EXPECT_EQ(contours[0].brush, 3);
  EXPECT_EQ(contours[0].points, points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}));
  EXPECT_EQ(contours[1].brush, 5);
  EXPECT_EQ(contours[1].points, points({{1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 0}}));
}

TEST(DexelContours, BlockWithAnEmptyCentreHasAnOuterContourAndAClockwiseHole)
{
  SyntheticTile tile(3, -1.0f, 5.0f);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      if (x != 1 || y != 1) {
        tile.add(x, y, k_Bottom, k_Top, 0);
      }
    }
  }
  DexelSliceEdges edges = emptyEdges();
  extractTile(tile, k_Plan, v2i(0, 0), edges);

  const std::vector<SliceContour> contours = sameInEverySlice(edges);
  ASSERT_EQ(contours.size(), 2u);
  EXPECT_EQ(contours[0].points, points({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3},
                                        {0, 3}, {0, 2}, {0, 1}, {0, 0}}));
  EXPECT_EQ(contours[1].points, points({{1, 1}, {1, 2}, {2, 2}, {2, 1}, {1, 1}}));
}

TEST(DexelContours, PixelsTouchingAtACornerAreTwoContours)
{
  SyntheticTile tile(2, -1.0f, 5.0f);
  tile.add(0, 0, k_Bottom, k_Top, 1);
  tile.add(1, 1, k_Bottom, k_Top, 1);
  DexelSliceEdges edges = emptyEdges();
  extractTile(tile, k_Plan, v2i(0, 0), edges);

  const std::vector<SliceContour> contours = sameInEverySlice(edges);
  ASSERT_EQ(contours.size(), 2u);
  EXPECT_EQ(contours[0].points, points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}));
  EXPECT_EQ(contours[1].points, points({{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}));
}

TEST(DexelContours, RegionAcrossATileSeamIsOneContourWithoutSeamEdge)
{
  // Global pixels (1, 0) and (2, 0): the last column of the left tile and the
  // first of the right one; then the same with a brush change at the seam.
  for (const int rightBrush : {4, 6}) {
    SCOPED_TRACE(rightBrush);
    SyntheticTile left(2, -1.0f, 5.0f);
    SyntheticTile right(2, -1.0f, 5.0f);
    left.add(1, 0, k_Bottom, k_Top, 4);
    right.add(0, 0, k_Bottom, k_Top, rightBrush);
    DexelSliceEdges edges = emptyEdges();
    extractTile(left, k_Plan, v2i(0, 0), edges);
    extractTile(right, k_Plan, v2i(2, 0), edges);

    const bool seamEdge = edges[0].count(DexelEdge{2, 0, e_DexelNorth, 4}) != 0;
    const std::vector<SliceContour> contours = sameInEverySlice(edges);
    if (rightBrush == 4) {
      EXPECT_FALSE(seamEdge);
      ASSERT_EQ(contours.size(), 1u);
      EXPECT_EQ(contours[0].points, points({{1, 0}, {2, 0}, {3, 0}, {3, 1}, {2, 1}, {1, 1}, {1, 0}}));
    } else {
      // Each brush keeps its side of the seam.
      EXPECT_TRUE(seamEdge);
      ASSERT_EQ(contours.size(), 2u);
      EXPECT_EQ(contours[0].points, points({{1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 0}}));
      EXPECT_EQ(contours[1].points, points({{2, 0}, {3, 0}, {3, 1}, {2, 1}, {2, 0}}));
    }
  }
}

namespace {

// An open chain of brush 0 along x from 'from', 'length' unit edges east.
void openChain(DexelEdgeSet &edges, int x0, int y0, int length)
{
  for (int i = 0; i < length; ++i) {
    edges.insert(DexelEdge{int16_t(x0 + i), int16_t(y0), e_DexelEast, 0});
  }
}

} // namespace

TEST(DexelContours, UnbridgeableChainsAreDroppedAndCountedInTheWarnings)
{
  DexelSliceEdges edges = emptyEdges(13);
  openChain(edges[12], 0, 0, 56);   // 57 points
  openChain(edges[12], 0, 100, 20); // 21 points, its gap of 20 too long to bridge
  Cadmo::Memory::Array::Array<std::vector<SliceContour>> contours(13);
  std::string warnings = "[slice 3] recovered from 1 topology error(s)\n"; // an earlier run's

  testing::internal::CaptureStderr();
  contourDexelSlice(12, edges, contours, warnings);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(contours[12].empty());
  EXPECT_TRUE(edges[12].empty());
  EXPECT_EQ(warnings, "[slice 3] recovered from 1 topology error(s)\n"
                      "[slice 12] 2 dropped contour(s) (length:57)\n");
  EXPECT_EQ(err, "");
}

TEST(DexelContours, SquareMissingAnEdgeIsBridged)
{
  // A 4 x 4 square of brush 2 without the edge from (0, 2) down to (0, 1).
  DexelSliceEdges edges = emptyEdges(13);
  DexelEdgeSet &e = edges[12];
  for (int i = 0; i < 4; ++i) {
    e.insert(DexelEdge{int16_t(i), 0, e_DexelEast, 2});
    e.insert(DexelEdge{4, int16_t(i), e_DexelNorth, 2});
    e.insert(DexelEdge{int16_t(4 - i), 4, e_DexelWest, 2});
    if (i != 2) {
      e.insert(DexelEdge{0, int16_t(4 - i), e_DexelSouth, 2});
    }
  }
  Cadmo::Memory::Array::Array<std::vector<SliceContour>> contours(13);
  std::string warnings = "earlier\n";

  testing::internal::CaptureStderr();
  contourDexelSlice(12, edges, contours, warnings);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(warnings, "earlier\n[slice 12] recovered from 1 topology error(s)\n");
  EXPECT_EQ(err, "[0012] WARNING: recovered from topology error.\n");
  ASSERT_EQ(contours[12].size(), 1u);
  EXPECT_EQ(contours[12][0].brush, 2);
  // The chain runs back along its last edge, then bridges the gap and closes.
  EXPECT_EQ(contours[12][0].points,
            points({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {3, 4}, {2, 4}, {1, 4},
                    {0, 4}, {0, 3}, {0, 2}, {0, 3}, {0, 2}, {0, 1}, {0, 0}}));
  EXPECT_TRUE(e.empty());
}

TEST(DexelContours, BridgeSearchStopsPastItsCostBound)
{
  // The continuation lies 'gap' steps straight ahead of the dead end.
  for (const int gap : {1, 16, 17}) {
    SCOPED_TRACE(gap);
    DexelEdgeSet edges;
    const DexelEdge last{0, 0, e_DexelEast, 1};
    edges.insert(DexelEdge{int16_t(1 + gap), 0, e_DexelEast, 1});
    edges.insert(DexelEdge{int16_t(1 + gap), 0, e_DexelEast, 2}); // another brush is no continuation
    std::vector<DexelEdge> chain{DexelEdge{9, 9, 9, 9}};
    const bool found = findBridgeChain(16, last, edges, 1, chain);
    // The search ends with the first corner of cost 17 it examines.
    EXPECT_EQ(found, gap <= 16);
    if (found) {
      ASSERT_EQ(chain.size(), size_t(gap + 1));
      EXPECT_EQ(chain.front(), last);
      EXPECT_EQ(chain.back(), (DexelEdge{int16_t(gap), 0, e_DexelEast, 1}));
    } else {
      EXPECT_TRUE(chain.empty());
    }
  }
}

TEST(DexelContours, EmptySetGivesNoContour)
{
  DexelSliceEdges edges = emptyEdges(2);
  Cadmo::Memory::Array::Array<std::vector<SliceContour>> contours(2);
  ContourStats stats;
  buildSliceContours(1, edges, contours, stats);
  EXPECT_TRUE(contours[1].empty());
  EXPECT_EQ(stats.num_dropped + stats.max_dropped_length + stats.num_recovered, 0);
}
