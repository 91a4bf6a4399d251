// MixingField: the painted colour field of material mixing seen over the unit
// cube: a view of a field setting's voxel grid (four byte channels per voxel,
// 0 to 255, x fastest, then y, then z). The grid stays owned by the setting.
// Samples are the channels divided by 255.
#pragma once

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Tuple.h"

#include "SettingFieldGrid.h"

struct MixingField
{
  const SettingFieldGrid *grid = nullptr;
  Cadmo::Geometry::AAB<3, float> box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(0.0f), Cadmo::Math::v3f(1.0f));
  // Returned when the grid holds no voxels.
  Cadmo::Math::v4f defaultValue = Cadmo::Math::v4f(0.0f);

  // The four channels at f (unit-cube coordinates), trilinearly interpolated
  // between the 8 voxels around N * f on each axis (voxel i covers [i, i + 1)
  // in grid units; indices clamped to the grid, weights not).
  Cadmo::Math::v4f sample(const Cadmo::Math::v3f &f) const;
};
