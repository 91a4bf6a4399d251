#include "AlignVectorMatrix.h"

#include <cmath>

Cadmo::Math::Matrix4x4<float> alignVectorMatrix(const Cadmo::Math::Tuple<float, 3> &v)
{
  if (std::fabs(v[0]) < 1e-5f && std::fabs(v[1]) < 1e-5f) {
    return Cadmo::Math::Matrix4x4<float>::identity();
  }
  const double len = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  const double d[3] = {v[0] / len, v[1] / len, v[2] / len};
  // Rotation about the axis z x d = (-dy, dx, 0) by the angle between z and d.
  const double s = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  const double c = d[2];
  const double k[3] = {-d[1] / s, d[0] / s, 0.0};
  const double t = 1.0 - c;
  float m[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) {
      m[r][col] = float(t * k[r] * k[col] + (r == col ? c : 0.0));
    }
  }
  // The cross-product part: s times [k]x.
  m[0][1] += float(-s * k[2]);
  m[0][2] += float(s * k[1]);
  m[1][0] += float(s * k[2]);
  m[1][2] += float(-s * k[0]);
  m[2][0] += float(-s * k[1]);
  m[2][1] += float(s * k[0]);
  return Cadmo::Math::Matrix4x4<float>(m[0][0], m[0][1], m[0][2], 0, m[1][0], m[1][1], m[1][2], 0, m[2][0], m[2][1],
                                       m[2][2], 0, 0, 0, 0, 1);
}
