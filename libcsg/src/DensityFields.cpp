/*
 * Turns a shape's distance field into byte grids of densities or fan speeds. The three field
 * functions at the end each get the distance field and its box from distanceField(), then map
 * voxels through the small byte functions above them. The distance scale and the byte function
 * must agree: crustScale() spreads 128 bytes over the crust, while overhangByte() counts on 10
 * bytes a millimetre. Distance bytes grow outwards with 128 at the surface, and the direction of
 * the gradients rests on that.
 */
#include "DensityFields.h"

#include "CSGTreeDexelDistanceField.h"

#include <algorithm>
#include <cmath>
#include <limits>

using Cadmo::Math::v3f;
typedef Cadmo::Math::Matrix4x4<float> t_Matrix;
typedef Cadmo::Geometry::AAB<3, float> t_Box;

namespace densityFields {

uint8_t percentByte(float percent)
{
  const float v = percent * 255.0f / 100.0f;
  // The negated test also catches NaN, which must not reach the cast below. 50 percent gives
  // 127.5, stored as 127.
  if (!(v > 0.0f)) {
    return 0;
  }
  return v >= 255.0f ? 255 : uint8_t(v);
}

uint8_t distanceDensityByte(uint8_t v, float inner, float surface, bool outside)
{
  int b = v;
  if (!outside) {
    // Doubling stretches the inside over the whole range: 127 gives 254, and 128 must give 255
    // because 256 would overshoot the surface density. With inner 10 and surface 50, v = 64 gives
    // b = 128, about 30.1 percent, byte 76.
    b = v >= 128 ? 255 : 2 * int(v);
  }
  return percentByte(inner + float(b) * (surface - inner) / 255.0f);
}

bool isUpward(float gx, float gy, float gz)
{
  const float L = std::sqrt(gx * gx + gy * gy + gz * gz);
  // The length test comes first so that a flat neighbourhood never divides by zero. 0.9 accepts
  // directions within about 26 degrees of +z.
  return L > 1e-9f && gz / L > 0.9f;
}

uint8_t coverDensityByte(uint8_t D, bool up, float b, float c, float base, float maximum)
{
  const float f = b + c;
  if (!(f > 0.0f) || !up) {
    return percentByte(base);
  }
  const float G = float(std::min<int>(D, 128)) / 128.0f;
  float ramp;
  if (!(c > 0.0f)) {
    ramp = G > 0.0f ? 1.0f : 0.0f;
  } else {
    // t is the value of G at the depth b, where the ramp starts to fall. With b = 3 and c = 1, a
    // depth of 3.5 mm has D = 16 and G = 0.125; t is 0.25, so the ramp is 0.5.
    const float t = c / f;
    ramp = G > t ? 1.0f : G / t;
  }
  return percentByte(base + (maximum - base) * ramp);
}

uint8_t overhangByte(float L, uint8_t D, float s, uint8_t lo, uint8_t hi, float e)
{
  if (L >= e) {
    return hi;
  }
  if (L < 0.0f) {
    return lo;
  }
  // Here 0 <= L < e, so e > 0.
  const float w = 20.0f * s;
  // N rises from 0 two voxels inside to 1 at the surface, as 20 s bytes are two voxels at 10 bytes
  // a millimetre. With s = 0.5, w is 10 and D = 123 gives 0.5.
  float N = w > 0.0f ? (float(D) - 128.0f + w) / w : (D >= 128 ? 1.0f : 0.0f);
  N = std::clamp(N, 0.0f, 1.0f);
  // r is 1 up to L = e / 3 and falls to 0 at L = e, where the value meets the early return of hi.
  const float r = std::clamp((e - L) / e * 1.5f, 0.0f, 1.0f);
  const float value = float(int(hi) - int(lo)) * (1.0f - r) * N + float(lo);
  return uint8_t(std::clamp(value, 0.0f, 255.0f));
}

float overhangThreshold(float angleDegrees)
{
  return std::cos((90.0f - angleDegrees) * 3.1415927f / 180.0f);
}

float crustScale(const CSGTree::Holder &shape, float crust)
{
  // A tiny positive crust can overflow the quotient to infinity; it then takes the one-voxel step
  // below.
  if (crust > 0.0f && std::isfinite(128.0f / crust)) {
    return 128.0f / crust;
  }
  const CSGTree::Box box = shape->bbox();
  float E = 0.0f;
  for (int a = 0; a < 3; ++a) {
    E = std::max(E, box.maxs[a] - box.mins[a]);
  }
  const float s = E / float(e_Resolution);
  return s > 0.0f && std::isfinite(s) ? 127.0f / s : 127.0f;
}

t_Box fieldBox(const t_Matrix &P, int n, float s)
{
  const float e = float(n) * s;
  const v3f a = P.mulPoint(v3f(0.0f, 0.0f, 0.0f));
  const v3f b = P.mulPoint(v3f(e, e, e));
  t_Box box;
  // P may mirror an axis, so either corner can hold the smaller coordinate.
  for (int i = 0; i < 3; ++i) {
    box.mins[i] = std::min(a[i], b[i]);
    box.maxs[i] = std::max(a[i], b[i]);
  }
  return box;
}

} // namespace densityFields

namespace {

using namespace densityFields;

// The shape's distance field at 64 voxels a side; returns the voxel size.
float distanceField(const CSGTree::Holder &shape, int brush, voxelize_distance_field::t_Mode mode, float scale,
                    VoxelGrid &grid, t_Box &box)
{
  t_Matrix P = t_Matrix::identity();
  float vs = 0.0f;
  int res = e_Resolution;
  voxelize_distance_field(mode, shape, brush, -1, grid, P, vs, res, scale);
  box = fieldBox(P, res, vs);
  return vs;
}

// Byte of (x, y, z), each coordinate clamped to the grid.
inline int clampedAt(const VoxelGrid &g, int x, int y, int z)
{
  // At a border the clamped neighbour is the voxel itself, so a central difference becomes
  // one-sided there. The grid needs at least one voxel on each axis.
  x = std::clamp(x, 0, int(g.width) - 1);
  y = std::clamp(y, 0, int(g.height) - 1);
  z = std::clamp(z, 0, int(g.depth) - 1);
  return g.at(uint32_t(x), uint32_t(y), uint32_t(z));
}

} // namespace

void coverDensityField(CSGTree::Holder shape, int brush, float b, float c, float base, float maximum,
                       VoxelGrid &grid, t_Box &box)
{
  VoxelGrid D;
  distanceField(shape, brush, {1, 0}, crustScale(shape, b + c), D, box);
  shape = CSGTree::Holder();
  // The pointer advances once per voxel, so the loops must keep x innermost and z outermost to
  // match the grid's order.
  unsigned char *out = grid.allocate(D.width, D.height, D.depth);
  for (int z = 0; z < int(D.depth); ++z) {
    for (int y = 0; y < int(D.height); ++y) {
      for (int x = 0; x < int(D.width); ++x) {
        const float gx = float(clampedAt(D, x + 1, y, z) - clampedAt(D, x - 1, y, z));
        const float gy = float(clampedAt(D, x, y + 1, z) - clampedAt(D, x, y - 1, z));
        const float gz = float(clampedAt(D, x, y, z + 1) - clampedAt(D, x, y, z - 1));
        *out++ = coverDensityByte(D.at(uint32_t(x), uint32_t(y), uint32_t(z)), isUpward(gx, gy, gz), b, c, base,
                                  maximum);
      }
    }
  }
}

void distanceDensityField(CSGTree::Holder shape, int brush, float crust, float inner, float surface,
                          bool horizontalOnly, bool outside, VoxelGrid &grid, t_Box &box)
{
  distanceField(shape, brush, {0, uint8_t(horizontalOnly ? 1 : 0)}, crustScale(shape, crust), grid, box);
  shape = CSGTree::Holder();
  const size_t n = size_t(grid.width) * grid.height * grid.depth;
  // Working in place is possible because each result depends on its own byte alone.
  for (size_t i = 0; i < n; ++i) {
    grid.data[i] = distanceDensityByte(grid.data[i], inner, surface, outside);
  }
}

void overhangField(CSGTree::Holder shape, float minimum, float maximum, float angle, VoxelGrid &grid, t_Box &box)
{
  VoxelGrid D;
  const float s = distanceField(shape, 0, {0, 0}, 10.0f, D, box);
  shape = CSGTree::Holder();
  const uint8_t lo = percentByte(minimum), hi = percentByte(maximum);
  const float e = overhangThreshold(angle);
  const int W = int(D.width), H = int(D.height), Z = int(D.depth);
  unsigned char *out = grid.allocate(D.width, D.height, D.depth);
  // Voxels that the loop skips, on the lowest layers or far from a surface, keep this value.
  std::fill(out, out + size_t(W) * H * Z, lo);
  for (int z = 6; z < Z; ++z) {
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        int nOut = 0, nIn = 0;
        float so[3] = {0, 0, 0}, si[3] = {0, 0, 0};
        for (int k = std::max(0, z - 3); k <= std::min(Z - 1, z + 3); ++k) {
          for (int j = std::max(0, y - 3); j <= std::min(H - 1, y + 3); ++j) {
            for (int i = std::max(0, x - 3); i <= std::min(W - 1, x + 3); ++i) {
              if (D.at(uint32_t(i), uint32_t(j), uint32_t(k)) >= 128) {
                ++nOut;
                so[0] += float(i);
                so[1] += float(j);
                so[2] += float(k);
              } else {
                ++nIn;
                si[0] += float(i);
                si[1] += float(j);
                si[2] += float(k);
              }
            }
          }
        }
        // With no surface in the 7-voxel window there is no normal, and one of the means would
        // divide by zero.
        if (nOut == 0 || nIn == 0) {
          continue;
        }
        float m[3];
        for (int a = 0; a < 3; ++a) {
          m[a] = so[a] / float(nOut) - si[a] / float(nIn);
        }
        const float len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        const float mz = len > 1e-9f ? m[2] / len : 0.0f;
        // The vector from the inside mean to the outside mean approximates the outward normal;
        // under a flat ceiling mz is -1, so L is 1.
        grid.at(uint32_t(x), uint32_t(y), uint32_t(z)) =
          overhangByte(-mz, D.at(uint32_t(x), uint32_t(y), uint32_t(z)), s, lo, hi, e);
      }
    }
  }
}
