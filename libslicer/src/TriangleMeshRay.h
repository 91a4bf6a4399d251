// TriangleMeshRay: whether a point (mm) lies inside a closed surface, by the
// parity of the triangles a ray from it crosses. The ray's direction leans
// off every axis and diagonal, so that a ray from a part laid out on a grid
// does not run along another part's edges or faces.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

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

// Counts, for each of a set of points, the triangles its ray crosses: a
// triangle is tested only against the points that lie within its extent
// across the rays (seen along k_Direction), found in the points sorted
// along one axis across them.
class Crossings
{
public:
  explicit Crossings(std::vector<D3> points) : m_Points(std::move(points)), m_Counts(m_Points.size(), 0)
  {
    // Two unit vectors square to k_Direction and to each other.
    const D3 &d = k_Direction;
    m_U = {0.0, d[2], -d[1]};
    m_V = {d[1] * m_U[2] - d[2] * m_U[1], d[2] * m_U[0] - d[0] * m_U[2], d[0] * m_U[1] - d[1] * m_U[0]};
    for (D3 *w : {&m_U, &m_V}) {
      const double length = std::sqrt(dot(*w, *w));
      for (double &x : *w) {
        x /= length;
      }
    }
    // Across the rays, in order of the first coordinate.
    for (size_t k = 0; k < m_Points.size(); ++k) {
      m_Across.push_back({dot(m_Points[k], m_U), dot(m_Points[k], m_V), double(k)});
    }
    std::sort(m_Across.begin(), m_Across.end());
  }

  // The triangle a, b, c (mm).
  void add(const D3 &a, const D3 &b, const D3 &c)
  {
    const double au = dot(a, m_U), bu = dot(b, m_U), cu = dot(c, m_U);
    const double av = dot(a, m_V), bv = dot(b, m_V), cv = dot(c, m_V);
    const double slack = 1e-9 * (1.0 + std::max({std::fabs(au), std::fabs(bu), std::fabs(cu), std::fabs(av),
                                                 std::fabs(bv), std::fabs(cv), std::fabs(a[2]), std::fabs(b[2]),
                                                 std::fabs(c[2])}));
    const double u0 = std::min({au, bu, cu}) - slack, u1 = std::max({au, bu, cu}) + slack;
    const double v0 = std::min({av, bv, cv}) - slack, v1 = std::max({av, bv, cv}) + slack;
    auto it = std::lower_bound(m_Across.begin(), m_Across.end(), std::array<double, 3>{u0, -HUGE_VAL, -1.0});
    for (; it != m_Across.end() && (*it)[0] <= u1; ++it) {
      if ((*it)[1] < v0 || (*it)[1] > v1) {
        continue;
      }
      const size_t k = size_t((*it)[2]);
      const D3 &q = m_Points[k];
      m_Counts[k] += crosses(D3{a[0] - q[0], a[1] - q[1], a[2] - q[2]}, D3{b[0] - q[0], b[1] - q[1], b[2] - q[2]},
                             D3{c[0] - q[0], c[1] - q[1], c[2] - q[2]})
                         ? 1
                         : 0;
    }
  }

  // Whether every point's ray crossed an odd number of triangles (inside).
  bool allOdd() const
  {
    return std::all_of(m_Counts.begin(), m_Counts.end(), [](size_t n) { return n % 2 == 1; });
  }

  // Whether point k's ray crossed an odd number of triangles.
  bool odd(size_t k) const { return m_Counts[k] % 2 == 1; }

  // Whether the first 'first' points are all inside and, where points follow
  // them, one of those at least.
  bool allOddAndOneAfter(size_t first) const
  {
    for (size_t k = 0; k < first; ++k) {
      if (!odd(k)) {
        return false;
      }
    }
    bool one = first == m_Counts.size();
    for (size_t k = first; k < m_Counts.size() && !one; ++k) {
      one = odd(k);
    }
    return one;
  }

private:
  static double dot(const D3 &a, const D3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
  D3 m_U{}, m_V{};
  std::vector<D3> m_Points;
  // (Across the rays: two coordinates and the point's index.)
  std::vector<std::array<double, 3>> m_Across;
  std::vector<size_t> m_Counts;
};

} // namespace TriangleMeshRay
