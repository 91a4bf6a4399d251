// The unit cube [0, 1]^3 of the synthesis tests and benchmarks: its unwelded
// corners, and the input mesh made of them (positions and normals per vertex).
#pragma once

#include "SurfaceVoxelExtractor.h"

#include "Cadmo/Mesh/TriangleMesh_generic.h"

namespace synthTest {

typedef Cadmo::Mesh::TriangleMesh_generic<SurfaceVoxelExtractor::t_VertexData> t_Mesh;

// Calls visit(v, position, normal) for the 36 corners v of the unit cube's 12
// triangles, unwelded (faces -x, +x, -y, +y, -z, +z, two triangles each),
// each with its face's outward normal.
template <class Visit>
void forEachUnitCubeCorner(Visit visit)
{
  unsigned v = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      const int order[6] = {0, 1, 2, 0, 2, 3};
      float n[3] = {0, 0, 0};
      n[axis] = side ? 1.0f : -1.0f;
      for (int k : order) {
        float p[3];
        p[axis] = float(side);
        p[u] = corners[k][0];
        p[w] = corners[k][1];
        visit(v++, p, n);
      }
    }
}

// A new unit cube, unwelded: 12 triangles of their own corners with the
// face's outward normal.
inline t_Mesh *newUnitCube()
{
  t_Mesh *m = new t_Mesh(Cadmo::Mesh::TriangleMesh::MVFPtr(Cadmo::Mesh::MVF::newPositionNormal()));
  m->allocate(36, 12, 0);
  forEachUnitCubeCorner([m](unsigned v, const float p[3], const float n[3]) {
    SurfaceVoxelExtractor::t_VertexData &d = m->vertex(v);
    for (int a = 0; a < 3; ++a) {
      d.position[a] = p[a];
      d.normal[a] = n[a];
    }
    m->triangleAt(v / 3)[v % 3] = v;
  });
  return m;
}

} // namespace synthTest
