// The tree a distribution density asks for: root levels, box scale, finest
// grid and the bytes of the root that the allocation clears.
#include "CellTreeShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(CellTreeShape, DensityGivesOffsetScaleGridAndRoot)
{
  const struct
  {
    float density;
    int offset;
    float scale;
    int grid;
    int64_t rootBytes;
  } cases[] = {
    {0.5f, 0, 0.675f, 32, 2048},   {1.0f, 0, 1.0f, 32, 2048},    {1.5f, 0, 1.0f, 32, 2048},
    {2.0f, 1, 1.0f, 64, 16384},    {2.5f, 1, 1.0f, 64, 16384},   {3.0f, 2, 1.0f, 128, 131072},
    {4.0f, 2, 1.0f, 128, 131072},  {0.0f, 0, 0.35f, 32, 2048},   {-1.0f, 0, 0.35f, 32, 2048},
    // Beyond the range the bounds hold; no float makes the conversions fail.
    {1e30f, 2, 1.0f, 128, 131072}, {-1e30f, 0, 0.35f, 32, 2048},
    {std::numeric_limits<float>::quiet_NaN(), 0, 0.35f, 32, 2048},
  };
  for (const auto &c : cases) {
    const CellTreeShape s = cellTreeShape(c.density);
    EXPECT_EQ(s.levelOffset, c.offset) << c.density;
    EXPECT_NEAR(s.scale, c.scale, 1e-6) << c.density;
    EXPECT_EQ(s.finestGrid(), c.grid) << c.density;
    EXPECT_EQ(s.rootBytes(), c.rootBytes) << c.density;
    EXPECT_EQ(s.level0SizePow, 3 + c.offset) << c.density;
    EXPECT_EQ(s.level1SizePow, 2) << c.density;
  }
  // The root of the densest tree: 32,768 cells.
  EXPECT_EQ(cellTreeShape(3.0f).rootCells(), 32768);
}
