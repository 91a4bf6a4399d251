// VoxelGrid: a 3D grid of byte voxels, x fastest, then y, then z (voxel (x, y, z)
// at x + width * (y + height * z)). A voxel is inside a volume's solid when its
// byte is below the volume's threshold * 255 (0 fully inside, 255 outside).
#pragma once

#include <cstdint>

class VoxelGrid
{
public:
  VoxelGrid() = default;
  ~VoxelGrid();
  VoxelGrid(const VoxelGrid &) = delete;
  VoxelGrid &operator=(const VoxelGrid &) = delete;

  // Stores the dimensions, frees the old voxels and allocates width * height *
  // depth bytes, left uninitialised; returns the data (null when empty).
  unsigned char *allocate(uint32_t width, uint32_t height, uint32_t depth);

  // Voxels whose byte is below 'threshold' (a byte).
  uint64_t countBelow(unsigned char threshold) const;
  // Box filter of width n (> 0) along x, then y, then z: voxel l of a line
  // becomes 255 - floor(S / n), S the sum of (255 - byte) over l + n/2 - n + 1
  // to l + n/2; voxels outside the grid count as 255. Running sums: the cost
  // does not depend on n. Uses one extra grid.
  void smooth(int n);

  unsigned char &at(uint32_t x, uint32_t y, uint32_t z) { return data[x + width * (y + height * z)]; }
  unsigned char at(uint32_t x, uint32_t y, uint32_t z) const { return data[x + width * (y + height * z)]; }

  unsigned char *data = nullptr;
  uint32_t size = 0;
  uint32_t allocatedSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
};
