// The bytes of a voxel grid from the solid along the lines of its three axes:
// the interpolation between voxel centres crosses the threshold on the faces
// the lines cross, thin parts keep their solid about their own centre and
// thin gaps close. Solids made of boxes, the lines computed here.
#include "SolidVoxelBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using Cadmo::Math::v3f;

struct Block
{
  float lo[3], hi[3];
};

// The grid of n voxels per axis whose cells tile [0, n] (voxel units, voxel k
// at k + 0.5), the lines of every axis through the union of the blocks.
struct Solid
{
  int n[3];
  std::vector<Block> blocks;

  SolidLines lines(int axis) const
  {
    SolidLines l;
    l.axis = axis;
    l.across[0] = axis == 0 ? 1 : 0;
    l.across[1] = axis == 2 ? 1 : 2;
    l.count[0] = n[l.across[0]];
    l.count[1] = n[l.across[1]];
    l.first.push_back(0);
    for (int j = 0; j < l.count[1]; ++j) {
      for (int i = 0; i < l.count[0]; ++i) {
        const float u = float(i) + 0.5f, v = float(j) + 0.5f;
        std::vector<std::pair<float, float>> in;
        for (const Block &b : blocks) {
          const int a0 = l.across[0], a1 = l.across[1];
          if (b.lo[a0] < u && u < b.hi[a0] && b.lo[a1] < v && v < b.hi[a1]) {
            in.emplace_back(b.lo[axis], b.hi[axis]);
          }
        }
        std::sort(in.begin(), in.end());
        std::vector<std::pair<float, float>> merged;
        for (const auto &iv : in) {
          if (!merged.empty() && iv.first < merged.back().second) {
            merged.back().second = std::max(merged.back().second, iv.second);
          } else {
            merged.push_back(iv);
          }
        }
        for (const auto &iv : merged) {
          l.ends.push_back(iv.first);
          l.ends.push_back(iv.second);
        }
        l.first.push_back(uint32_t(l.ends.size() / 2));
      }
    }
    return l;
  }

  // Over the box [0, n] unless another is given.
  std::unique_ptr<VoxelGrid> bytes(const Cadmo::Geometry::AAB<3, float> *over = nullptr) const
  {
    auto grid = std::make_unique<VoxelGrid>();
    grid->allocate(uint32_t(n[0]), uint32_t(n[1]), uint32_t(n[2]));
    const SolidLines all[3] = {lines(0), lines(1), lines(2)};
    Cadmo::Geometry::AAB<3, float> box;
    box.mins = v3f(0, 0, 0);
    box.maxs = v3f(float(n[0]), float(n[1]), float(n[2]));
    SolidVoxelBytes::fill(*grid, all, over != nullptr ? *over : box);
    return grid;
  }
};

// Where the interpolation along 'axis' through voxel (x, y, z) (that axis's
// coordinate ignored) crosses the threshold, in voxel units (voxel k at
// k + 0.5).
std::vector<float> crossings(const VoxelGrid &g, int axis, int x, int y, int z)
{
  std::vector<float> out;
  const uint32_t n[3] = {g.width, g.height, g.depth};
  int at[3] = {x, y, z};
  for (uint32_t k = 0; k + 1 < n[axis]; ++k) {
    at[axis] = int(k);
    const float a = g.at(uint32_t(at[0]), uint32_t(at[1]), uint32_t(at[2]));
    at[axis] = int(k + 1);
    const float b = g.at(uint32_t(at[0]), uint32_t(at[1]), uint32_t(at[2]));
    if ((a < 127.5f) != (b < 127.5f)) {
      out.push_back(float(k) + 0.5f + (127.5f - a) / (b - a));
    }
  }
  return out;
}

} // namespace

TEST(SolidVoxelBytes, FacesLieWhereTheLinesCrossThem)
{
  // A block with faces anywhere within the voxels.
  const Solid s{{12, 12, 12}, {{{2.3f, 3.05f, 1.5f}, {9.71f, 8.5f, 10.0f}}}};
  const auto g = s.bytes();
  const float lo[3] = {2.3f, 3.05f, 1.5f}, hi[3] = {9.71f, 8.5f, 10.0f};
  for (int axis = 0; axis < 3; ++axis) {
    const std::vector<float> c = crossings(*g, axis, 6, 6, 6);
    ASSERT_EQ(c.size(), 2u) << axis;
    EXPECT_NEAR(c[0], lo[axis], 0.01f) << axis;
    EXPECT_NEAR(c[1], hi[axis], 0.01f) << axis;
  }
  // Deep inside wholly solid, far outside wholly empty.
  EXPECT_EQ(g->at(6, 6, 6), 0);
  EXPECT_EQ(g->at(0, 0, 0), 255);
}

TEST(SolidVoxelBytes, APartThinnerThanAVoxelKeepsItsSolidAboutItsCentre)
{
  // Plates across z: between two centres, on a cell's border, one voxel
  // thick with its faces on two centres, and one holding a centre.
  struct Case
  {
    float lo, hi;
  };
  const Case cases[] = {{5.6f, 5.9f}, {5.85f, 6.15f}, {5.5f, 6.5f}, {5.2f, 5.45f}, {5.05f, 5.95f}, {5.9f, 6.0f}};
  for (const Case &c : cases) {
    const Solid s{{8, 8, 12}, {{{1, 1, c.lo}, {7, 7, c.hi}}}};
    const auto g = s.bytes();
    const std::vector<float> z = crossings(*g, 2, 4, 4, 0);
    ASSERT_EQ(z.size(), 2u) << c.lo;
    EXPECT_NEAR(z[0], c.lo, 0.5f) << c.lo;
    EXPECT_NEAR(z[1], c.hi, 0.5f) << c.lo;
    EXPECT_NEAR((z[0] + z[1]) / 2, (c.lo + c.hi) / 2, 0.05f) << c.lo;
    // Across x the plate's edges lie half-way between its voxels and the
    // empty ones beside them, at its block's faces.
    const int layer = int(std::floor((c.lo + c.hi) / 2));
    const std::vector<float> x = crossings(*g, 0, 0, 4, layer);
    ASSERT_EQ(x.size(), 2u) << c.lo;
    EXPECT_NEAR(x[0], 1.0f, 0.01f) << c.lo;
    EXPECT_NEAR(x[1], 7.0f, 0.01f) << c.lo;
  }
}

TEST(SolidVoxelBytes, AGapWithoutAVoxelCentreClosesAndOneWithACentreStays)
{
  // Two blocks 0.4 voxel apart (no centre between them), and two 0.4 apart
  // about a centre.
  const Solid closed{{16, 4, 4}, {{{1, 0, 0}, {7.1f, 4, 4}}, {{7.3f, 0, 0}, {14, 4, 4}}}};
  std::vector<float> x = crossings(*closed.bytes(), 0, 0, 2, 2);
  ASSERT_EQ(x.size(), 2u);
  EXPECT_NEAR(x[0], 1.0f, 0.01f);
  EXPECT_NEAR(x[1], 14.0f, 0.01f);

  const Solid open{{16, 4, 4}, {{{1, 0, 0}, {7.3f, 4, 4}}, {{7.7f, 0, 0}, {14, 4, 4}}}};
  const auto g = open.bytes();
  x = crossings(*g, 0, 0, 2, 2);
  ASSERT_EQ(x.size(), 4u);
  EXPECT_NEAR(x[1], 7.3f, 0.01f);
  EXPECT_NEAR(x[2], 7.7f, 0.01f);
  EXPECT_GT(g->at(7, 2, 2), 127);
}

TEST(SolidVoxelBytes, SolidsTouchingInsideTheGridAreOneAndLinesOutsideItAreEmpty)
{
  // Two blocks meeting on voxel 6's centre (x = 6.5), then a hair's breadth
  // apart there (as the resolve leaves solids that meet), the second beyond
  // the grid's end: one solid to the grid's last voxel, whose byte is solid.
  for (const float start : {6.5f, 6.50001f}) {
    const Solid s{{8, 4, 4}, {{{1.2f, 0, 0}, {6.5f, 4, 4}}, {{start, 0, 0}, {20, 4, 4}}}};
    const auto g = s.bytes();
    const std::vector<float> x = crossings(*g, 0, 0, 2, 2);
    ASSERT_EQ(x.size(), 1u) << start;
    EXPECT_NEAR(x[0], 1.2f, 0.01f) << start;
    EXPECT_LT(g->at(6, 2, 2), 128) << start;
    EXPECT_LT(g->at(7, 2, 2), 128) << start;
  }
}

TEST(SolidVoxelBytes, EndsWithoutABoundAndBoxesWithoutExtentBecomeNoVoxelIndex)
{
  // Ends at infinity reach past the grid on both sides: every voxel of the
  // block's lines is solid and no face lies inside the grid.
  const float inf = std::numeric_limits<float>::infinity();
  const Solid endless{{8, 4, 4}, {{{-inf, 0, 0}, {inf, 4, 4}}}};
  const auto g = endless.bytes();
  EXPECT_TRUE(crossings(*g, 0, 0, 2, 2).empty());
  EXPECT_LT(g->at(0, 2, 2), 128);
  EXPECT_LT(g->at(7, 2, 2), 128);

  // An end that is not a number bounds nothing (the lines across do not meet
  // the block either): the grid stays empty.
  const Solid unbounded{{8, 4, 4}, {{{std::nanf(""), 0, 0}, {5, 4, 4}}}};
  const auto u = unbounded.bytes();
  EXPECT_EQ(u->countBelow(128), 0u);

  // A box flat along every axis holds no voxel centre an interval could
  // hold; one flat along x keeps what the lines of the other axes hold.
  const Solid block{{8, 4, 4}, {{{1, 0, 0}, {7, 4, 4}}}};
  Cadmo::Geometry::AAB<3, float> flat;
  flat.mins = v3f(3, 1, 1);
  flat.maxs = v3f(3, 1, 1);
  EXPECT_EQ(block.bytes(&flat)->countBelow(128), 0u);
  flat.maxs = v3f(3, 4, 4);
  flat.mins = v3f(3, 0, 0);
  const auto alongX = block.bytes(&flat);
  EXPECT_LT(alongX->at(4, 2, 2), 128);
}
