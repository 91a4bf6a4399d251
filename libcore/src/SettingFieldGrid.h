// SettingFieldGrid: the painted 3D field of a field-driven setting: xsize x
// ysize x zsize voxels of four bytes, x fastest, then y, then z; only the first
// byte (0 to 255) carries the field value. No voxels means no field.
#pragma once

#include <cstdint>
#include <vector>

#include "Cadmo/Math/Tuple.h"

struct SettingFieldGrid
{
  uint32_t xsize = 0;
  uint32_t ysize = 0;
  uint32_t zsize = 0;
  std::vector<Cadmo::Math::v4b> voxels;

  size_t numVoxels() const { return voxels.size(); }
  // No voxels, or voxels that do not fill the sizes (never sampled then).
  bool empty() const { return voxels.empty() || voxels.size() != size_t(xsize) * ysize * zsize; }

  // Sizes the grid to x*y*z zeroed voxels.
  void allocate(uint32_t x, uint32_t y, uint32_t z);
  // Drops every voxel and the sizes.
  void clear();

  size_t index(uint32_t ix, uint32_t iy, uint32_t iz) const
  {
    return (size_t(iz) * ysize + iy) * xsize + ix;
  }
  Cadmo::Math::v4b &at(uint32_t ix, uint32_t iy, uint32_t iz) { return voxels[index(ix, iy, iz)]; }
  const Cadmo::Math::v4b &at(uint32_t ix, uint32_t iy, uint32_t iz) const { return voxels[index(ix, iy, iz)]; }

  // Trilinear sample of the first bytes at normalised coordinates (u, v, w) in
  // [0,1] over the grid (voxel i covers [i, i+1) in grid units; no half-voxel
  // shift). Points outside take the border voxels with extrapolated weights.
  // Result in 0..255 for points inside. The grid must not be empty.
  static float sampleTrilinear(const SettingFieldGrid &grid, float u, float v, float w);
};
