// Mesh measurements shared by the tessellation, extrusion and mesh-operation
// tests: the mesh node of a holder, signed volume, closedness, orientation and
// the Fatal text of a call.
#pragma once

#include "CSGTree_mesh.h"
#include "SceneMesh.h"
#include "meshops/MeshNeighbors.h"

#include <gtest/gtest.h>

#include "Cadmo/Errors/Fatal.h"

#include <string>
#include <vector>

// The mesh node a holder holds (a failed expectation when it holds another kind).
inline const CSGTree_mesh &meshNode(const CSGTree::Holder &h)
{
  const CSGTree_mesh *m = dynamic_cast<const CSGTree_mesh *>(h.raw());
  EXPECT_NE(m, nullptr);
  return *m;
}

inline Cadmo::Math::v3f posOf(const Cadmo::Mesh::TriangleMesh &m, unsigned i)
{
  const float *p = m.posAt(i);
  return Cadmo::Math::v3f(p[0], p[1], p[2]);
}

// Sum of the signed tetrahedra volumes: the enclosed volume of a closed mesh
// whose triangles face outward (negative when they face inward).
inline double signedVolume(const Cadmo::Mesh::TriangleMesh &m)
{
  double v = 0.0;
  for (unsigned t = 0; t < m.numTriangles(); ++t) {
    const unsigned *tri = m.triangleAt(t);
    const Cadmo::Math::v3f a = posOf(m, tri[0]), b = posOf(m, tri[1]), c = posOf(m, tri[2]);
    v += (double)a[0] * ((double)b[1] * c[2] - (double)b[2] * c[1]) -
         (double)a[1] * ((double)b[0] * c[2] - (double)b[2] * c[0]) +
         (double)a[2] * ((double)b[0] * c[1] - (double)b[1] * c[0]);
  }
  return v / 6.0;
}

// True when every directed edge has its reverse and none is used twice.
inline bool isClosedManifold(const Cadmo::Mesh::TriangleMesh &m)
{
  std::vector<CSGTreeMeshOps::Neighbors> table;
  try {
    CSGTreeMeshOps::computeNeighbors(m, table);
  } catch (const Cadmo::Errors::Fatal &) {
    return false;
  }
  return true;
}

// The Fatal message of f, or "" when it throws none.
template <class F>
std::string fatalOf(F &&f)
{
  try {
    f();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "";
}
