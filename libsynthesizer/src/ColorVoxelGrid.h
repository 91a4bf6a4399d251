// ColorVoxelGrid: a 3D grid of colour voxels, three bytes (R, G, B) each, x
// fastest, then y, then z (voxel (x, y, z) at x + width * (y + height * z)),
// as the synthesis writes its colour result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ColorVoxelGrid
{
public:
  ColorVoxelGrid() = default;
  ColorVoxelGrid(const ColorVoxelGrid &) = delete;
  ColorVoxelGrid &operator=(const ColorVoxelGrid &) = delete;

  // Stores the dimensions and replaces the voxels by width * height * depth
  // black ones; Fatal when they do not fit one grid.
  void allocate(uint32_t width, uint32_t height, uint32_t depth);

  // The three bytes of voxel (x, y, z), unchecked.
  unsigned char *at(uint32_t x, uint32_t y, uint32_t z) { return &data[3 * (x + size_t(width) * (y + size_t(height) * z))]; }
  const unsigned char *at(uint32_t x, uint32_t y, uint32_t z) const
  {
    return &data[3 * (x + size_t(width) * (y + size_t(height) * z))];
  }

  // 3 bytes per voxel.
  std::vector<unsigned char> data;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
};
