// The records of the synthesis buffers as the compute programs read them
// (std430, 16 bytes each, little-endian 32-bit fields): voxels, their states,
// the projection planes and the exemplar layers. In a namespace of their own:
// the slicer has a Layer of its own.
#pragma once

#include <cstdint>

namespace Synthesis {

// One voxel: its unit surface normal and its cell id x + R * (y + R * z) at
// its level (R = 2^level).
struct Voxel2
{
  float normal[3];
  int32_t id;
};

// What the passes change of a voxel: its choice (plane, layer; (-1, -1) for
// none), its random seed and its marker (bit 0 frozen, bits 1-2 mode, bit 3
// solid).
struct VoxelState
{
  int32_t choice[2];
  uint32_t randomSeed;
  int32_t marker;
};

// A projection plane: unit normal and distance (its origin is normal * d).
struct Plane
{
  float normal[3];
  float d;
};

// A placement of the exemplar on a plane: translation (texture units) and
// rotation (radians).
struct Layer
{
  float textureTranslation[2];
  float rotationAngle;
  float padding;
};

static_assert(sizeof(Voxel2) == 16 && sizeof(VoxelState) == 16 && sizeof(Plane) == 16 && sizeof(Layer) == 16,
              "the synthesis records are 16 bytes");

} // namespace Synthesis
