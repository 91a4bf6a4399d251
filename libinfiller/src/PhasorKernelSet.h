// The processor side of the phasor plate infill: how its settings are sampled
// (constant, per-layer key values at a height in mm, painted field), the
// samples of its three field buffers, and one set of oscillating kernels on a
// coarse grid over the infill box (positions in cell units, frequencies in
// oscillations per cell, phases in radians, unit directions). The GPU side
// uploads and optimises them (gl/PhasorPlateInfiller).
#pragma once

#include "EnumerableSettings.h"

#include "Cadmo/Math/Tuple.h"

#include <cstdint>
#include <vector>

namespace Phasor {

constexpr int KernelsPerCell = 8;  // K in the programs
constexpr int FloatsPerKernel = 8; // NFLOATS in the programs
constexpr int FloatsPerCell = KernelsPerCell * FloatsPerKernel;
// Below this minimum density (percent) the cells would grow without bound.
constexpr float DensityFloor = 1.0f;

// The value of a setting at p (mm) for the kernels: a constant's value; the
// per-layer value at the height p.z; for a field, voxel min(n - 1, t n) with t
// the position over the field box, its first byte mapped onto the setting's
// minimum and maximum.
float settingAtKernel(const EnumerableSettings::NfoPtr &setting, const Cadmo::Math::v3f &p);
// The value of a setting at p (mm) for the field buffers: as settingAtKernel,
// but a field's voxel is min(n - 1, t (n - 1)) and its byte maps onto 0-100.
float settingAtVoxel(const EnumerableSettings::NfoPtr &setting, const Cadmo::Math::v3f &p);
// The smallest density of a setting, percent: the smallest voxel (100 byte /
// 255) or key value, not above 100, or the constant; never below DensityFloor.
float minimumDensity(const EnumerableSettings::NfoPtr &density);

// The host data of one field buffer: texels x fastest, then y, then z.
struct FieldSamples
{
  enum Type : int32_t { e_Field = 0, e_PerLayer = 1, e_Constant = 2 };
  std::vector<float> texels;
  float val = 0.0f;
  Cadmo::Math::Tuple<int32_t, 3> size = Cadmo::Math::Tuple<int32_t, 3>(0);
  Cadmo::Math::v3f worldExtent = Cadmo::Math::v3f(0.0f);
  Cadmo::Math::v3f worldCorner = Cadmo::Math::v3f(0.0f);
  float min = 0.0f;
  float max = 0.0f;
  int32_t type = e_Constant;
};

constexpr int OrientationSide = 64;

// The density buffer: a field's voxels as bytes 0-255 (type 0, range the
// setting's bounds), per-layer (height mm, value) pairs (type 1), or the
// constant (type 2). Corner and extent are the field box (zero when none).
FieldSamples densityBuffer(const EnumerableSettings::NfoPtr &density);
// 64^3 samples over the box, two floats each: phi then theta in radians.
FieldSamples orientationBuffer(const EnumerableSettings::NfoPtr &phi, const EnumerableSettings::NfoPtr &theta,
                               const Cadmo::Math::v3f &boxMin, const Cadmo::Math::v3f &boxSize);
// 64^3 samples over the box of the frequency-correction weight: all 0 (no
// correction).
FieldSamples divBuffer(const Cadmo::Math::v3f &boxMin, const Cadmo::Math::v3f &boxSize);

struct Kernel
{
  Cadmo::Math::v3f position = Cadmo::Math::v3f(0.0f); // in [0, 1] within its cell
  float frequency = 0.0f;                              // oscillations per cell
  float phase = 0.0f;                                  // radians
  Cadmo::Math::v3f direction = Cadmo::Math::v3f(0.0f); // unit vector
};

// One set of kernels, eight per cell, cells x fastest, then y, then z. The
// settings are not owned and must outlive the set.
class KernelSet
{
public:
  KernelSet(const Cadmo::Math::v3f &corner, const EnumerableSettings::NfoPtr &phi,
            const EnumerableSettings::NfoPtr &theta, const EnumerableSettings::NfoPtr &iso,
            const EnumerableSettings::NfoPtr &density);
  virtual ~KernelSet() = default;

  // Builds the kernels of a grid of ceil(gridSize) cells. The base direction
  // (0, 0, 1) makes the ortho set (seeded with 'seed'); any other the main
  // set (seeded with 12398564 + seed). Uses the C library's generator.
  void buildKernels(const Cadmo::Math::v3f &gridSize, const Cadmo::Math::v3f &baseDir, int seed);
  // The kernels as the GPU holds them: cells x 64 floats.
  std::vector<float> packedKernels() const;

  float minDensity() const { return m_MinDensity; }
  float cellSize() const { return m_CellSize; }
  int32_t gridX() const { return m_GridX; }
  int32_t gridY() const { return m_GridY; }
  int32_t gridZ() const { return m_GridZ; }
  int32_t numKernels() const { return m_NumKernels; }
  const Cadmo::Math::v3f &corner() const { return m_Corner; }
  const std::vector<Kernel> &kernels() const { return m_HostKernels; }

protected:
  std::vector<Kernel> m_HostKernels;
  int32_t m_GridX = 0;
  int32_t m_GridY = 0;
  int32_t m_GridZ = 0;
  EnumerableSettings::NfoPtr m_Phi;
  EnumerableSettings::NfoPtr m_Theta;
  EnumerableSettings::NfoPtr m_Iso;
  EnumerableSettings::NfoPtr m_Density;
  float m_MinDensity = 100.0f;
  float m_CellSize = 0.0f;
  Cadmo::Math::v3f m_Corner;
  int32_t m_NumKernels = 0;
};

} // namespace Phasor
