// Triangle soups (each triangle with its own corners, as triangle files
// write them, mm) for the mending tests: prisms over outlines, turned round,
// joined, and the mesh they make.
#pragma once

#include "SlicerTestMeshes.h"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace SlicerTest {

using Tri = std::array<Cadmo::Math::v3f, 3>;
using Soup = std::vector<Tri>;

// A mesh of the triangles, each with its own corners.
inline MeshPtr meshOfSoup(const Soup &soup)
{
  std::vector<Cadmo::Math::v3f> pos;
  std::vector<Cadmo::Math::v3u> tris;
  for (const Tri &t : soup) {
    const unsigned b = unsigned(pos.size());
    pos.insert(pos.end(), t.begin(), t.end());
    tris.emplace_back(b, b + 1, b + 2);
  }
  return meshOf(pos, tris);
}

// The prism over the counter-clockwise polygon 'poly' (star-shaped from its
// first point) from z0 to z1, outward: the bottom fan (its triangles first),
// the top fan, then two triangles per side.
inline Soup prism(const std::vector<std::array<float, 2>> &poly, float z0, float z1)
{
  Soup s;
  const size_t n = poly.size();
  const auto at = [&](size_t i, float z) { return Cadmo::Math::v3f(poly[i % n][0], poly[i % n][1], z); };
  for (size_t i = 1; i + 1 < n; ++i) {
    s.push_back({at(0, z0), at(i + 1, z0), at(i, z0)});
  }
  for (size_t i = 1; i + 1 < n; ++i) {
    s.push_back({at(0, z1), at(i, z1), at(i + 1, z1)});
  }
  for (size_t i = 0; i < n; ++i) {
    s.push_back({at(i, z0), at(i + 1, z0), at(i + 1, z1)});
    s.push_back({at(i, z0), at(i + 1, z1), at(i, z1)});
  }
  return s;
}

inline std::vector<std::array<float, 2>> rectangle(float x0, float y0, float x1, float y1)
{
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

inline std::vector<std::array<float, 2>> circle(float cx, float cy, float r, int sides)
{
  std::vector<std::array<float, 2>> p;
  for (int i = 0; i < sides; ++i) {
    const double a = 2.0 * M_PI * i / sides;
    p.push_back({float(cx + r * std::cos(a)), float(cy + r * std::sin(a))});
  }
  return p;
}

// Every triangle turned round.
inline Soup turned(Soup s)
{
  for (Tri &t : s) {
    std::swap(t[1], t[2]);
  }
  return s;
}

inline Soup operator+(Soup a, const Soup &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

} // namespace SlicerTest
