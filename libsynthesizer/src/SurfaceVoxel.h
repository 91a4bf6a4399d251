// SurfaceVoxel: one cell of a cubic grid that a mesh surface passes through, as
// the surface voxel extractor lists it (32 bytes, the GPU record): the cell
// centre in the unit cube ((x, y, z) + 0.5) / R with w = 1, and the unit
// surface normal of the fragment that claimed the cell with w = 0.
#pragma once

#include "Cadmo/Math/Tuple.h"

#include <vector>

struct SurfaceVoxel
{
  Cadmo::Math::v4f position;
  Cadmo::Math::v4f normal;
};
static_assert(sizeof(SurfaceVoxel) == 32, "a surface voxel is the 32-byte GPU record");

// The order in which the extractor returns its records, independent of the
// order in which the GPU listed them: sorted ascending (position x, y, z, w,
// then normal x, y, z, w), then shuffled by MT19937 seeded with 0, so that the
// same number of records always gets the same permutation.
void orderSurfaceVoxels(std::vector<SurfaceVoxel> &voxels);
