/*
 * Exercises a voxel bit grid that is stored as bricks of 32 voxels per side. A brick is undecided,
 * uniform 0, uniform 1, or split into a bit array of its own, and the expectations pin down which
 * set calls move it from one state to the next. A table of build and check pairs runs against
 * fresh grids; separate tests cover alignment, run fills and memory. The number of bit arrays is
 * the main evidence of a brick's state, since get reads 0 for undecided and uniform-0 bricks
 * alike.
 */
#include "SolidGrid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

using Cadmo::Math::v3i;

namespace {

// Number of set bits in a bit array.
int ones(const SolidGrid::BitArray &bits)
{
  int n = 0;
  for (uint32_t word : bits.words) {
    n += __builtin_popcount(word);
  }
  return n;
}

// build receives a grid that has not been allocated, so it must call allocate before any set.
// check sees the grid as const and can only read it.
struct GridCase
{
  std::string name;
  std::function<void(SolidGrid &)> build;
  std::function<void(const SolidGrid &)> check;
};

} // namespace

TEST(SolidGrid, Cases)
{
  const GridCase cases[] = {
      {"allocated with 0 reads 0 and holds no bit array",
       [](SolidGrid &g) { g.allocate(64, 64, 64, 0); },
       [](const SolidGrid &g) {
         // The samples are spread over several bricks: i = 0 reads (0, 63, 0) in brick (0, 1, 0),
         // and i = 35 reads (35, 28, 47) in brick (1, 0, 1).
         for (int i = 0; i < 64; i += 7) {
           EXPECT_EQ(g.get(i, 63 - i, (i * 5) % 64), 0);
         }
         EXPECT_EQ(g.get(63, 63, 63), 0);
         EXPECT_EQ(g.numBitArrays(), 0u);
         EXPECT_EQ(g.bricks(), v3i(2, 2, 2));
       }},
      {"allocated without a value reads 0",
       [](SolidGrid &g) { g.allocate(64, 40, 70); },
       [](const SolidGrid &g) {
         EXPECT_EQ(g.get(0, 0, 0), 0);
         EXPECT_EQ(g.get(63, 39, 69), 0);
         EXPECT_EQ(g.get(33, 20, 40), 0);
         EXPECT_EQ(g.numBitArrays(), 0u);
         // The resolution stays as requested and is not rounded up to whole bricks, although 40
         // and 70 are not multiples of 32.
         EXPECT_EQ(g.resolution(), v3i(64, 40, 70));
       }},
      {"one voxel set in a uniform-0 brick makes one bit array",
       [](SolidGrid &g) {
         g.allocate(64, 64, 64, 0);
         g.set(1, 2, 3, 1);
       },
       [](const SolidGrid &g) {
         ASSERT_EQ(g.numBitArrays(), 1u);
         EXPECT_EQ(g.bitArrayOrigin(0), v3i(0, 0, 0));
         EXPECT_EQ(ones(g.bitArray(0)), 1); // the other 32,767 bits are 0
         EXPECT_EQ(g.get(1, 2, 3), 1);
         EXPECT_EQ(g.get(1, 2, 4), 0);
         EXPECT_EQ(g.get(2, 2, 3), 0);
         EXPECT_EQ(g.bitArrayOf(1, 2, 3), &g.bitArray(0));
         EXPECT_EQ(g.bitArrayOf(40, 2, 3), nullptr);
       }},
      {"the bit array of a split brick records the brick's corner",
       [](SolidGrid &g) {
         g.allocate(100, 100, 100, 0);
         g.set(70, 33, 95, 1);
       },
       [](const SolidGrid &g) {
         ASSERT_EQ(g.numBitArrays(), 1u);
         // The corner is in voxels, not in brick indices: 70, 33 and 95 fall in brick (2, 1, 2),
         // and times 32 that is (64, 32, 64).
         EXPECT_EQ(g.bitArrayOrigin(0), v3i(64, 32, 64));
         EXPECT_EQ(g.get(70, 33, 95), 1);
       }},
      {"setting 1 in a uniform-1 brick allocates nothing",
       [](SolidGrid &g) {
         g.allocate(64, 64, 64, 1);
         g.set(5, 6, 7, 1);
       },
       [](const SolidGrid &g) {
         EXPECT_EQ(g.numBitArrays(), 0u);
         EXPECT_EQ(g.get(5, 6, 7), 1);
         // This voxel lies in brick (1, 0, 0), which the set did not touch.
         EXPECT_EQ(g.get(60, 0, 31), 1);
       }},
      {"setting 0 in a uniform-1 brick splits it into ones but one",
       [](SolidGrid &g) {
         g.allocate(32, 32, 32, 1);
         g.set(5, 6, 7, 0);
       },
       [](const SolidGrid &g) {
         ASSERT_EQ(g.numBitArrays(), 1u);
         // The split has to carry the old uniform value over to 32,768 bits before it clears the
         // one voxel, which leaves 32,767 ones.
         EXPECT_EQ(ones(g.bitArray(0)), 32 * 32 * 32 - 1);
         EXPECT_EQ(g.get(5, 6, 7), 0);
         EXPECT_EQ(g.get(5, 6, 8), 1);
       }},
      {"the first set of an unset brick makes the whole brick that value",
       [](SolidGrid &g) {
         g.allocate(64, 64, 64);
         g.set(40, 1, 2, 1);
       },
       [](const SolidGrid &g) {
         EXPECT_EQ(g.numBitArrays(), 0u);
         EXPECT_EQ(g.get(40, 1, 2), 1);
         EXPECT_EQ(g.get(63, 31, 31), 1); // same brick
         EXPECT_EQ(g.get(32, 0, 0), 1);
         EXPECT_EQ(g.get(31, 0, 0), 0); // neighbouring brick, never set
       }},
      {"a disagreeing set after the first splits the brick",
       [](SolidGrid &g) {
         g.allocate(64, 64, 64);
         g.set(40, 1, 2, 1);
         // Voxel 41 is in the same brick as voxel 40 (x from 32 to 63). The first set made that
         // brick uniform 1, so a 0 no longer fits without a bit array.
         g.set(41, 1, 2, 0);
       },
       [](const SolidGrid &g) {
         ASSERT_EQ(g.numBitArrays(), 1u);
         EXPECT_EQ(g.bitArrayOrigin(0), v3i(32, 0, 0));
         EXPECT_EQ(ones(g.bitArray(0)), 32 * 32 * 32 - 1);
         EXPECT_EQ(g.get(40, 1, 2), 1);
         EXPECT_EQ(g.get(41, 1, 2), 0);
       }},
      {"33 voxels make 2 bricks along that axis",
       [](SolidGrid &g) { g.allocate(33, 32, 1, 0); },
       [](const SolidGrid &g) { EXPECT_EQ(g.bricks(), v3i(2, 1, 1)); }},
      {"(x, y, z) and (x, y, z + 1) share one word",
       [](SolidGrid &g) {
         g.allocate(32, 32, 32, 0);
         g.set(3, 4, 10, 1);
         g.set(3, 4, 11, 1);
       },
       [](const SolidGrid &g) {
         ASSERT_EQ(g.numBitArrays(), 1u);
         const uint32_t word = g.bitArray(0).words[SolidGrid::wordIndex(3, 4)];
         // wordIndex takes x and y alone, and z picks the bit inside the word, so z = 10 and z =
         // 11 give 1024 + 2048 = 3072.
         EXPECT_EQ(word, (1u << 10) | (1u << 11));
         EXPECT_EQ(ones(g.bitArray(0)), 2);
       }},
      {"a bit array is never merged back into a uniform brick",
       [](SolidGrid &g) {
         g.allocate(32, 32, 32, 0);
         g.set(0, 0, 0, 1);
         // This clears the one set bit. The array then holds zeros throughout but stays allocated,
         // so the count of bit arrays does not show how many bricks are really mixed.
         g.set(0, 0, 0, 0);
       },
       [](const SolidGrid &g) {
         ASSERT_EQ(g.numBitArrays(), 1u);
         EXPECT_EQ(ones(g.bitArray(0)), 0);
         EXPECT_EQ(g.get(0, 0, 0), 0);
       }},
  };
  for (const GridCase &c : cases) {
    SCOPED_TRACE(c.name);
    SolidGrid grid;
    c.build(grid);
    c.check(grid);
  }
}

TEST(SolidGrid, BitArraysAreAlignedTo32Bytes)
{
  SolidGrid grid;
  grid.allocate(96, 32, 32, 0);
  for (int b = 0; b < 3; ++b) {
    // Each set hits the first voxel of another brick and splits it. Arrays are numbered in the
    // order of the splits, which is why array i has its corner at x = i * 32 below.
    grid.set(b * 32, 0, 0, 1);
  }
  ASSERT_EQ(grid.numBitArrays(), 3u);
  for (size_t i = 0; i < grid.numBitArrays(); ++i) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&grid.bitArray(i)) % 32, 0u);
    EXPECT_EQ(grid.bitArrayOrigin(i), v3i(int(i) * 32, 0, 0));
  }
}

// fillRun along each axis: the values it leaves match plain sets, uniform
// bricks of the run's value are skipped without a bit array, and the
// position after the run is returned.
TEST(SolidGrid, FillRunMatchesPlainSetsAndSkipsUniformBricks)
{
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    v3i step(0, 0, 0);
    step[axis] = 1;
    SolidGrid grid;
    grid.allocate(100, 100, 100, 0);
    v3i start(0, 0, 0);
    start[axis] = 5;
    v3i end = grid.fillRun(start, step, 90, 1);
    v3i expected = start;
    // The run writes 90 voxels, 5 to 94, and returns the first position it did not write: 5 + 90 =
    // 95.
    expected[axis] = 95;
    EXPECT_EQ(end, expected);
    for (int i = 0; i < 100; ++i) {
      v3i p(0, 0, 0);
      p[axis] = i;
      // The run covers bricks 0 and 2 in part (5 to 31 and 64 to 94) and crosses brick 1
      // completely, so both the partial and the full case are read back.
      EXPECT_EQ(grid.get(p[0], p[1], p[2]), (i >= 5 && i < 95) ? 1 : 0) << i;
    }
    // On an undecided grid the run decides whole bricks, with no bit array.
    SolidGrid fresh;
    fresh.allocate(128, 128, 128);
    end = fresh.fillRun(v3i(0, 0, 0), step, 128, 1);
    EXPECT_EQ(end, v3i(step[0] * 128, step[1] * 128, step[2] * 128));
    EXPECT_EQ(fresh.numBitArrays(), 0u);
    // Steps of 7 up to 126 land in each of the four bricks along the axis.
    for (int i = 0; i < 128; i += 7) {
      v3i p(0, 0, 0);
      p[axis] = i;
      EXPECT_EQ(fresh.get(p[0], p[1], p[2]), 1);
    }
  }
}

TEST(SolidGrid, MemoryCountsTablesAndBitArrays)
{
  SolidGrid grid;
  // The 33 voxels along z need a second brick, as 32 would fit in one.
  grid.allocate(64, 64, 33, 0);
  // 2 x 2 x 2 bricks of 6 bytes.
  EXPECT_EQ(grid.memoryBytes(), 48u);
  grid.set(1, 1, 1, 1);
  // The brick table keeps its size when a brick splits. The growth is one bit array plus the
  // corner recorded for it.
  EXPECT_EQ(grid.memoryBytes(), 48u + sizeof(SolidGrid::BitArray) + sizeof(v3i));
}
