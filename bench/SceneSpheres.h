// UV spheres of the CSG scene benchmarks: the unit mesh of n segments
// (2 n (n - 1) triangles, outward) and the brush of radius r (mm) around c.
#pragma once

#include "CSGTree_mesh.h"
#include "SceneMesh.h"
#include "engine.h"

#include <cmath>

namespace bench {

// A unit-radius UV sphere of n segments: 2 n (n - 1) triangles, outward.
inline t_MeshPtr sphereMesh(int n)
{
  const float pi = 3.14159265f;
  const unsigned nv = unsigned((n - 1) * n + 2), nt = unsigned(2 * n * (n - 1));
  t_SceneMesh *mesh = newSceneMesh(nv, nt);
  auto setPos = [&](unsigned v, float x, float y, float z) {
    float *p = mesh->posAt(v);
    p[0] = x;
    p[1] = y;
    p[2] = z;
  };
  setPos(0, 0, 0, 1);
  setPos(nv - 1, 0, 0, -1);
  auto ring = [&](int i, int j) { return unsigned(1 + (i - 1) * n + ((j % n + n) % n)); };
  for (int i = 1; i < n; ++i) {
    const float theta = pi * float(i) / float(n);
    for (int j = 0; j < n; ++j) {
      const float phi = 2 * pi * float(j) / float(n);
      setPos(ring(i, j), std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
    }
  }
  unsigned t = 0;
  auto tri = [&](unsigned a, unsigned b, unsigned c) {
    unsigned *p = mesh->triangleAt(t++);
    p[0] = a;
    p[1] = b;
    p[2] = c;
  };
  for (int j = 0; j < n; ++j) {
    tri(0, ring(1, j), ring(1, j + 1));
    tri(nv - 1, ring(n - 1, j + 1), ring(n - 1, j));
  }
  for (int i = 1; i < n - 1; ++i) {
    for (int j = 0; j < n; ++j) {
      tri(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
      tri(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
    }
  }
  return t_MeshPtr(mesh);
}

// The sphere of radius r around c, n segments, as brush 0.
inline CSGTree::Holder sphereBrush(float r, const Cadmo::Math::v3f &c, int n)
{
  CSGTree::Holder s(new CSGTree_mesh(sphereMesh(n), "bench sphere", false, "bench-sphere"));
  s->setTransform(Cadmo::Math::translationMatrix(c) * Cadmo::Math::scaleMatrix(r));
  return makeBrush(s, 0);
}

} // namespace bench
