/*
 * Converts between three slope angles and the unit direction they stand for, and smooths a path's
 * slopes along its vertices. Smoothing averages directions instead of angles, since angles wrap at
 * a full turn: slopesToDirection turns the vertices of a window into vectors, their sum is
 * normalised, and directionToSlopes writes the angles back into the path's own arrays.
 */
#include "PathToolsSlopes.h"

#include <algorithm>
#include <cmath>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Math/Matrix4x4.h"

namespace PathTools {

namespace {

// The rotation by angle about the unit axis, from the unit quaternion
// (axis sin(angle / 2), cos(angle / 2)).
m4x4d rotation(const v3d &axis, double angle)
{
  const double s = std::sin(angle / 2.0);
  const double x = axis.x() * s, y = axis.y() * s, z = axis.z() * s, w = std::cos(angle / 2.0);
  return m4x4d(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 0,
               2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 0,
               2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), 0,
               0, 0, 0, 1);
}

const v3d e_X(1.0, 0.0, 0.0);
const v3d e_Y(0.0, 1.0, 0.0);
const v3d e_Z(0.0, 0.0, 1.0);

} // namespace

v3d slopesToDirection(double a, double b, double c)
{
  const m4x4d m = rotation(e_Z, a) * rotation(e_Y, b);
  const v3d u = Cadmo::Math::normalize(m.mulVector(e_X));
  // u is the x axis as already turned by a and b, so turning about u afterwards equals turning
  // about x first. With a = b = 0, z becomes (0, -sin c, cos c) and the result (0, sin c, cos c).
  const m4x4d t = rotation(u, c) * m;
  const v3d z = t.mulVector(e_Z);
  return v3d(-z.x(), -z.y(), z.z());
}

v3d directionToSlopes(const v3d &v)
{
  // For a unit v the double product is v.x() * v minus the x axis, a vector perpendicular to v.
  // For v = (0, 0, 1) it is (-1, 0, 0), hence a = pi and b = 0.
  const v3d n = Cadmo::Math::normalize(Cadmo::Math::cross(v, Cadmo::Math::cross(v, e_X)));
  const double a = std::atan2(n.y(), n.x());
  const double b = std::asin(n.z());
  const v3d w = (rotation(e_Z, a) * rotation(e_Y, b)).mulVector(e_Z);
  const double c = std::atan2(-Cadmo::Math::dot(w, Cadmo::Math::cross(v, n)), Cadmo::Math::dot(w, v));
  return v3d(a, b, c);
}

void smoothSlopes(const ::Path::Ptr &p, int halfWidth)
{
  CADMO_ASSERT(!p->slopeA().empty());
  CADMO_ASSERT(!p->slopeB().empty());
  CADMO_ASSERT(!p->slopeC().empty());
  std::vector<double> &sa = p->slopeA();
  std::vector<double> &sb = p->slopeB();
  std::vector<double> &sc = p->slopeC();
  CADMO_ASSERT(sa.size() == sb.size() && sb.size() == sc.size());
  const int n = int(sa.size());
  for (int i = 0; i < n; ++i) {
    v3d sum(0.0, 0.0, 0.0);
    const int last = std::min(i + halfWidth, n - 1);
    // The window is cut off at both ends of the path, so end vertices average fewer directions.
    // With halfWidth 1, vertex 0 uses vertices 0 and 1.
    for (int k = std::max(0, i - halfWidth); k <= last; ++k) {
      sum += slopesToDirection(sa[k], sb[k], sc[k]);
    }
    const v3d slopes = directionToSlopes(Cadmo::Math::normalize(sum));
    sa[i] = slopes.x();
    sb[i] = slopes.y();
    sc[i] = slopes.z();
  }
}

} // namespace PathTools
