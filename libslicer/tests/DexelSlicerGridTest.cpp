// The grid of the dexel slicer without the GPU: the square, pixel-aligned box
// around the processing box, its pixels per side (not cut by the viewport),
// the tiles that cover it (a tile past the GPU's limit is split), and the
// refusals of bad pixel sizes, grids past 16-bit corners and empty boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "CSGTreeDexelSlicer.h"

#include "Cadmo/Errors/Fatal.h"

namespace {

using Box = Cadmo::Geometry::AAB<3, float>;

Box aab(float x0, float y0, float z0, float x1, float y1, float z1)
{
  Box b;
  b.mins = Cadmo::Math::v3f(x0, y0, z0);
  b.maxs = Cadmo::Math::v3f(x1, y1, z1);
  return b;
}

template <class F>
std::string fatalOf(F body)
{
  try {
    body();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "";
}

} // namespace

TEST(DexelSlicerGrid, SquarePixelAlignedBoxAroundTheProcessingBox)
{
  // The z extent (20) is the largest, so the grid is 20 mm wide in x and y.
  const DexelSlicerGrid g = CSGTreeDexelSlicer::layoutGrid(0.5f, aab(1.25f, 3.75f, 0, 11.25f, 13.75f, 20), 0, 3096);
  EXPECT_EQ(g.grid_box.mins, Cadmo::Math::v3f(1.0f, 3.5f, 0.0f));
  EXPECT_EQ(g.grid_box.maxs, Cadmo::Math::v3f(21.0f, 23.5f, 20.0f));
  EXPECT_EQ(g.resolution, 40);
  EXPECT_EQ(g.tile_res, 40);
  EXPECT_EQ(g.num_tiles, 1);

  // Negative corners are truncated toward zero.
  const DexelSlicerGrid n = CSGTreeDexelSlicer::layoutGrid(0.5f, aab(-1.25f, -0.75f, 0, 2.75f, 1, 1), 0, 3096);
  EXPECT_EQ(n.grid_box.mins, Cadmo::Math::v3f(-1.0f, -0.5f, 0.0f));
  EXPECT_EQ(n.resolution, 8);
}

TEST(DexelSlicerGrid, TilesFromTheTileSize)
{
  const Box box = aab(1.25f, 3.75f, 0, 11.25f, 13.75f, 20);
  const struct
  {
    float tileMM;
    int t, n;
  } cases[] = {{5, 10, 4}, {3, 6, 7}, {20, 40, 1}, {100, 200, 1}, {0, 40, 1}, {-2, 40, 1},
               {std::numeric_limits<float>::quiet_NaN(), 40, 1}};
  for (const auto &c : cases) {
    const DexelSlicerGrid g = CSGTreeDexelSlicer::layoutGrid(0.5f, box, c.tileMM, 3096);
    EXPECT_EQ(g.tile_res, c.t) << c.tileMM;
    EXPECT_EQ(g.num_tiles, c.n) << c.tileMM;
  }
}

TEST(DexelSlicerGrid, GridsPastTheGPULimitAreSplitNotCut)
{
  // 2,000 mm at 0.1 mm: 20,000 pixels a side, more than any one tile holds.
  const Box wide = aab(0, 0, 0, 2000, 10, 10);
  const DexelSlicerGrid g = CSGTreeDexelSlicer::layoutGrid(0.1f, wide, 0, 16382);
  EXPECT_EQ(g.resolution, 20000);
  EXPECT_EQ(g.tile_res, 16382);
  EXPECT_EQ(g.num_tiles, 2);
  const DexelSlicerGrid t = CSGTreeDexelSlicer::layoutGrid(0.1f, wide, 0, 3096);
  EXPECT_EQ(t.resolution, 20000);
  EXPECT_EQ(t.num_tiles, 7);
  EXPECT_GE(int64_t(t.num_tiles) * t.tile_res, t.resolution);
  // A tile size beyond the limit is limited too, even one past the int range.
  EXPECT_EQ(CSGTreeDexelSlicer::layoutGrid(0.1f, wide, 1e30f, 3096).tile_res, 3096);
  EXPECT_EQ(CSGTreeDexelSlicer::layoutGrid(0.1f, wide, 500, 3096).tile_res, 3096);
}

TEST(DexelSlicerGrid, CornersMustFitSixteenBits)
{
  // 3276.6 mm at 0.1 mm is the largest grid; one pixel more is refused.
  const DexelSlicerGrid g = CSGTreeDexelSlicer::layoutGrid(1.0f, aab(0, 0, 0, 32766, 1, 1), 0, 3096);
  EXPECT_EQ(g.resolution, 32766);
  for (const Box &b : {aab(0, 0, 0, 32767, 1, 1), aab(0, 0, 0, 1, 1, 40000), aab(0, 0, 0, 1e30f, 1, 1)}) {
    const std::string m = fatalOf([&] { CSGTreeDexelSlicer::layoutGrid(1.0f, b, 0, 3096); });
    EXPECT_NE(m.find("xy_mm_per_pixel"), std::string::npos) << m;
    EXPECT_NE(m.find("32766"), std::string::npos) << m;
  }
}

TEST(DexelSlicerGrid, BadPixelSizesAndBoxesAreRefused)
{
  const Box box = aab(0, 0, 0, 10, 10, 10);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float p : {0.0f, -0.1f, nan, inf}) {
    const std::string m = fatalOf([&] { CSGTreeDexelSlicer::layoutGrid(p, box, 0, 3096); });
    EXPECT_NE(m.find("xy_mm_per_pixel"), std::string::npos) << p << ": " << m;
  }
  for (const Box &b : {aab(0, 0, 0, 0, 0, 0), aab(1, 0, 0, 0, 1, 1), aab(0, 0, 2, 10, 10, 2), aab(0, 0, 0, nan, 1, 1), aab(0, 0, 0, inf, 1, 1)}) {
    EXPECT_EQ(fatalOf([&] { CSGTreeDexelSlicer::layoutGrid(0.1f, b, 0, 3096); }), "Nothing to slice!");
  }
}

TEST(DexelSlicerGrid, ConstructedWithoutAGridScale)
{
  CSGTreeDexelSlicer slicer;
  EXPECT_EQ(slicer.mmPerInt(), 0.0f);
  EXPECT_EQ(slicer.numStages(), 2);
}
