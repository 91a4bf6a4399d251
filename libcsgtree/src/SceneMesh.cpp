#include "SceneMesh.h"

#include "Cadmo/Mesh/VertexFormat_dynamic.h"

#include <cstdint>
#include <vector>

t_SceneMesh *newSceneMesh(unsigned nv, unsigned nt)
{
  return new t_SceneMesh(nv, nt, 0, Cadmo::Mesh::TriangleMesh::MVFPtr(Cadmo::Mesh::MVF::newPosition()));
}

Cadmo::Geometry::AAB<3, float> usedCornersBox(const Cadmo::Mesh::TriangleMesh &mesh)
{
  const unsigned nv = mesh.numVertices();
  const unsigned nt = mesh.numTriangles();
  std::vector<uint8_t> used(nv, 0);
  const auto *scene = dynamic_cast<const t_SceneMesh *>(&mesh);
  for (unsigned t = 0; t < nt; ++t) {
    const unsigned *corner = scene != nullptr ? scene->triangles().raw()[t].data() : mesh.triangleAt(t);
    for (int c = 0; c < 3; ++c) {
      if (corner[c] < nv) {
        used[corner[c]] = 1;
      }
    }
  }
  float mins[3] = {1e20f, 1e20f, 1e20f};
  float maxs[3] = {-1e20f, -1e20f, -1e20f};
  for (unsigned i = 0; i < nv; ++i) {
    if (used[i] == 0) {
      continue;
    }
    const float *p = scene != nullptr ? scene->vertices().raw()[i].pos.data() : mesh.posAt(i);
    for (int a = 0; a < 3; ++a) {
      // a NaN coordinate fails both tests
      if (p[a] < mins[a]) {
        mins[a] = p[a];
      }
      if (p[a] > maxs[a]) {
        maxs[a] = p[a];
      }
    }
  }
  for (int a = 0; a < 3; ++a) {
    if (mins[a] > maxs[a]) {
      return Cadmo::Geometry::AAB<3, float>();
    }
  }
  return Cadmo::Geometry::AAB<3, float>(Cadmo::Math::Tuple<float, 3>(mins[0], mins[1], mins[2]),
                                        Cadmo::Math::Tuple<float, 3>(maxs[0], maxs[1], maxs[2]));
}
