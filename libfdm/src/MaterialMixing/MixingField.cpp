/*
 * Turns a position into grid units, blends the eight surrounding voxels by their distance on each
 * axis, and scales the byte sums to 0 to 1.
 */
#include "MaterialMixing/MixingField.h"

#include <cmath>

Cadmo::Math::v4f MixingField::sample(const Cadmo::Math::v3f &f) const
{
  if (grid == nullptr || grid->empty()) {
    return defaultValue;
  }
  const uint32_t sizes[3] = {grid->xsize, grid->ysize, grid->zsize};
  uint32_t lo[3], hi[3];
  float w[3];
  for (int a = 0; a < 3; ++a) {
    const float n = float(sizes[a]);
    // With the unit box and 4 voxels, f = 0.625 gives g = 2.5: voxels 2 and 3 share the weight
    // equally.
    const float g = n * (f[a] - box.mins[a]) / (box.maxs[a] - box.mins[a]);
    const float fl = std::floor(g);
    w[a] = g - fl;
    // Clamped in floating point: a far-away (or not-a-number) position still
    // reads voxels of the grid.
    const float last = n - 1.0f;
    // The negated test also sends not-a-number to 0, and limits come before the cast because
    // converting an out-of-range float to an integer is undefined.
    auto index = [last](float i) { return !(i > 0.0f) ? 0u : i > last ? uint32_t(last) : uint32_t(i); };
    lo[a] = index(fl);
    hi[a] = index(fl + 1.0f);
  }
  Cadmo::Math::v4f result(0.0f);
  for (int corner = 0; corner < 8; ++corner) {
    const bool ux = (corner & 1) != 0, uy = (corner & 2) != 0, uz = (corner & 4) != 0;
    const float weight = (ux ? w[0] : 1.0f - w[0]) * (uy ? w[1] : 1.0f - w[1]) * (uz ? w[2] : 1.0f - w[2]);
    const Cadmo::Math::v4b &v = grid->at(ux ? hi[0] : lo[0], uy ? hi[1] : lo[1], uz ? hi[2] : lo[2]);
    for (int c = 0; c < 4; ++c) {
      result[c] += weight * float(v[c]);
    }
  }
  for (int c = 0; c < 4; ++c) {
    result[c] /= 255.0f;
  }
  return result;
}
