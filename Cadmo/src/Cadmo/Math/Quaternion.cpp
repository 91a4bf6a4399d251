/*
 * Builds rotations from an axis and an angle, chains them by multiplication and turns them into
 * matrices for column vectors.
 */
#include "Cadmo/Math/Quaternion.h"

#include <cmath>

namespace Cadmo {
namespace Math {

Quaternion Quaternion::fromAxisAngle(const v3f &axis, float angle)
{
  // The axis may have any length except zero, since it is divided by it.
  v3f a = axis / length(axis);
  float s = std::sin(angle * 0.5f);
  return Quaternion(a[0] * s, a[1] * s, a[2] * s, std::cos(angle * 0.5f));
}

Quaternion Quaternion::operator*(const Quaternion &q) const
{
  const Quaternion &p = *this;
  // As rotations of column vectors, q acts first and then p, so the order of the operands matters.
  return Quaternion(p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
                    p.w * q.y + p.y * q.w + p.z * q.x - p.x * q.z,
                    p.w * q.z + p.z * q.w + p.x * q.y - p.y * q.x,
                    p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z);
}

m4x4f Quaternion::toMatrix() const
{
  // A quarter turn about z has z = w = 0.7071, which makes the first column (0,1,0): the x axis
  // goes to y.
  return m4x4f(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - w * z), 2.0f * (x * z + w * y), 0.0f,
               2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - w * x), 0.0f,
               2.0f * (x * z - w * y), 2.0f * (y * z + w * x), 1.0f - 2.0f * (x * x + y * y), 0.0f,
               0.0f, 0.0f, 0.0f, 1.0f);
}

} // namespace Math
} // namespace Cadmo
