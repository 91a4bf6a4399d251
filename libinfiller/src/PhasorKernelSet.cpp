/*
 * Samples the phasor settings and turns them into field buffers and a grid of randomly placed
 * kernels. A setting is read either as a byte of its painted field or as a value at a height, and
 * the kernel and buffer paths each use their own voxel rule. The KernelSet constructor derives the
 * cell size from the minimum density; buildKernels needs both to place kernels and scale their
 * frequency, and packedKernels flattens the result. The buffer functions work without a KernelSet.
 */
#include "PhasorKernelSet.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/Quaternion.h"
#include "Cadmo/Math/Random.h"
#include "Cadmo/System/Console.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

using Cadmo::Errors::Fatal;
using Cadmo::Math::Quaternion;
using Cadmo::Math::v3f;
using NfoPtr = EnumerableSettings::NfoPtr;

namespace Phasor {

namespace {

constexpr float Pi = 3.1415927f;
constexpr int32_t MainSeedOffset = 12398564;

const ParameterNfo &nfoOf(const NfoPtr &setting)
{
  if (setting.isNull()) {
    throw Fatal("[PhasorPlateInfiller] a phasor setting is missing");
  }
  return *setting.get();
}

float toRadians(float degrees) { return degrees / 360.0f * 2.0f * Pi; }

// The lower and upper bound of a numeric setting (0 and 100 when unbounded).
void settingBounds(const ParameterNfo &s, float &lo, float &hi)
{
  // These defaults stay for a missing bound, and for a setting that is neither float nor int. The
  // bound pointers are untyped, so the cast has to follow the setting's type.
  lo = 0.0f;
  hi = 100.0f;
  if (s.type == EnumerableSettings::e_Float) {
    if (s.rawptr_min) lo = *static_cast<const float *>(s.rawptr_min);
    if (s.rawptr_max) hi = *static_cast<const float *>(s.rawptr_max);
  } else if (s.type == EnumerableSettings::e_Int) {
    if (s.rawptr_min) lo = float(*static_cast<const int32_t *>(s.rawptr_min));
    if (s.rawptr_max) hi = float(*static_cast<const int32_t *>(s.rawptr_max));
  }
}

// The first byte of the field voxel holding p; 'span' is n for the kernels
// and n - 1 for the buffers. A flat field box counts as index 0.
uint8_t fieldByte(const ParameterNfo &s, const v3f &p, bool kernelRule)
{
  const SettingFieldGrid &f = s.field;
  const uint32_t n[3] = {f.xsize, f.ysize, f.zsize};
  uint32_t idx[3];
  for (int a = 0; a < 3; ++a) {
    const float t = (p[a] - s.field_box.mins[a]) / (s.field_box.maxs[a] - s.field_box.mins[a]);
    const float span = kernelRule ? float(n[a]) : float(n[a] - 1);
    float v = t * span;
    // Replaces negative and non-finite values before the cast, because converting them to uint32_t
    // is undefined. On a flat axis, 0 / 0 gives NaN and index 0, while a point above the box gives
    // plus infinity and the last voxel, unless the span is 0, which gives NaN again.
    if (!std::isfinite(v) || v < 0.0f) {
      v = (std::isinf(v) && v > 0.0f) ? float(n[a] - 1) : 0.0f;
    }
    // With n = 4 and t = 0.5, the kernel rule gives 2 and the buffer rule 1.5, cut to 1. At t = 1
    // the kernel rule reaches 4, so the minimum brings it back to voxel 3.
    idx[a] = std::min(n[a] - 1, uint32_t(v));
  }
  return f.at(idx[0], idx[1], idx[2])[0];
}

float heightOrConstant(const NfoPtr &setting, float z_mm)
{
  return float(EnumerableSettings::valueAtHeight(double(z_mm), setting));
}

} // namespace

float settingAtKernel(const NfoPtr &setting, const v3f &p)
{
  const ParameterNfo &s = nfoOf(setting);
  if (s.isField()) {
    float lo, hi;
    settingBounds(s, lo, hi);
    // With bounds 20 and 70, a byte of 51 gives 20 + 50 * 51 / 255 = 30; settingAtVoxel turns the
    // same byte into 20.
    return lo + (hi - lo) * float(fieldByte(s, p, true)) / 255.0f;
  }
  return heightOrConstant(setting, p[2]);
}

float settingAtVoxel(const NfoPtr &setting, const v3f &p)
{
  const ParameterNfo &s = nfoOf(setting);
  if (s.isField()) {
    return 100.0f * float(fieldByte(s, p, false)) / 255.0f;
  }
  return heightOrConstant(setting, p[2]);
}

float minimumDensity(const NfoPtr &density)
{
  const ParameterNfo &s = nfoOf(density);
  float m = 100.0f;
  if (s.isField()) {
    for (const auto &v : s.field.voxels) {
      m = std::min(m, 100.0f * float(v[0]) / 255.0f);
    }
  } else if (!s.key_values.empty()) {
    for (const auto &kv : s.key_values) {
      m = std::min(m, float(kv.second));
    }
  } else {
    // No field and no key values remain here, so the setting is a constant and the height passed
    // is arbitrary. Unlike the two branches above, this one can return more than 100.
    m = heightOrConstant(density, 0.0f);
  }
  // Also catches a NaN constant.
  return m >= DensityFloor ? m : DensityFloor;
}

namespace {

void fieldBox(const ParameterNfo &s, FieldSamples &out)
{
  // Without a field box the corner and extent keep their zero defaults.
  if (s.field_box.empty()) {
    return;
  }
  for (int a = 0; a < 3; ++a) {
    out.worldCorner[a] = s.field_box.mins[a];
    out.worldExtent[a] = s.field_box.maxs[a] - s.field_box.mins[a];
  }
}

FieldSamples grid64(const v3f &boxMin, const v3f &boxSize, float maxValue)
{
  FieldSamples out;
  out.type = FieldSamples::e_Field;
  out.size = Cadmo::Math::Tuple<int32_t, 3>(OrientationSide);
  out.worldCorner = boxMin;
  out.worldExtent = boxSize;
  out.min = 0.0f;
  out.max = maxValue;
  return out;
}

} // namespace

FieldSamples densityBuffer(const NfoPtr &density)
{
  const ParameterNfo &s = nfoOf(density);
  FieldSamples out;
  fieldBox(s, out);
  // The order of the tests matters: a setting that has both a field and key values counts as a
  // field, as it does in minimumDensity.
  if (s.isField()) {
    out.type = FieldSamples::e_Field;
    out.size = Cadmo::Math::Tuple<int32_t, 3>(int32_t(s.field.xsize), int32_t(s.field.ysize), int32_t(s.field.zsize));
    settingBounds(s, out.min, out.max);
    out.texels.reserve(s.field.voxels.size());
    for (const auto &v : s.field.voxels) {
      out.texels.push_back(float(v[0]));
    }
  } else if (!s.key_values.empty()) {
    out.type = FieldSamples::e_PerLayer;
    // The size counts pairs, not floats: three key values give a z size of 3 and six texels.
    out.size = Cadmo::Math::Tuple<int32_t, 3>(1, 1, int32_t(s.key_values.size()));
    for (const auto &kv : s.key_values) {
      out.texels.push_back(float(kv.first));
      out.texels.push_back(float(kv.second));
    }
  } else {
    out.type = FieldSamples::e_Constant;
    out.val = heightOrConstant(density, 0.0f);
  }
  return out;
}

FieldSamples orientationBuffer(const NfoPtr &phi, const NfoPtr &theta, const v3f &boxMin, const v3f &boxSize)
{
  FieldSamples out = grid64(boxMin, boxSize, 2.0f * float(M_PI));
  const int n = OrientationSide;
  out.texels.resize(size_t(n) * n * n * 2);
  size_t i = 0;
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < n; ++j) {
      for (int x = 0; x < n; ++x) {
        // Dividing by n - 1 puts the first sample on the lower face of the box and sample 63 on
        // the upper one, so both faces are sampled exactly.
        const v3f p(boxMin[0] + float(x) * boxSize[0] / float(n - 1), boxMin[1] + float(j) * boxSize[1] / float(n - 1),
                    boxMin[2] + float(k) * boxSize[2] / float(n - 1));
        out.texels[i++] = toRadians(settingAtVoxel(phi, p));
        out.texels[i++] = toRadians(settingAtVoxel(theta, p));
      }
    }
  }
  return out;
}

FieldSamples divBuffer(const v3f &boxMin, const v3f &boxSize)
{
  FieldSamples out = grid64(boxMin, boxSize, 1.0f);
  out.texels.assign(size_t(OrientationSide) * OrientationSide * OrientationSide, 0.0f);
  return out;
}

KernelSet::KernelSet(const v3f &corner, const NfoPtr &phi, const NfoPtr &theta, const NfoPtr &iso,
                     const NfoPtr &density)
    : m_Phi(phi), m_Theta(theta), m_Iso(iso), m_Density(density), m_Corner(corner)
{
  m_MinDensity = minimumDensity(density);
  // A minimum density of 20 gives cells of 7.5 mm. DensityFloor keeps the divisor at 1 or more, so
  // a cell is never larger than 150 mm.
  m_CellSize = 100.0f / m_MinDensity * 1.5f;
}

void KernelSet::buildKernels(const v3f &gridSize, const v3f &baseDir, int seed)
{
  try {
    int32_t g[3];
    for (int a = 0; a < 3; ++a) {
      const float c = std::ceil(gridSize[a]);
      // The negated test also rejects NaN. The upper limit keeps the cast to int32_t valid and the
      // products below within 64 bits: a million cells per axis and 8 kernels per cell make 8e18.
      if (!(c >= 0.0f) || c > 1.0e6f) {
        throw Fatal("[PhasorPlateInfiller] the kernel grid of %g x %g x %g cells is invalid", double(gridSize[0]),
                    double(gridSize[1]), double(gridSize[2]));
      }
      g[a] = int32_t(c);
    }
    const int64_t cells = int64_t(g[0]) * g[1] * g[2];
    // Keeps the total number of floats, 8 per kernel, within int32_t. The grid members are
    // assigned after this check, so a rejected grid leaves the previous kernels untouched.
    if (cells * KernelsPerCell > int64_t(INT32_MAX) / FloatsPerKernel) {
      throw Fatal("[PhasorPlateInfiller] the kernel grid of %d x %d x %d cells is too large", g[0], g[1], g[2]);
    }
    m_GridX = g[0];
    m_GridY = g[1];
    m_GridZ = g[2];
    m_NumKernels = int32_t(cells * KernelsPerCell);
    m_HostKernels.assign(size_t(m_NumKernels), Kernel());

    const bool ortho = baseDir[0] == 0.0f && baseDir[1] == 0.0f && baseDir[2] == 1.0f;
    // Seeding here makes the set repeatable for a given seed. Each kernel takes four draws in a
    // fixed order, so adding, removing or swapping a draw changes the kernels that follow.
    std::srand(unsigned(ortho ? seed : MainSeedOffset + seed));

    const v3f zAxis(0.0f, 0.0f, 1.0f), xAxis(1.0f, 0.0f, 0.0f);
    size_t i = 0;
    for (int32_t z = 0; z < m_GridZ; ++z) {
      for (int32_t y = 0; y < m_GridY; ++y) {
        for (int32_t x = 0; x < m_GridX; ++x) {
          for (int k = 0; k < KernelsPerCell; ++k) {
            Kernel &kn = m_HostKernels[i++];
            const float r1 = Cadmo::Math::randomUnit();
            const float r2 = Cadmo::Math::randomUnit();
            const float r3 = Cadmo::Math::randomUnit();
            kn.position = v3f(r3, r2, r1);
            const v3f p((float(x) + r3) * m_CellSize + m_Corner[0], (float(y) + r2) * m_CellSize + m_Corner[1],
                        (float(z) + r1) * m_CellSize + m_Corner[2]);
            // The minimum density gives two oscillations per cell. With a minimum of 20, a density
            // of 40 gives 4 per 7.5 mm cell; since the cell size shrinks as the minimum grows, the
            // frequency per mm is density / 75 whatever the minimum.
            kn.frequency = settingAtKernel(m_Density, p) * 2.0f / m_MinDensity;
            kn.phase = 0.0f;
            const float theta = toRadians(settingAtKernel(m_Theta, p));
            const float phi = toRadians(settingAtKernel(m_Phi, p));
            const float r4 = Cadmo::Math::randomUnit();
            // At an iso of 100 the turn spans a quarter circle to either side, and at 0 it
            // vanishes. r4 is drawn even then, so changing iso leaves the kernel positions as they
            // were.
            const float turn = settingAtKernel(m_Iso, p) / 100.0f * (r4 - 0.5f) * Pi;
            const Quaternion q = Quaternion::fromAxisAngle(zAxis, -theta) * Quaternion::fromAxisAngle(xAxis, phi) *
                                 Quaternion::fromAxisAngle(zAxis, turn);
            kn.direction = q.toMatrix().mulVector(baseDir);
          }
        }
      }
    }
  } catch (const Fatal &e) {
    using namespace Cadmo::System;
    // Prints the message and passes the exception on, so the caller still has to handle the
    // failure.
    std::cerr << Console::red << e.message() << Console::gray << std::endl;
    throw;
  }
}

std::vector<float> KernelSet::packedKernels() const
{
  std::vector<float> out(size_t(m_NumKernels / KernelsPerCell) * FloatsPerCell, 0.0f);
  for (size_t i = 0; i < m_HostKernels.size(); ++i) {
    const Kernel &k = m_HostKernels[i];
    // Kernels lie back to back, so kernel 9 starts at float 72, as the second kernel of cell 1.
    // The order of the eight floats is the layout the GPU side receives and must change together
    // with it.
    float *f = &out[i * FloatsPerKernel];
    f[0] = k.position[0];
    f[1] = k.position[1];
    f[2] = k.position[2];
    f[3] = k.frequency;
    f[4] = k.phase;
    f[5] = k.direction[0];
    f[6] = k.direction[1];
    f[7] = k.direction[2];
  }
  return out;
}

} // namespace Phasor
