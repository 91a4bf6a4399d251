// A voxel ball for the ray-casting benchmarks: a 128^3 grid of 1 mm voxels,
// 0 inside a ball of radius 50 voxels about the grid's centre, 255 outside.
#pragma once

#include "CSGTree_volume.h"

inline CSGTree_volume::GridPtr voxelBall128()
{
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  grid->allocate(128, 128, 128);
  for (int z = 0; z < 128; ++z)
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) {
        const float dx = float(x) - 63.5f, dy = float(y) - 63.5f, dz = float(z) - 63.5f;
        grid->at(unsigned(x), unsigned(y), unsigned(z)) = dx * dx + dy * dy + dz * dz < 50.0f * 50.0f ? 0 : 255;
      }
  return grid;
}
