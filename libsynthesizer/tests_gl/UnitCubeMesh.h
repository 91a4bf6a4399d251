// The unit cube [0, 1]^3 as a synthesis input mesh (positions and normals per
// vertex), shared by the synthesis tests and benchmarks.
#pragma once

#include "SurfaceVoxelExtractor.h"

#include "Cadmo/Mesh/TriangleMesh_generic.h"

namespace synthTest {

typedef Cadmo::Mesh::TriangleMesh_generic<SurfaceVoxelExtractor::t_VertexData> t_Mesh;

// A new unit cube, unwelded: 12 triangles of their own corners with the
// face's outward normal.
inline t_Mesh *newUnitCube()
{
  t_Mesh *m = new t_Mesh(Cadmo::Mesh::TriangleMesh::MVFPtr(Cadmo::Mesh::MVF::newPositionNormal()));
  m->allocate(36, 12, 0);
  unsigned v = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      const int order[6] = {0, 1, 2, 0, 2, 3};
      for (int k : order) {
        SurfaceVoxelExtractor::t_VertexData &d = m->vertex(v);
        d.position[axis] = float(side);
        d.position[u] = corners[k][0];
        d.position[w] = corners[k][1];
        d.normal[0] = d.normal[1] = d.normal[2] = 0.0f;
        d.normal[axis] = side ? 1.0f : -1.0f;
        m->triangleAt(v / 3)[v % 3] = v;
        ++v;
      }
    }
  return m;
}

} // namespace synthTest
