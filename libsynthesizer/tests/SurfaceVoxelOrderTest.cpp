// The order of the extractor's records: sorted, then one fixed permutation per
// record count (MT19937 seeded with 0).
#include "SurfaceVoxel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using Cadmo::Math::v4f;

namespace {

SurfaceVoxel record(float x, float y, float z, float nx = 0, float ny = 0, float nz = 1)
{
  return SurfaceVoxel{v4f(x, y, z, 1), v4f(nx, ny, nz, 0)};
}

bool same(const SurfaceVoxel &a, const SurfaceVoxel &b)
{
  for (int k = 0; k < 4; ++k)
    if (a.position[k] != b.position[k] || a.normal[k] != b.normal[k])
      return false;
  return true;
}

// Six records s0 < s1 < ... < s5 in the sort order.
std::vector<SurfaceVoxel> sixSorted()
{
  return {record(0.1f, 0.5f, 0.5f), record(0.1f, 0.7f, 0.2f), record(0.3f, 0.1f, 0.1f),
          record(0.3f, 0.1f, 0.3f), record(0.5f, 0.1f, 0.1f, 0, 0, -1), record(0.5f, 0.1f, 0.1f, 0, 0, 1)};
}

} // namespace

TEST(SurfaceVoxelOrder, SixRecordsComeOutInTheFixedPermutationWhateverTheirInputOrder)
{
  const std::vector<SurfaceVoxel> sorted = sixSorted();
  for (size_t i = 1; i < sorted.size(); ++i)
    ASSERT_FALSE(same(sorted[i - 1], sorted[i]));
  const int expected[6] = {4, 5, 1, 0, 2, 3};
  std::mt19937 scramble(7);
  for (int call = 0; call < 4; ++call) {
    std::vector<SurfaceVoxel> voxels = sorted;
    std::shuffle(voxels.begin(), voxels.end(), scramble);
    orderSurfaceVoxels(voxels);
    ASSERT_EQ(voxels.size(), 6u);
    for (int i = 0; i < 6; ++i)
      EXPECT_TRUE(same(voxels[i], sorted[expected[i]])) << "call " << call << " position " << i;
  }
}

TEST(SurfaceVoxelOrder, SortsByPositionComponentsThenByNormal)
{
  // Equal positions fall back on the normal; w takes part after z.
  std::vector<SurfaceVoxel> voxels = {record(0.5f, 0.5f, 0.5f, 0, 0, 1), record(0.5f, 0.5f, 0.5f, 0, 0, -1)};
  std::vector<SurfaceVoxel> two = voxels;
  orderSurfaceVoxels(two);
  // Two records: i = 1 draws j in {0, 1}; the permutation is fixed, so both
  // input orders give the same output.
  std::swap(voxels[0], voxels[1]);
  std::vector<SurfaceVoxel> swapped = voxels;
  orderSurfaceVoxels(swapped);
  EXPECT_TRUE(same(two[0], swapped[0]) && same(two[1], swapped[1]));

  SurfaceVoxel wLow = record(0.5f, 0.5f, 0.5f);
  SurfaceVoxel wHigh = wLow;
  wHigh.position[3] = 2.0f;
  wHigh.normal[2] = -1.0f; // the normal would order it first: w decides before
  std::vector<SurfaceVoxel> byW = {wHigh, wLow};
  std::vector<SurfaceVoxel> byWSwapped = {wLow, wHigh};
  orderSurfaceVoxels(byW);
  orderSurfaceVoxels(byWSwapped);
  EXPECT_TRUE(same(byW[0], byWSwapped[0]) && same(byW[1], byWSwapped[1]));
}

TEST(SurfaceVoxelOrder, EmptyAndSingleListsStayAsTheyAre)
{
  std::vector<SurfaceVoxel> none;
  orderSurfaceVoxels(none);
  EXPECT_TRUE(none.empty());
  std::vector<SurfaceVoxel> one = {record(0.5f, 0.5f, 0.5f)};
  orderSurfaceVoxels(one);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(same(one[0], record(0.5f, 0.5f, 0.5f)));
}

TEST(SurfaceVoxelOrder, TheShuffleIsTheRejectionSampledSwapLoop)
{
  // The permutation of 0 ... n-1 written out with the generator, for a larger n.
  const int n = 1000;
  std::vector<SurfaceVoxel> voxels;
  for (int i = 0; i < n; ++i)
    voxels.push_back(record(float(i), 0, 0));
  std::vector<int> perm(n);
  for (int i = 0; i < n; ++i)
    perm[i] = i;
  std::mt19937 g(0);
  const uint64_t M = 0xFFFFFFFFull;
  for (uint64_t i = 1; i < uint64_t(n); ++i) {
    uint64_t r;
    do {
      r = g();
    } while (!(r / (i + 1) < M / (i + 1) || M % (i + 1) == i));
    std::swap(perm[i], perm[r % (i + 1)]);
  }
  std::reverse(voxels.begin(), voxels.end());
  orderSurfaceVoxels(voxels);
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(voxels[i].position[0], float(perm[i])) << i;
}
