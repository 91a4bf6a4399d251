/*
 * Derives a unit-normal plane from three points by a cross product.
 */
#include "Cadmo/Geometry/Plane.h"

namespace Cadmo {
namespace Geometry {

using Cadmo::Math::v3f;
using Cadmo::Math::v4f;

v4f planeThroughPoints(const v3f &p0, const v3f &p1, const v3f &p2)
{
  v3f n = Cadmo::Math::cross(p1 - p0, p2 - p0);
  const float len = Cadmo::Math::length(n);
  // Collinear points skip the division, so n and d stay zero.
  if (len > 0.0f) {
    n = n / len;
  }
  return v4f(n[0], n[1], n[2], Cadmo::Math::dot(n, p0));
}

} // namespace Geometry
} // namespace Cadmo
