// The signed distance field of any CSG shape on a cubic voxel grid, one byte
// per voxel: the shape is drawn into the dexel buffer along the three axes,
// the lists give an inside/outside decision per voxel and exact surface
// points, and the GPU jump flooding finds the nearest surface point of every
// voxel. Lengths in millimetres; needs the OpenGL context and the distance
// field context (initDistanceFieldContext).
#pragma once

#include "CSGTree.h"
#include "VoxelGrid.h"

#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Array3D.h"

#include <array>
#include <cstdint>
#include <vector>

// Constructing one computes a field (the object keeps nothing):
//   voxelize_distance_field(mode, shape, brush, margin, grid, transform,
//                           voxSizeMM, resolution, scale);
struct voxelize_distance_field
{
  // Byte 0 set: the nearest point along z only; else byte 1 set: in x and y
  // only; both clear: in 3D.
  typedef std::array<uint8_t, 2> t_Mode;
  // Entry x + (y + z * Y) * X: an index into the surface points, -1 = none.
  typedef Cadmo::Memory::Array::Array3D<int32_t> t_IndexGrid;

  // Exactly one of voxSizeMM and resolution is non-zero (assertions); on
  // return both hold the values used. margin: empty voxels kept around the
  // shape when the voxel size is given, negative for automatic. scale: byte
  // steps per millimetre. Each byte of 'grid' is 128 -/+ min(d * scale, 127)
  // inside/outside at distance d (mm), 0 where no surface point reached and
  // 255 everywhere for a shape without fragments; 'transform' places the
  // grid's corner (0 to n * vs) in the scene.
  voxelize_distance_field(t_Mode mode, CSGTree::Holder shape, int brushIndex, int margin, VoxelGrid &grid,
                          Cadmo::Math::Matrix4x4<float> &transform, float &voxSizeMM, int &resolution, float scale);

  // Replaces every entry of the grid by the index of a nearest surface point
  // found by jump flooding on the GPU (a grid with no point is left as is).
  // Fatal when a GPU buffer cannot be mapped.
  static void flood(t_Mode mode, t_IndexGrid &grid, const std::vector<Cadmo::Math::v3f> &points);
};

// The field of a shape under brush 0 at voxel size vs (scale 32) as a voxel
// volume node (threshold 0.5) placed by the field's transform.
CSGTree::Holder voxelizeDistanceFieldVolume(voxelize_distance_field::t_Mode mode, CSGTree::Holder shape, float vs,
                                            int margin);

namespace distanceFieldPasses {

// The three rasterisation passes. P_p takes world (x, y, z) to view
// (pass 0: (x, y, z); 1: (z, x, y); 2: (y, z, x)); Q_p takes (pixel column,
// row, depth) to voxel coordinates: voxel axis a is component
// pixelToVoxelAxes(p)[a] of (column, row, depth). The ray of pass p runs
// along voxel axis rayAxis(p) (2, 1, 0).
Cadmo::Math::Matrix4x4<float> viewPermutation(int pass);
const int *pixelToVoxelAxes(int pass);
int rayAxis(int pass);

// Q_p applied to (column, row, depth).
template <typename T>
Cadmo::Math::Tuple<T, 3> pixelToVoxel(int pass, T column, T row, T depth)
{
  const T in[3] = {column, row, depth};
  const int *q = pixelToVoxelAxes(pass);
  return Cadmo::Math::Tuple<T, 3>(in[q[0]], in[q[1]], in[q[2]]);
}

// The largest grid side whose res^3 entries a GPU buffer texture holds.
uint64_t maxTextureBufferTexels();

} // namespace distanceFieldPasses
