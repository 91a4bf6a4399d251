// Density and fan-speed fields of a shape: a 64^3 grid of bytes (a percentage
// scaled to 0..255, x fastest) over the shape's cube, mapped voxel by voxel
// from the shape's distance field computed on the GPU. Lengths in millimetres,
// densities and speeds in percent, angles in degrees. Needs the OpenGL context
// and the distance field context (initDistanceFieldContext).
#pragma once

#include "CSGTree.h"
#include "VoxelGrid.h"

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"

#include <cstdint>

namespace densityFields {

// Voxels per axis of every field.
const int e_Resolution = 64;

// percent * 255 / 100 clamped to 0..255 and truncated (NaN gives 0).
uint8_t percentByte(float percent);

// The distance map: byte v of the distance field (128 at the surface, less
// inside), densities inner (deep inside) and surface. Unless 'outside', a
// byte of 128 or more becomes 255 and a smaller one 2v first.
uint8_t distanceDensityByte(uint8_t v, float inner, float surface, bool outside);

// True when the central differences (gx, gy, gz) of the vertical distance
// field point upwards (under an upward-facing surface).
bool isUpward(float gx, float gy, float gz);

// The cover map: byte D of the vertical distance field computed with 128 /
// (b + c) bytes a millimetre, 'up' from isUpward; full density b, ramp c,
// base and maximum densities. b + c <= 0 gives the base density; c <= 0 makes
// the ramp a step (the maximum wherever D > 0).
uint8_t coverDensityByte(uint8_t D, bool up, float b, float c, float base, float maximum);

// The overhang map: L the downward component of the outward normal, D the
// voxel's distance byte (10 bytes a millimetre), s the voxel size, lo and hi
// the fan speed bytes, e = cos(90 - angle).
uint8_t overhangByte(float L, uint8_t D, float s, uint8_t lo, uint8_t hi, float e);

// e of overhangByte for an overhang angle in degrees (single precision).
float overhangThreshold(float angleDegrees);

// The distance scale of a field whose crust is 'crust' mm over the 64^3 cube
// of 'shape': 128 / crust, or 127 bytes a voxel (a step at the surface) when
// the crust is not positive.
float crustScale(const CSGTree::Holder &shape, float crust);

// The box of a field placed by P over n voxels of size s: the smallest box
// holding P (0, 0, 0) and P (n s, n s, n s).
Cadmo::Geometry::AAB<3, float> fieldBox(const Cadmo::Math::Matrix4x4<float> &P, int n, float s);

} // namespace densityFields

// The cover density field: maximum density under upward-facing surfaces down
// to the depth b, falling back to the base density over the next c.
void coverDensityField(CSGTree::Holder shape, int brush, float b, float c, float base, float maximum,
                       VoxelGrid &grid, Cadmo::Geometry::AAB<3, float> &box);

// The distance density field: from the surface density at the surface to the
// inner density at the depth 'crust' (in the xy-plane only when asked); with
// 'outside' the density keeps growing beyond the surface.
void distanceDensityField(CSGTree::Holder shape, int brush, float crust, float inner, float surface,
                          bool horizontalOnly, bool outside, VoxelGrid &grid, Cadmo::Geometry::AAB<3, float> &box);

// The overhang fan-speed field: the maximum under faces looking down by at
// least 'angle' from the vertical walls, the minimum elsewhere and on the six
// lowest layers.
void overhangField(CSGTree::Holder shape, float minimum, float maximum, float angle, VoxelGrid &grid,
                   Cadmo::Geometry::AAB<3, float> &box);
