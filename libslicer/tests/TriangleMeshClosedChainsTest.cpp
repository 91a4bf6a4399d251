// The cuts of a closed mesh that is not manifold, chained with several at one
// edge and united by their winding: every cut in one loop, the chain keeping
// to the outline of two squares that share a side, a chain that meets no cut
// to go on with reported; loops written once each way leave nothing, loops
// laid twice count once, a mirrored mesh's outlines run clockwise.
#include "SlicerTestMeshes.h"
#include "TriangleMeshClosedChains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace SlicerTest;

namespace {

// The key of the upright edge through (x, y): cuts are named by the points
// where the plane crosses the edges.
TriangleMeshEdgeKey at(float x, float y)
{
  return {x, y, 0.0f, x, y, 1.0f};
}

// The cut from (x0, y0) to (x1, y1).
TriangleMeshClosedCut cut(float x0, float y0, float x1, float y1)
{
  return {at(x0, y0), at(x1, y1), x0, y0, x1, y1};
}

// Two unit squares side by side, counter-clockwise, each with its own copy
// of the side at x = 1 (crossed at (1, 0.3) for the left one and (1, 0.6)
// for the right one, as two diagonals cross). The outline's first cut comes
// first: 0, 3, 4 (left), 5, 6, 7 (right); 1, 2 and 8, 9 are the copies.
std::vector<TriangleMeshClosedCut> squaresSharingASide()
{
  return {cut(0, 0, 1, 0),    cut(1, 0, 1, 0.3f), cut(1, 0.3f, 1, 1), cut(1, 1, 0, 1), cut(0, 1, 0, 0),
          cut(1, 0, 2, 0),    cut(2, 0, 2, 1),    cut(2, 1, 1, 1),    cut(1, 1, 1, 0.6f), cut(1, 0.6f, 1, 0)};
}

SliceContour contour(const std::vector<TriangleMeshClosedCut> &cuts, const std::vector<int32_t> &loop, float scale)
{
  SliceContour c;
  for (int32_t i : loop) {
    c.points.emplace_back(int(cuts[size_t(i)].x * scale), int(cuts[size_t(i)].y * scale));
  }
  return c;
}

} // namespace

TEST(TriangleMeshClosedChains, EveryCutIsChainedOnceAlongTheOutline)
{
  for (const bool mirrored : {false, true}) {
    std::vector<TriangleMeshClosedCut> cuts = squaresSharingASide();
    if (mirrored) {
      // Seen in a mirror: every cut runs the other way round.
      for (TriangleMeshClosedCut &c : cuts) {
        c = TriangleMeshClosedCut{c.out, c.in, c.outX, c.outY, c.x, c.y};
      }
    }
    std::vector<std::vector<int32_t>> loops;
    ASSERT_TRUE(chainClosedCuts(cuts, mirrored, loops)) << mirrored;
    std::vector<int32_t> all;
    for (const std::vector<int32_t> &loop : loops) {
      all.insert(all.end(), loop.begin(), loop.end());
      // Each loop closes: every cut is followed by one entering where it leaves.
      for (size_t k = 0; k < loop.size(); ++k) {
        EXPECT_EQ(cuts[size_t(loop[k])].out, cuts[size_t(loop[(k + 1) % loop.size()])].in) << mirrored;
      }
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), cuts.size()) << mirrored;
    for (size_t k = 0; k < all.size(); ++k) {
      EXPECT_EQ(all[k], int32_t(k)) << mirrored;
    }
    // From the outline's first cut the chain goes straight on at each end
    // of the shared side, not up or down a copy of it: the first loop is
    // the outline, the second the two copies, which unite to nothing.
    ASSERT_EQ(loops.size(), 2u) << mirrored;
    std::vector<int32_t> outline = loops[0];
    std::sort(outline.begin(), outline.end());
    EXPECT_EQ(outline, std::vector<int32_t>({0, 3, 4, 5, 6, 7})) << mirrored;
    std::vector<SliceContour> rings;
    for (const std::vector<int32_t> &loop : loops) {
      rings.push_back(contour(cuts, loop, 1000.0f));
    }
    const std::vector<SliceContour> united = uniteByWinding(rings, mirrored);
    ASSERT_EQ(united.size(), 1u) << mirrored;
    EXPECT_NEAR(doubleArea(united[0]), mirrored ? -4e6 : 4e6, 1.0) << mirrored;
    EXPECT_EQ(united[0].points.size(), 4u) << mirrored;
  }
}

TEST(TriangleMeshClosedChains, AChainThatMeetsNoCutIsReported)
{
  std::vector<TriangleMeshClosedCut> cuts = squaresSharingASide();
  cuts.pop_back();
  std::vector<std::vector<int32_t>> loops;
  EXPECT_FALSE(chainClosedCuts(cuts, false, loops));
}

TEST(TriangleMeshClosedChains, LoopsUniteByTheirWinding)
{
  const SliceContour square{0, pts({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}})};
  SliceContour reversed = square;
  std::reverse(reversed.points.begin(), reversed.points.end());
  const SliceContour hole{0, pts({{250, 250}, {250, 750}, {750, 750}, {750, 250}})};
  struct Row
  {
    const char *name;
    std::vector<SliceContour> loops;
    double area; // twice, units squared
    size_t contours;
  };
  const std::vector<Row> rows = {
      {"written once each way", {square, reversed}, 0.0, 0},
      {"written twice", {square, square}, 2e6, 1},
      {"inside out", {reversed}, 2e6, 1},
      {"round a cavity", {square, hole}, 2e6 - 0.5e6, 2},
      {"written twice round a cavity", {square, square, hole}, 2e6, 1},
  };
  for (const Row &r : rows) {
    for (const bool mirrored : {false, true}) {
      const std::vector<SliceContour> united = uniteByWinding(r.loops, mirrored);
      EXPECT_EQ(united.size(), r.contours) << r.name;
      double area = 0.0;
      for (const SliceContour &c : united) {
        area += doubleArea(c);
        EXPECT_EQ(c.brush, 0) << r.name;
      }
      EXPECT_NEAR(area, mirrored ? -r.area : r.area, 1.0) << r.name << (mirrored ? ", mirrored" : "");
    }
  }
}
