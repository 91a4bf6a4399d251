// The jump flooding of nearest surface points on llvmpipe, called directly:
// the tiling of the grid, the spacings of the passes and the three variants.
#include "DistanceFieldTestSupport.h"

#include "CSGTreeDexelDistanceField.h"

#include <gtest/gtest.h>

#include <vector>

using namespace distanceFieldTest;
using Cadmo::Math::v3f;

namespace {

typedef voxelize_distance_field::t_IndexGrid Grid;
typedef voxelize_distance_field::t_Mode Mode;

// The first number keeps the search within a voxel's z column, the second within its xy layer.
// With both at 0 the search runs in three dimensions.
const Mode e_3D = {0, 0};
const Mode e_ZOnly = {1, 0};
const Mode e_XYOnly = {0, 1};

// A grid of -1 with the given seeds (voxel, point index).
void seed(Grid &g, int X, int Y, int Z, const std::vector<std::array<int, 4>> &seeds)
{
  g.allocate(uint32_t(X), uint32_t(Y), uint32_t(Z));
  // -1 marks a voxel that knows no point yet. Other values index the point list given to the
  // flood.
  std::fill(g.data(), g.data() + size_t(X) * Y * Z, -1);
  for (const auto &s : seeds) {
    // x runs fastest, then y, then z. In a cube of side 64 the seed (10, 50, 3) lands at 10 + (50
    // + 3 * 64) * 64 = 15498. The reader below uses the same formula.
    g.data()[size_t(s[0]) + (size_t(s[1]) + size_t(s[2]) * Y) * X] = s[3];
  }
}

int at(Grid &g, int x, int y, int z)
{
  return g.data()[size_t(x) + (size_t(y) + size_t(z) * g.ysize()) * g.xsize()];
}

} // namespace

TEST(DistanceFieldFlood, TilingAndFirstSpacing)
{
  struct Row
  {
    uint64_t n;
    int r;
    // m is r squared. 29791 voxels have a root of about 172.6, so r = 173 and one tile of 29929
    // holds them. 262144 voxels would need r = 512 but get r = 256 and four tiles. A single voxel
    // still gets r = 2.
    uint32_t m, tiles;
  } rows[] = {{262144, 256, 65536, 4}, {1, 2, 4, 1}, {29791, 173, 29929, 1}};
  for (const Row &row : rows) {
    const distanceFieldFlood::Tiling t = distanceFieldFlood::tilingFor(row.n);
    EXPECT_EQ(t.r, row.r) << row.n;
    EXPECT_EQ(t.m, row.m) << row.n;
    EXPECT_EQ(t.tiles, row.tiles) << row.n;
  }
  // The result is the largest power of two not above the argument, so 63 drops to 32, and 0 gives
  // 0.
  EXPECT_EQ(distanceFieldFlood::firstSpacing(65), 64);
  EXPECT_EQ(distanceFieldFlood::firstSpacing(64), 64);
  EXPECT_EQ(distanceFieldFlood::firstSpacing(63), 32);
  EXPECT_EQ(distanceFieldFlood::firstSpacing(1), 1);
  EXPECT_EQ(distanceFieldFlood::firstSpacing(0), 0);
}

TEST(DistanceFieldFlood, OneSeedReachesAWholeGridInFourTiles)
{
  const glTest::ChildResult result = glTest::runWithContext([] {
    ContextScope scope;
    Grid g;
    seed(g, 64, 64, 64, {{{10, 50, 3, 0}}});
    // The point is the centre of its seed voxel. With one point, index 0 is the right answer in
    // each voxel, including those in tiles that hold no seed.
    voxelize_distance_field::flood(e_3D, g, {v3f(10.5f, 50.5f, 3.5f)});
    int wrong = 0;
    for (size_t i = 0; i < size_t(64) * 64 * 64; ++i) {
      wrong += g.data()[i] != 0;
    }
    EXPECT_EQ(wrong, 0);
    // No seed at all: nothing moves.
    Grid empty;
    seed(empty, 5, 6, 7, {});
    voxelize_distance_field::flood(e_3D, empty, {v3f(0.5f, 0.5f, 0.5f)});
    EXPECT_EQ(std::count(empty.data(), empty.data() + 5 * 6 * 7, -1), 5 * 6 * 7);
  });
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_TRUE(hasLine(result.errors, "4 tiles of 65536 voxels")) << result.errors;
}

TEST(DistanceFieldFlood, VariantsSearchTheirColumnOrLayer)
{
  GL_CHILD([] {
    ContextScope scope;
    const std::vector<v3f> twoPoints = {v3f(0.5f, 0.5f, 0.5f), v3f(1.5f, 1.5f, 7.5f)};
    {
      Grid g;
    seed(g, 2, 2, 8, {{{0, 0, 0, 0}}, {{1, 1, 7, 1}}});
      voxelize_distance_field::flood(e_3D, g, twoPoints);
      // The centre (1.5, 0.5, 3.5) has squared distance 10 to point 0 and 17 to point 1.
      EXPECT_EQ(at(g, 1, 0, 3), 0);
    }
    {
      Grid g;
    seed(g, 2, 2, 8, {{{0, 0, 0, 0}}, {{1, 1, 7, 1}}});
      voxelize_distance_field::flood(e_ZOnly, g, twoPoints);
      // Column (1, 0) holds no seed and stays at -1. Voxel (0, 0, 5) keeps point 0 at squared
      // distance 25 although point 1 is at 6, because point 1 lies in another column.
      EXPECT_EQ(at(g, 1, 0, 3), -1);
      EXPECT_EQ(at(g, 0, 0, 5), 0);
      EXPECT_EQ(at(g, 1, 1, 0), 1);
    }
    {
      Grid g;
    seed(g, 4, 4, 2, {{{0, 0, 0, 0}}});
      voxelize_distance_field::flood(e_XYOnly, g, {v3f(0.5f, 0.5f, 0.5f)});
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          EXPECT_EQ(at(g, x, y, 0), 0) << x << " " << y;
          // The layer above has no seed, and nothing may cross into it.
          EXPECT_EQ(at(g, x, y, 1), -1) << x << " " << y;
        }
      }
    }
  });
}
