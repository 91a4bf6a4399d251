// The large mesh of the polygon slicer benchmarks: a latitude-longitude
// sphere (mm), closed and outward, or broken: its first sector (the seam) and
// the triangles round its top pole left out.
#pragma once

#include "TriangleMeshPolygonSlicer.h"

#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include <cmath>
#include <vector>

namespace bench {

struct PositionOnly
{
  Cadmo::Math::v3f pos;
};
using PositionMesh = Cadmo::Mesh::TriangleMesh_generic<PositionOnly>;

// A latitude-longitude sphere of the given radius centred at c, counter-
// clockwise from outside: sectors * (2 * stacks - 2) triangles when closed.
inline TriangleMeshPolygonSlicer::MeshPtr uvSphere(float radius, Cadmo::Math::v3f c, unsigned stacks,
                                                   unsigned sectors, bool broken = false)
{
  const unsigned nv = 2 + (stacks - 1) * sectors;
  const auto ring = [&](unsigned i, unsigned j) { return 2 + (i - 1) * sectors + (j % sectors); };
  std::vector<unsigned> tris;
  const auto tri = [&](unsigned a, unsigned b, unsigned d) { tris.insert(tris.end(), {a, b, d}); };
  for (unsigned j = 0; j < sectors; ++j) {
    if (!broken || j != 0) {
      tri(0, ring(1, j + 1), ring(1, j));
    }
    if (!broken) {
      tri(1, ring(stacks - 1, j), ring(stacks - 1, j + 1));
    }
  }
  for (unsigned i = 1; i + 1 < stacks; ++i) {
    for (unsigned j = broken ? 1 : 0; j < sectors; ++j) {
      tri(ring(i, j), ring(i, j + 1), ring(i + 1, j + 1));
      tri(ring(i, j), ring(i + 1, j + 1), ring(i + 1, j));
    }
  }
  PositionMesh *m = new PositionMesh(nv, unsigned(tris.size() / 3), 0, PositionMesh::MVFPtr());
  const auto set = [&](unsigned i, float x, float y, float z) {
    float *p = m->posAt(i);
    p[0] = c[0] + x;
    p[1] = c[1] + y;
    p[2] = c[2] + z;
  };
  set(0, 0, 0, -radius);
  set(1, 0, 0, radius);
  for (unsigned i = 1; i < stacks; ++i) {
    const double phi = M_PI * double(i) / double(stacks) - M_PI / 2;
    for (unsigned j = 0; j < sectors; ++j) {
      const double th = 2 * M_PI * double(j) / double(sectors);
      set(ring(i, j), float(radius * std::cos(phi) * std::cos(th)), float(radius * std::cos(phi) * std::sin(th)),
          float(radius * std::sin(phi)));
    }
  }
  for (size_t t = 0; t < tris.size() / 3; ++t) {
    unsigned *x = m->triangleAt(unsigned(t));
    x[0] = tris[3 * t];
    x[1] = tris[3 * t + 1];
    x[2] = tris[3 * t + 2];
  }
  m->computeBBox();
  return TriangleMeshPolygonSlicer::MeshPtr(m);
}

} // namespace bench
