/*
 * Projects the point on the segment's line and measures to the nearer end or to the foot between
 * them.
 */
#include "Cadmo/Geometry/Distance.h"

namespace Cadmo {
namespace Geometry {

float pointSegmentDistance(const v3f &p, const v3f &a, const v3f &b)
{
  const v3f ab = b - a;
  const v3f ap = p - a;
  const float l = Cadmo::Math::dot(ab, ab);
  // l is a squared length; a tiny one would spoil r / l below.
  if (l < 1.1920929e-7f) {
    return Cadmo::Math::length(ap);
  }
  const float r = Cadmo::Math::dot(ab, ap);
  if (r < 0) {
    return Cadmo::Math::length(ap);
  }
  if (r > l) {
    return Cadmo::Math::length(p - b);
  }
  return Cadmo::Math::length(p - (a + ab * (r / l)));
}

} // namespace Geometry
} // namespace Cadmo
