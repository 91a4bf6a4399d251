// Cadmo::Math::Quaternion: a rotation as four floats x, y, z, w (w the scalar
// part); angles in radians.
#pragma once

#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"

namespace Cadmo {
namespace Math {

class Quaternion
{
public:
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;

  // The identity rotation.
  Quaternion() = default;
  Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

  // w = cos(angle/2), (x,y,z) = axis/|axis| * sin(angle/2).
  static Quaternion fromAxisAngle(const v3f &axis, float angle);

  // Hamilton product (*this) * q.
  Quaternion operator*(const Quaternion &q) const;

  // Rotation matrix of a unit quaternion.
  m4x4f toMatrix() const;
};

} // namespace Math
} // namespace Cadmo
