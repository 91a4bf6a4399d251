// VoxelHierarchy: the voxels of one synthesis run on every level, from the
// surface voxels of the finest level L down to the single root voxel of level
// 0, with what the optimizer needs of them: the range of each level, the runs
// of voxels of one colour class (optimised together), parents, children and the
// neighbours within a cube of cells around each voxel. Coordinates are cells of
// the level's grid of R = 2^level cells a side; ids are x + R * (y + R * z).
// Built on the CPU, free of GL.
#pragma once

#include "SynthesisRecords.h"

#include "Cadmo/Math/Tuple.h"

#include <cstdint>
#include <random>
#include <vector>

namespace Synthesis {

// A run of voxels in the voxel list: first index and number of voxels.
struct VoxelRange
{
  int32_t offset;
  int32_t count;
};
inline bool operator==(const VoxelRange &a, const VoxelRange &b) { return a.offset == b.offset && a.count == b.count; }

// One voxel of the hierarchy: its index in the voxel list, its parent's (-1 for
// the root), its children and its neighbours (indices in the voxel list).
struct VoxelNode
{
  int32_t index = 0;
  int32_t parent = -1;
  std::vector<int32_t> children;
  std::vector<int32_t> neighbors;
};

struct VoxelHierarchy
{
  // Level L first, then L - 1, ..., down to the root.
  std::vector<Voxel2> voxels;
  // Per level 0 ... L.
  std::vector<VoxelRange> levelRanges;
  // Per level 0 ... L: the runs of one colour class, in increasing class order.
  std::vector<std::vector<VoxelRange>> subPasses;
  // Per voxel.
  std::vector<VoxelNode> nodes;

  int finestLevel() const { return int(levelRanges.size()) - 1; }
  // The parent index of every voxel.
  std::vector<int32_t> parents() const;
  // The neighbour array of the GPU: count and start of voxel i at 2i and
  // 2i + 1, the lists after the 2N header elements, in voxel order.
  std::vector<int32_t> neighborArray() const;
  // Per voxel, the unit vector orthogonalVector(normal) with w = 0.
  std::vector<Cadmo::Math::v4f> orientations() const;
};

// Finest levels accepted (R^3 ids must fit 32-bit integers).
constexpr int e_MaxSynthesisLevel = 10;

// Cell coordinates of an id at R cells a side.
Cadmo::Math::v3i cellOfId(int32_t id, int R);
// Colour class (x mod K) + K ((y mod K) + K (z mod K)) of a cell.
int colorClass(const Cadmo::Math::v3i &cell, int K);
// Id of the parent (the cell / 2 at R / 2 cells a side) of a cell id at R cells.
int32_t parentId(int32_t id, int R);
// Offset of neighbour k (0 ... n^3 - 1) in a cube of n cells a side centred on
// the voxel: (k mod n - n/2, (k div n) mod n - n/2, k div n^2 - n/2).
Cadmo::Math::v3i neighborOffset(int k, int n);
// Some unit vector perpendicular to v: (0, -z, y) normalised unless y and z are
// both 0, else (-z, 0, x) normalised; (0, 0, 0) for the null vector.
Cadmo::Math::v3f orthogonalVector(const Cadmo::Math::v3f &v);
// A random unit normal from two 32-bit outputs r1, r2 of the generator:
// theta = pi (r1 >> 8) 2^-24, phi = 2 pi (r2 >> 8) 2^-24.
Cadmo::Math::v3f randomUnitNormal(std::mt19937 &generator);

// The hierarchy of 'finest' (the voxels of level 'level', unique ids below
// R^3) with neighbourhoods of n cells a side (odd, 5 in use); colour classes
// use K = n div 2 + 1 values per axis. Normals of parents are the normalised sums
// of their children's; a sum of length 1e-9 or less draws a random normal from
// MT19937 seeded with its default (5489). Fatal for a level outside 0 ...
// e_MaxSynthesisLevel, an empty list, or an id outside 0 ... R^3 - 1 or given
// twice.
VoxelHierarchy buildVoxelHierarchy(const std::vector<Voxel2> &finest, int level, int n);

} // namespace Synthesis
