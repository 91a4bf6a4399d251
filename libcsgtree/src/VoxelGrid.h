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

  unsigned char &at(uint32_t x, uint32_t y, uint32_t z) { return data[x + width * (y + height * z)]; }
  unsigned char at(uint32_t x, uint32_t y, uint32_t z) const { return data[x + width * (y + height * z)]; }

  unsigned char *data = nullptr;
  uint32_t size = 0;
  uint32_t allocatedSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
};
