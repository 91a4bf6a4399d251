// The engines read voxel i of a volume at i voxel sizes from its corner and
// take everything past its last voxel as empty. A grid of cells therefore
// gets one empty voxel before its first cell on every axis and is placed half
// a cell below the cells' box: voxel i + 1 lies on the centre of cell i, and
// the surface of a solid that fills its cells falls on the box's faces. One
// empty voxel follows the last cell too, so that an edit that spreads the
// solid (smoothing) finds as much room on both sides.
#include "VoxelCells.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using Cadmo::Math::v3f;

namespace VoxelCells {

uint64_t paddedBytes(const int n[3])
{
  return uint64_t(std::max(n[0], 0) + 2) * uint64_t(std::max(n[1], 0) + 2) * uint64_t(std::max(n[2], 0) + 2);
}

CSGTree_volume::GridPtr paddedGrid(const int n[3])
{
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  unsigned char *data =
    grid->allocate(uint32_t(std::max(n[0], 0) + 2), uint32_t(std::max(n[1], 0) + 2), uint32_t(std::max(n[2], 0) + 2));
  std::fill_n(data, grid->size, (unsigned char)255);
  return grid;
}

CSGTree_volume::GridPtr paddedGrid(const int n[3], const unsigned char *cells)
{
  CSGTree_volume::GridPtr grid = paddedGrid(n);
  const size_t row = size_t(std::max(n[0], 0));
  for (int z = 0; z < n[2]; ++z) {
    for (int y = 0; y < n[1]; ++y) {
      std::memcpy(&grid->at(1, uint32_t(y + 1), uint32_t(z + 1)), cells + row * (size_t(y) + size_t(n[1]) * z), row);
    }
  }
  return grid;
}

CSGTree_volume::GridPtr paddedGridOfSamples(const int n[3], const unsigned char *samples)
{
  CSGTree_volume::GridPtr grid = paddedGrid(n);
  // Per axis and cell: the sample below the cell's centre and the weight of
  // the one above.
  std::vector<int> below[3];
  std::vector<float> weight[3];
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < n[k]; ++i) {
      const float t = n[k] > 1 ? (float(i) + 0.5f) * float(n[k] - 1) / float(n[k]) : 0.0f;
      const int j = std::min(int(t), std::max(n[k] - 2, 0));
      below[k].push_back(j);
      weight[k].push_back(n[k] > 1 ? t - float(j) : 0.0f);
    }
  }
  const auto sample = [&](int x, int y, int z) {
    return float(samples[size_t(x) + size_t(n[0]) * (size_t(y) + size_t(n[1]) * size_t(z))]);
  };
  const auto next = [&](int k, int j) { return std::min(j + 1, n[k] - 1); };
  for (int z = 0; z < n[2]; ++z) {
    const int z0 = below[2][z], z1 = next(2, z0);
    const float wz = weight[2][z];
    for (int y = 0; y < n[1]; ++y) {
      const int y0 = below[1][y], y1 = next(1, y0);
      const float wy = weight[1][y];
      for (int x = 0; x < n[0]; ++x) {
        const int x0 = below[0][x], x1 = next(0, x0);
        const float wx = weight[0][x];
        const auto row = [&](int yy, int zz) { return sample(x0, yy, zz) * (1 - wx) + sample(x1, yy, zz) * wx; };
        const float plane0 = row(y0, z0) * (1 - wy) + row(y1, z0) * wy;
        const float plane1 = row(y0, z1) * (1 - wy) + row(y1, z1) * wy;
        const float value = plane0 * (1 - wz) + plane1 * wz;
        grid->at(uint32_t(x + 1), uint32_t(y + 1), uint32_t(z + 1)) =
          (unsigned char)std::clamp(std::lround(value), 0L, 255L);
      }
    }
  }
  return grid;
}

CSGTree::Holder volumeOverBox(const CSGTree::Box &B, const int n[3], const v3f &voxelSize,
                              const CSGTree_volume::GridPtr &grid, const Cadmo::Math::m4x4f &frame)
{
  auto *volume = new CSGTree_volume(voxelSize, 0.5f, grid);
  CSGTree::Holder holder(volume);
  if (n[0] <= 0 || n[1] <= 0 || n[2] <= 0) {
    // No cell: the volume holds nothing wherever it is put.
    volume->setTransform(frame * Cadmo::Math::translationMatrix(B.mins));
    return holder;
  }
  v3f corner, scale;
  for (int k = 0; k < 3; ++k) {
    const float pitch = (B.maxs[k] - B.mins[k]) / float(n[k]);
    corner[k] = B.mins[k] - 0.5f * pitch;
    scale[k] = pitch / voxelSize[k];
  }
  volume->setTransform(frame * Cadmo::Math::translationMatrix(corner) * Cadmo::Math::scaleMatrix(scale));
  return holder;
}

} // namespace VoxelCells
