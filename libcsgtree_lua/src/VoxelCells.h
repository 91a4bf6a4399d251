// Voxel volumes over cells: n cells per axis tile a box (scene units) and each
// voxel holds its cell's value, taken at the cell's centre.
#pragma once

#include "CSGTree_volume.h"

#include "Cadmo/Math/Matrix4x4.h"

namespace VoxelCells {

// A grid of n + 2 voxels per axis, every voxel empty (255): cell (x, y, z) is
// voxel (x + 1, y + 1, z + 1), between one empty voxel on each side of every
// axis.
CSGTree_volume::GridPtr paddedGrid(const int n[3]);
// The bytes of that grid: what a maker charges before it makes one.
uint64_t paddedBytes(const int n[3]);

// The same grid holding a copy of the n[0] x n[1] x n[2] cells given, x fastest.
CSGTree_volume::GridPtr paddedGrid(const int n[3], const unsigned char *cells);

// The same grid whose cells tile the box of n[0] x n[1] x n[2] samples that
// lie on the box's faces ((n - 1) intervals apart, one sample standing for
// the whole box on an axis where n is 1): each cell holds the samples'
// trilinear interpolation at its centre.
CSGTree_volume::GridPtr paddedGridOfSamples(const int n[3], const unsigned char *samples);

// The volume of a padded grid over the cells of box B, n per axis, placed by
// 'frame' after the box: its solid lies in B, as the cells say.
CSGTree::Holder volumeOverBox(const CSGTree::Box &B, const int n[3], const Cadmo::Math::v3f &voxelSize,
                              const CSGTree_volume::GridPtr &grid,
                              const Cadmo::Math::m4x4f &frame = Cadmo::Math::m4x4f::identity());

} // namespace VoxelCells
