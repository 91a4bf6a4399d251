/*
 * Allocates the scene's position-only meshes and measures the box of the corners their triangles
 * name. Each chunk of triangles fills an extent of its own, possibly on its own thread, and these
 * are merged once all are done, so the pass needs no lock.
 */
#include "SceneMesh.h"

#include "Cadmo/Mesh/VertexFormat_dynamic.h"

#include "MeshChunks.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// The mesh comes from a bare new, so the caller must take ownership.
t_SceneMesh *newSceneMesh(unsigned nv, unsigned nt)
{
  return new t_SceneMesh(nv, nt, 0, Cadmo::Mesh::TriangleMesh::MVFPtr(Cadmo::Mesh::MVF::newPosition()));
}

Cadmo::Geometry::AAB<3, float> usedCornersBox(const Cadmo::Mesh::TriangleMesh &mesh)
{
  const unsigned nv = mesh.numVertices();
  const unsigned nt = mesh.numTriangles();
  // Null for a mesh with another vertex record, which is then read through its general accessors.
  const auto *scene = dynamic_cast<const t_SceneMesh *>(&mesh);
  struct Extent
  {
    // Starts inverted, so a chunk without usable corners changes nothing in the merge.
    float mins[3] = {1e20f, 1e20f, 1e20f};
    float maxs[3] = {-1e20f, -1e20f, -1e20f};
  };
  // The corners of each chunk of triangles, straight from the vertices they
  // name (a vertex no triangle names is never read).
  const std::vector<Extent> parts = MeshChunks::inChunks<Extent>(nt, [&](uint64_t from, uint64_t to) {
    Extent e;
    for (uint64_t t = from; t < to; ++t) {
      const unsigned *corner = scene != nullptr ? scene->triangles().raw()[t].data() : mesh.triangleAt(t);
      for (int c = 0; c < 3; ++c) {
        // An index past the vertices is skipped, not read.
        if (corner[c] >= nv) {
          continue;
        }
        const float *p = scene != nullptr ? scene->vertices().raw()[corner[c]].pos.data() : mesh.posAt(corner[c]);
        for (int a = 0; a < 3; ++a) {
          // a NaN coordinate fails both tests
          if (p[a] < e.mins[a]) {
            e.mins[a] = p[a];
          }
          if (p[a] > e.maxs[a]) {
            e.maxs[a] = p[a];
          }
        }
      }
    }
    return e;
  });
  Extent all;
  for (const Extent &e : parts) {
    for (int a = 0; a < 3; ++a) {
      all.mins[a] = std::min(all.mins[a], e.mins[a]);
      all.maxs[a] = std::max(all.maxs[a], e.maxs[a]);
    }
  }
  for (int a = 0; a < 3; ++a) {
    // One axis still inverted empties the whole box: if every x is NaN, 1e20 > -1e20 holds
    // whatever y and z are. A flat mesh, with equal bounds, passes.
    if (all.mins[a] > all.maxs[a]) {
      return Cadmo::Geometry::AAB<3, float>();
    }
  }
  return Cadmo::Geometry::AAB<3, float>(Cadmo::Math::Tuple<float, 3>(all.mins[0], all.mins[1], all.mins[2]),
                                        Cadmo::Math::Tuple<float, 3>(all.maxs[0], all.maxs[1], all.maxs[2]));
}
