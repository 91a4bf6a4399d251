#include "SurfaceVoxel.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>

namespace {

bool lessThan(const SurfaceVoxel &a, const SurfaceVoxel &b)
{
  for (int k = 0; k < 4; ++k) {
    if (a.position[k] != b.position[k])
      return a.position[k] < b.position[k];
  }
  for (int k = 0; k < 4; ++k) {
    if (a.normal[k] != b.normal[k])
      return a.normal[k] < b.normal[k];
  }
  return false;
}

} // namespace

void orderSurfaceVoxels(std::vector<SurfaceVoxel> &voxels)
{
  std::sort(voxels.begin(), voxels.end(), lessThan);
  // Record i swaps with a uniform j in 0 ... i; r is redrawn while it falls in
  // the incomplete last bucket of the 32-bit range.
  std::mt19937 generator(0);
  const uint64_t M = 0xFFFFFFFFull;
  for (uint64_t i = 1; i < voxels.size(); ++i) {
    const uint64_t n = i + 1;
    uint64_t r = generator();
    while (!(r / n < M / n || M % n == i)) {
      r = generator();
    }
    const uint64_t j = r % n;
    if (j != i) {
      std::swap(voxels[i], voxels[j]);
    }
  }
}
