// The engines read voxel i of a volume at i voxel sizes from its corner and
// take everything past its last voxel as empty. A grid of cells therefore
// gets one empty voxel before its first cell on every axis and is placed half
// a cell below the cells' box: voxel i + 1 lies on the centre of cell i, and
// the surface of a solid that fills its cells falls on the box's faces, half a
// cell inside the volume's box on every side.
#include "VoxelCells.h"

#include <algorithm>
#include <cstring>

using Cadmo::Math::v3f;

namespace VoxelCells {

CSGTree_volume::GridPtr paddedGrid(const int n[3])
{
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  unsigned char *data =
    grid->allocate(uint32_t(std::max(n[0], 0) + 1), uint32_t(std::max(n[1], 0) + 1), uint32_t(std::max(n[2], 0) + 1));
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
