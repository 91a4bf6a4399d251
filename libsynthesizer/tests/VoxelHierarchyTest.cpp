// The voxel hierarchy of the optimizer, built on the CPU: levels, ids, ranges,
// parents, colour-class runs, neighbour lists, normals of parents and the
// refusals.
#include "VoxelHierarchy.h"

#include "Cadmo/Errors/Fatal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Synthesis;
using Cadmo::Math::v3f;
using Cadmo::Math::v3i;

namespace {

// Builds the id as x + R * (y + R * z) without checking that the cell lies inside the grid; the
// normal is stored as given.
Voxel2 voxel(int x, int y, int z, int R, v3f n = v3f(0, 0, 1))
{
  return Voxel2{{n[0], n[1], n[2]}, x + R * (y + R * z)};
}

// Returns the message of the refusal, or "no error" when the build succeeds, so a missing refusal
// shows up as a failed comparison.
std::string fatalOf(const std::vector<Voxel2> &voxels, int level)
{
  try {
    buildVoxelHierarchy(voxels, level, 5);
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "no error";
}

// All R^3 voxels of a level, normal (0, 0, 1).
std::vector<Voxel2> fullLevel(int R)
{
  // x runs fastest, so the voxel at index i has id i. The hierarchy reorders them by colour class,
  // so this holds for the input only.
  std::vector<Voxel2> v;
  for (int z = 0; z < R; ++z)
    for (int y = 0; y < R; ++y)
      for (int x = 0; x < R; ++x)
        v.push_back(voxel(x, y, z, R));
  return v;
}

// Searches within one level's range, since the same id can occur on several levels (the root and a
// corner voxel both have id 0). Returns -1 if the level lacks the id.
int indexOfId(const VoxelHierarchy &h, int level, int id)
{
  const VoxelRange r = h.levelRanges[level];
  for (int i = r.offset; i < r.offset + r.count; ++i)
    if (h.voxels[i].id == id)
      return i;
  return -1;
}

} // namespace

TEST(VoxelHierarchyRules, IdsParentsClassesAndNeighbourOffsets)
{
  // Cell (5, 2, 7) halves to (2, 1, 3), id 2 + 4 * (1 + 4 * 3) = 54, then to (1, 0, 1), id 5, then
  // to the root.
  EXPECT_EQ(parentId(469, 8), 54);
  EXPECT_EQ(parentId(54, 4), 5);
  EXPECT_EQ(parentId(5, 2), 0);
  EXPECT_EQ(cellOfId(469, 8), v3i(5, 2, 7));
  EXPECT_EQ(colorClass(v3i(0, 0, 0), 3), 0);
  EXPECT_EQ(colorClass(v3i(3, 3, 3), 3), 0);
  EXPECT_EQ(colorClass(v3i(1, 2, 0), 3), 1 + 3 * 2);
  // (5, 4, 2) mod 3 is (2, 1, 2), which gives class 23.
  EXPECT_EQ(colorClass(v3i(5, 4, 2), 3), 2 + 3 * (1 + 3 * 2));
  EXPECT_EQ(neighborOffset(0, 5), v3i(-2, -2, -2));
  // 62 = 2 + 5 * (2 + 5 * 2) is the middle of the 125 offsets, the voxel itself.
  EXPECT_EQ(neighborOffset(62, 5), v3i(0, 0, 0));
  EXPECT_EQ(neighborOffset(124, 5), v3i(2, 2, 2));
  EXPECT_EQ(neighborOffset(7, 5), v3i(0, -1, -2));
  EXPECT_EQ(orthogonalVector(v3f(0, 0, 1)), v3f(0, -1, 0));
  // With y and z both 0 the first formula would give a null vector, so (-z, 0, x) is used instead.
  EXPECT_EQ(orthogonalVector(v3f(2, 0, 0)), v3f(0, 0, 1));
  EXPECT_EQ(orthogonalVector(v3f(0, 0, 0)), v3f(0, 0, 0));
}

TEST(VoxelHierarchy, OneVoxelGivesOneVoxelPerLevel)
{
  const VoxelHierarchy h = buildVoxelHierarchy({voxel(5, 2, 7, 8)}, 3, 5);
  ASSERT_EQ(h.voxels.size(), 4u);
  const int ids[4] = {469, 54, 5, 0};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(h.voxels[i].id, ids[i]) << i;
  ASSERT_EQ(h.levelRanges.size(), 4u);
  for (int level = 3; level >= 0; --level) {
    // Level 3 is stored first, so with one voxel per level, level l sits at index 3 - l.
    EXPECT_EQ(h.levelRanges[level], (VoxelRange{3 - level, 1})) << level;
    ASSERT_EQ(h.subPasses[level].size(), 1u) << level;
    EXPECT_EQ(h.subPasses[level][0], (VoxelRange{3 - level, 1})) << level;
  }
  EXPECT_EQ(h.parents(), (std::vector<int32_t>{1, 2, 3, -1}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(h.nodes[i].neighbors.empty()) << i;
    EXPECT_EQ(h.nodes[i].children, i == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{i - 1}) << i;
    EXPECT_EQ(h.voxels[i].normal[2], 1.0f) << i;
  }
  // Four voxels take 8 header elements. Every list is empty, so each count is 0 and each start is
  // 8, the end of the array.
  EXPECT_EQ(h.neighborArray(), (std::vector<int32_t>{0, 8, 0, 8, 0, 8, 0, 8}));
  // The orientation of normal (0, 0, 1).
  EXPECT_EQ(h.orientations()[0], v4f(0, -1, 0, 0));
}

TEST(VoxelHierarchy, CancellingNormalsGiveTheSameRandomNormalOnEveryRun)
{
  // Both voxels share the root as parent and their normals add up to zero, which forces the random
  // draw. Building twice shows that each build starts from a freshly seeded generator.
  const std::vector<Voxel2> two = {voxel(0, 0, 0, 2, v3f(0, 0, 1)), voxel(1, 0, 0, 2, v3f(0, 0, -1))};
  for (int run = 0; run < 2; ++run) {
    const VoxelHierarchy h = buildVoxelHierarchy(two, 1, 5);
    ASSERT_EQ(h.voxels.size(), 3u);
    const Voxel2 &root = h.voxels[h.levelRanges[0].offset];
    EXPECT_EQ(root.id, 0);
    EXPECT_NEAR(root.normal[0], 0.362318f, 1e-5f);
    EXPECT_NEAR(root.normal[1], 0.413460f, 1e-5f);
    EXPECT_NEAR(root.normal[2], -0.835330f, 1e-5f);
  }
  // A parent whose children agree gets their normalised sum.
  const VoxelHierarchy h =
    buildVoxelHierarchy({voxel(0, 0, 0, 2, v3f(1, 0, 0)), voxel(1, 1, 0, 2, v3f(0, 1, 0))}, 1, 5);
  // The two children take indices 0 and 1, so the root is at 2. Its normal is (1, 1, 0) divided by
  // the square root of 2.
  const Voxel2 &root = h.voxels[2];
  EXPECT_NEAR(root.normal[0], std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(root.normal[1], std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(root.normal[2], 0.0f);
}

TEST(VoxelHierarchy, AFullLevelListsItsNeighboursAndColourClasses)
{
  const VoxelHierarchy h = buildVoxelHierarchy(fullLevel(4), 2, 5);
  ASSERT_EQ(h.levelRanges.size(), 3u);
  EXPECT_EQ(h.levelRanges[2], (VoxelRange{0, 64}));
  EXPECT_EQ(h.levelRanges[1], (VoxelRange{64, 8}));
  EXPECT_EQ(h.levelRanges[0], (VoxelRange{72, 1}));

  // (2, 2, 2): the 63 others, in increasing k; (0, 0, 0): 26.
  const int centre = indexOfId(h, 2, 2 + 4 * (2 + 4 * 2));
  const std::vector<int32_t> &n = h.nodes[centre].neighbors;
  // The cube of 5 cells around (2, 2, 2) spans 0 ... 4 on each axis and is cut to 0 ... 3 by the
  // grid: 64 cells less the voxel itself. Around (0, 0, 0) only 0 ... 2 remain, 27 - 1 = 26.
  ASSERT_EQ(n.size(), 63u);
  std::vector<int> ks;
  for (int32_t j : n) {
    const v3i c = cellOfId(h.voxels[j].id, 4);
    // Recovers k from the cell: the offset is c - 2 and its digit in k is the offset + 2, so for
    // this centre the digit is c itself.
    ks.push_back((c[0] - 0) + 5 * ((c[1] - 0) + 5 * (c[2] - 0)));
  }
  for (size_t i = 1; i < ks.size(); ++i)
    EXPECT_LT(ks[i - 1], ks[i]) << i;
  EXPECT_EQ(h.nodes[indexOfId(h, 2, 0)].neighbors.size(), 26u);

  // 27 colour classes at level 2, class 0 = {0, 3}^3 first.
  ASSERT_EQ(h.subPasses[2].size(), 27u);
  EXPECT_EQ(h.subPasses[2][0], (VoxelRange{0, 8}));
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(colorClass(cellOfId(h.voxels[i].id, 4), 3), 0);
  int covered = 0;
  // Each run must start where the last one ended, so together they cover the level exactly once.
  // Cells of one class differ by multiples of 3 on each axis, beyond the reach of 2 cells, which
  // is why no run contains neighbours.
  for (const VoxelRange &r : h.subPasses[2]) {
    EXPECT_EQ(r.offset, covered);
    for (int i = r.offset; i < r.offset + r.count; ++i)
      EXPECT_EQ(colorClass(cellOfId(h.voxels[i].id, 4), 3), colorClass(cellOfId(h.voxels[r.offset].id, 4), 3));
    covered += r.count;
  }
  EXPECT_EQ(covered, 64);
  // No two voxels of one run are neighbours.
  for (const VoxelRange &r : h.subPasses[2])
    for (int i = r.offset; i < r.offset + r.count; ++i)
      for (int32_t j : h.nodes[i].neighbors)
        EXPECT_FALSE(j >= r.offset && j < r.offset + r.count);

  // Level 1: 8 voxels of normal (0, 0, 1), 8 children each.
  for (int i = 64; i < 72; ++i) {
    EXPECT_EQ(h.voxels[i].normal[2], 1.0f);
    EXPECT_EQ(h.nodes[i].children.size(), 8u);
    // Index 72 follows the 64 + 8 voxels of the finer levels: the root.
    EXPECT_EQ(h.nodes[i].parent, 72);
    for (int32_t c : h.nodes[i].children)
      EXPECT_EQ(parentId(h.voxels[c].id, 4), h.voxels[i].id);
  }

  // The GPU array: header, then the lists in voxel order.
  const std::vector<int32_t> a = h.neighborArray();
  EXPECT_EQ(a[2 * centre], 63);
  // The stored start counts from the beginning of the whole array, header included.
  EXPECT_EQ(std::vector<int32_t>(a.begin() + a[2 * centre + 1], a.begin() + a[2 * centre + 1] + 63), n);
  // Voxel 0's list comes right after the header of two elements for each of the 64 + 8 + 1 voxels.
  EXPECT_EQ(a[1], 2 * 73);
}

TEST(VoxelHierarchy, Refusals)
{
  EXPECT_EQ(fatalOf({}, 3), "[Optimizer] no voxels at level 3");
  EXPECT_EQ(fatalOf({voxel(0, 0, 0, 2)}, -1), "[Optimizer] level -1 outside 0 ... 10");
  // Id 0 is valid on any level, so only the level itself can cause these two refusals.
  EXPECT_EQ(fatalOf({voxel(0, 0, 0, 2)}, 11), "[Optimizer] level 11 outside 0 ... 10");
  // Level 1 has R = 2 and ids 0 ... 7, so 8 and -1 are the nearest ids outside on either side.
  EXPECT_EQ(fatalOf({Voxel2{{0, 0, 1}, 8}}, 1), "[Optimizer] voxel id 8 outside 0 ... 7 at level 1");
  EXPECT_EQ(fatalOf({Voxel2{{0, 0, 1}, -1}}, 1), "[Optimizer] voxel id -1 outside 0 ... 7 at level 1");
  EXPECT_EQ(fatalOf({voxel(1, 0, 0, 2), voxel(1, 0, 0, 2)}, 1), "[Optimizer] voxel id 1 given twice");
  // Level 0: the root alone.
  const VoxelHierarchy h = buildVoxelHierarchy({Voxel2{{0, 1, 0}, 0}}, 0, 5);
  // With the root as finest level there is nothing to derive: one voxel, one run and no parent.
  EXPECT_EQ(h.voxels.size(), 1u);
  EXPECT_EQ(h.subPasses[0][0], (VoxelRange{0, 1}));
  EXPECT_EQ(h.nodes[0].parent, -1);
}
