// TriangleMeshRay: whether a point (mm) lies inside a closed surface, by the
// parity of the triangles a ray from it crosses. The ray's direction leans
// off every axis and diagonal, so that a ray from a part laid out on a grid
// does not run along another part's edges or faces.
#pragma once

#include <array>

namespace TriangleMeshRay {

using D3 = std::array<double, 3>;

constexpr D3 k_Direction{0.27182818, 0.31415927, 0.90929743};

// Whether the ray from the origin along k_Direction crosses the triangle a,
// b, c (positions relative to the ray's start).
inline bool crosses(const D3 &a, const D3 &b, const D3 &c)
{
  const auto cross = [](const D3 &u, const D3 &v) {
    return D3{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  };
  const auto dot = [](const D3 &u, const D3 &v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  const D3 e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const D3 e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const D3 p = cross(k_Direction, e2);
  const double det = dot(e1, p);
  if (det == 0.0) {
    return false;
  }
  const D3 tv{-a[0], -a[1], -a[2]};
  const double u = dot(tv, p) / det;
  if (!(u >= 0.0 && u <= 1.0)) {
    return false;
  }
  const D3 q = cross(tv, e1);
  const double v = dot(k_Direction, q) / det;
  if (!(v >= 0.0 && u + v <= 1.0)) {
    return false;
  }
  return dot(e2, q) / det > 0.0;
}

} // namespace TriangleMeshRay
