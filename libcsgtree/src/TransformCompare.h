// Tolerant comparisons of placement matrices for shapes that do not show some
// rotations (spheres, cones). Thresholds are single-precision constants.
#pragma once

#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"

namespace TransformCompare {

// Image of the unit axis i (0 x, 1 y, 2 z): column i of the matrix.
Cadmo::Math::v3f axis(const Cadmo::Math::m4x4f &m, int i);
Cadmo::Math::v3f translation(const Cadmo::Math::m4x4f &m);
// |dot| of the unit vectors at least 0.999999 (parallel or opposite); a zero
// axis is never aligned.
bool aligned(const Cadmo::Math::v3f &u, const Cadmo::Math::v3f &v);
// Dot of the unit vectors (signed).
float unitDot(const Cadmo::Math::v3f &u, const Cadmo::Math::v3f &v);
// Squared lengths of axes i and j differ by less than 0.01 in a or in b.
bool equalLengths(const Cadmo::Math::m4x4f &a, const Cadmo::Math::m4x4f &b, int i, int j);
// The three squared axis lengths match within 0.01 and the translations lie
// closer than sqrt(0.001).
bool sameScaleAndPlace(const Cadmo::Math::m4x4f &a, const Cadmo::Math::m4x4f &b);

} // namespace TransformCompare
