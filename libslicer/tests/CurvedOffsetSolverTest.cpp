// The curved layer offset solver on small synthetic depth grids: one plateau,
// two plateaus a wall apart, the area filter, the snaps of a slot, the flat
// pixel rule, and the planar fallback of a surface without a flat patch.
#include "CurvedOffsetSolver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace CurvedOffsets;
using Box = Cadmo::Geometry::AAB<3, float>;

// Pixel 0.1 mm, slope 1, box 12 mm tall: one slope step is V depth units.
constexpr double k_Pixel = 0.1;
constexpr int64_t k_V = 139810;

Box boxOfHeight(float dz)
{
  Box b;
  b.mins = Box::t_Vec(0.0f, 0.0f, -1.0f);
  b.maxs = Box::t_Vec(10.0f, 10.0f, -1.0f + dz);
  return b;
}

struct Grids
{
  Grid<uint32_t> depth;
  Grid<uint8_t> mask;
  Grid<int32_t> snaps;

  explicit Grids(uint32_t w)
  {
    depth.allocate(w, w);
    depth.fill(k_NoMaterial);
    mask.allocate(w, w);
    mask.fill(0);
  }
  void rect(int x0, int y0, int x1, int y1, uint32_t d)
  {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        depth.at(x, y) = d;
      }
    }
  }
  // Runs the top solve and returns what it printed.
  std::string solve(const CurvedRegion &roi, double filter, SolveStats *stats = nullptr)
  {
    testing::internal::CaptureStderr();
    solveCurvedOffsets(boxOfHeight(12.0f), roi, depth, mask, k_Pixel, 1.0, filter, snaps, true, stats);
    return testing::internal::GetCapturedStderr();
  }
};

bool has(const std::string &text, const std::string &what)
{
  return text.find(what) != std::string::npos;
}

} // namespace

TEST(CurvedOffsetSolver, OnePlateauSolvesToAFlatField)
{
  Grids g(64);
  g.rect(12, 12, 52, 52, 1000);
  SolveStats stats;
  const std::string out = g.solve({10, 10, 54, 54}, 1.0, &stats);
  EXPECT_TRUE(has(out, "found 1 connected components.\n")) << out;
  EXPECT_TRUE(has(out, "after area filtering: 1 connected components.\n")) << out;
  EXPECT_TRUE(has(out, "min_h = ")) << out;
  EXPECT_TRUE(has(out, "max_h = ")) << out;
  EXPECT_FALSE(stats.planar);
  EXPECT_EQ(stats.patches, 1);
  EXPECT_EQ(stats.free_pixels, 44 * 44 - 40 * 40);
  EXPECT_EQ(stats.unknowns, stats.free_pixels);
  for (uint32_t i = 0; i < g.depth.size(); ++i) {
    EXPECT_LE(g.depth[i], 1u) << i; // truncated solutions may sit one unit up
  }
  ASSERT_EQ(g.snaps.xsize(), 64u);
  // The mask: the plateau, and no pixel without material.
  EXPECT_EQ(g.mask.at(30, 30), 1);
  EXPECT_EQ(g.mask.at(11, 11), 0);
  EXPECT_EQ(g.mask.at(0, 0), 0);
}

TEST(CurvedOffsetSolver, TwoPlateausAWallApartKeepTheirShapes)
{
  Grids g(64);
  g.rect(0, 0, 32, 64, 1000);
  g.rect(32, 0, 64, 64, uint32_t(1000 + 10 * k_V));
  const std::string out = g.solve({0, 0, 64, 64}, 1.0);
  EXPECT_TRUE(has(out, "found 2 connected components.\n")) << out;
  EXPECT_TRUE(has(out, "after area filtering: 2 connected components.\n")) << out;
  EXPECT_TRUE(has(out, "- comp 1 offset: ")) << out;
  const uint32_t a = g.depth.at(0, 0), b = g.depth.at(63, 0);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 31; ++x) {
      ASSERT_EQ(g.depth.at(x, y), a) << x << "," << y;
    }
    for (int x = 33; x < 64; ++x) {
      ASSERT_EQ(g.depth.at(x, y), b) << x << "," << y;
    }
  }
  // The wall between them became one slope step (the free pixels step by V
  // toward the shallower side): the second plateau moved.
  EXPECT_NEAR(double(a) - double(b), double(k_V), 2.0);
  EXPECT_LE(std::min(a, b), 1u);
}

TEST(CurvedOffsetSolver, TheAreaFilterDropsASmallPlateau)
{
  Grids g(64);
  g.rect(4, 4, 44, 44, 1000);
  g.rect(50, 50, 53, 53, uint32_t(1000 + 3 * k_V));
  SolveStats stats;
  const std::string out = g.solve({2, 2, 56, 56}, 0.5, &stats);
  EXPECT_TRUE(has(out, "found 2 connected components.\n")) << out;
  EXPECT_TRUE(has(out, "after area filtering: 1 connected components.\n")) << out;
  EXPECT_EQ(stats.patches_found, 2);
  EXPECT_EQ(stats.patches, 1);
  // Its nine pixels became free unknowns.
  EXPECT_EQ(stats.free_pixels, 54 * 54 - 40 * 40);
}

TEST(CurvedOffsetSolver, ASlotInsideAPlateauIsSnapped)
{
  Grids g(64);
  g.rect(8, 8, 56, 56, 1000);
  g.rect(31, 24, 33, 40, uint32_t(1000 + 5 * k_V)); // 2 pixels wide, far from the outline
  g.solve({6, 6, 58, 58}, 1.0);
  // The slot's rows carry no slope: it follows the plateau, and its snap
  // records how far its own surface lies below.
  EXPECT_LE(g.depth.at(31, 30), 1u);
  EXPECT_NEAR(double(g.snaps.at(31, 30)), -5.0 * double(k_V), 2.0);
  EXPECT_NEAR(double(g.snaps.at(32, 30)), -5.0 * double(k_V), 2.0);
  // Plateau pixels and pixels without material have none.
  EXPECT_EQ(g.snaps.at(20, 20), 0);
  EXPECT_EQ(g.snaps.at(0, 0), 0);
}

TEST(CurvedOffsetSolver, IsFlatPixelTable)
{
  struct Case
  {
    uint32_t centre, right;
    bool flat;
  };
  const Case cases[] = {
      {1000, uint32_t(1000 + k_V), true},     // a neighbour V away
      {1000, uint32_t(1000 + k_V + 1), false}, // V + 1
      {1000, k_NoMaterial, true},             // no material: ignored
      {k_NoMaterial, 1000, false},            // the pixel itself has none
      {uint32_t(2 * k_V), uint32_t(k_V), true},
      {uint32_t(2 * k_V + 1), uint32_t(k_V), false},
  };
  for (const Case &c : cases) {
    Grid<uint32_t> grid(3, 3);
    grid.fill(c.centre);
    grid.at(2, 1) = c.right;
    EXPECT_EQ(isFlatPixel(grid, 1, 1, k_V), c.flat) << c.centre << " " << c.right;
  }
  // Clamped reads at the border.
  Grid<uint32_t> one(1, 1);
  one.fill(7);
  EXPECT_TRUE(isFlatPixel(one, 0, 0, 0));
  EXPECT_TRUE(isFlatPixel(one, -3, 5, 0));
}

TEST(CurvedOffsetSolver, ASurfaceWithoutAFlatPatchStaysPlanar)
{
  // A ramp steeper than V everywhere: no patch, so no anchor for the solve.
  Grids g(32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      g.depth.at(x, y) = uint32_t(1000 + (x + y) * 2 * k_V);
    }
  }
  SolveStats stats;
  const std::string out = g.solve({0, 0, 32, 32}, 1.0, &stats);
  EXPECT_TRUE(has(out, "found 0 connected components.\n")) << out;
  EXPECT_TRUE(has(out, "the layers stay planar")) << out;
  EXPECT_TRUE(stats.planar);
  for (uint32_t i = 0; i < g.depth.size(); ++i) {
    ASSERT_EQ(g.depth[i], 0u);
    ASSERT_EQ(g.mask[i], 0);
  }
  ASSERT_EQ(g.snaps.size(), 32u * 32u);
}

TEST(CurvedOffsetSolver, LimitSlopeBoundsTheStepsToNeighbours)
{
  Grid<uint32_t> grid(5, 5);
  grid.fill(0);
  grid.at(4, 2) = 100; // far above its neighbours' allowance of 10 a pixel
  Grid<int32_t> snaps(5, 5);
  snaps.fill(7);
  const int32_t passes = limitSlope(10, grid, &snaps, true);
  EXPECT_GE(passes, 2);
  EXPECT_EQ(grid.at(4, 2), 10u);
  EXPECT_EQ(snaps.at(3, 1), 0); // the first pixel (row order) whose neighbour changed
  EXPECT_EQ(snaps.at(3, 2), 7);
  EXPECT_EQ(snaps.at(1, 1), 7);
  // The bottom pass raises instead.
  Grid<uint32_t> low(3, 3);
  low.fill(100);
  low.at(0, 0) = 0;
  limitSlope(10, low, nullptr, false);
  EXPECT_EQ(low.at(0, 0), 90u);
}
