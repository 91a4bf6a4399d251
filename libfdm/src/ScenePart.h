// ScenePart: one part of a scene of several (a brush that unions join at the
// top of the scene) with the boxes a run of that part alone would have, so
// that each part's infill can be laid as it would be alone. Millimetres, in
// the scene's frame.
#pragma once

#include <cstdint>

#include "Cadmo/Geometry/AAB.h"

struct ScenePart
{
  using Box = Cadmo::Geometry::AAB<3, float>;
  // The part's brush number (its settings).
  int32_t brush = -1;
  // The processing box and the tight box of a run of the part alone.
  Box processing;
  Box tight;
};
