// Distances between points and segments in 3D (the caller's units).
#pragma once

#include "Cadmo/Math/Tuple.h"

namespace Cadmo {
namespace Geometry {

// Euclidean distance from p to the segment a-b (a degenerate segment counts
// as the point a).
float pointSegmentDistance(const v3f &p, const v3f &a, const v3f &b);

} // namespace Geometry
} // namespace Cadmo
