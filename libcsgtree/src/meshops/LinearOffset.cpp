/*
 * Grows or shrinks a mesh by a chain of sweeps on private copies of its positions and triangles,
 * leaving the source node untouched. The neighbour table is built once, and each sweep then works
 * on the geometry and table left by the one before, so the order of the records matters. The swept
 * arrays are finally copied into a new mesh node, while a timer measures the part before that
 * copy.
 */
#include "meshops/CSGTreeMeshOps.h"
#include "meshops/MeshNeighbors.h"

#include "CSGTree_mesh.h"
#include "CSGTree_tessellated.h"

#include "Cadmo/Errors/Fatal.h"

#include <cmath>
#include <cstdint>
#include <iostream>

using Cadmo::Math::length;
using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using CSGTreeMeshOps::Neighbors;
using CSGTreeMeshOps::Triangle;

LinearOffsetTimer::LinearOffsetTimer() : start(Cadmo::System::Time::milliseconds()) {}

LinearOffsetTimer::~LinearOffsetTimer()
{
  elapsed += Cadmo::System::Time::milliseconds() - start;
  // Through the C++ stream, so that the Python modules' redirection sees it.
  std::cout << "linear_offset_timer: " << (int)(uint32_t)elapsed << " ms" << std::endl;
}

CSGTree::Holder linearOffset(const CSGTree::Holder &shape, const std::vector<OffsetRecord> &offsets)
{
  const CSGTree *node = shape.operator->();
  t_MeshPtr mesh;
  if (const CSGTree_mesh *m = dynamic_cast<const CSGTree_mesh *>(node)) {
    mesh = m->mesh();
  } else if (const CSGTree_tessellated *t = dynamic_cast<const CSGTree_tessellated *>(node)) {
    mesh = t->getMesh();
  } else {
    throw Cadmo::Errors::Fatal("linear offset only applies to meshes");
  }
  const m4x4f &M = node->transform();

  std::vector<v3f> positions;
  std::vector<Triangle> triangles;
  v3f accumulated(0.0f, 0.0f, 0.0f);
  {
    // Lives until the end of this block, so building the result is not measured. A Fatal thrown
    // inside the block still prints the time, as unwinding runs the destructor.
    LinearOffsetTimer timer;

    const unsigned nv = mesh->numVertices();
    if (nv == 0 || mesh->numTriangles() == 0) {
      throw Cadmo::Errors::Fatal("[linearOffset] the mesh has no triangles");
    }
    positions.resize(nv);
    for (unsigned i = 0; i < nv; ++i) {
      const float *p = mesh->posAt(i);
      positions[i] = v3f(p[0], p[1], p[2]);
    }
    triangles.resize(mesh->numTriangles());
    for (unsigned t = 0; t < mesh->numTriangles(); ++t) {
      const unsigned *tri = mesh->triangleAt(t);
      for (int k = 0; k < 3; ++k) {
        // Checked before any sweep, because the sweeps index positions with these values directly.
        if (tri[k] >= nv) {
          throw Cadmo::Errors::Fatal("[linearOffset] triangle %u refers to vertex %u, outside the mesh's %u vertices", t,
                                     tri[k], nv);
        }
      }
      triangles[t] = Triangle{tri[0], tri[1], tri[2]};
    }
    std::vector<Neighbors> table;
    // Must come before the first sweep. It is not repeated in the loop, since a sweep updates the
    // table along with the triangles it adds.
    CSGTreeMeshOps::computeNeighbors(triangles, table);

    for (const OffsetRecord &r : offsets) {
      const float len = length(r.direction);
      // Written as a negated comparison so that a NaN length is refused as well as zero; the
      // second test refuses infinity.
      if (!(len > 0.0f) || !std::isfinite(len)) {
        throw Cadmo::Errors::Fatal("[linearOffset] direction (%g, %g, %g) has no length", r.direction[0],
                                   r.direction[1], r.direction[2]);
      }
      const v3f n = r.direction * (1.0f / len);
      const float B = length(M.mulVector(n));
      if (!(B > 0.0f) || !std::isfinite(B)) {
        throw Cadmo::Errors::Fatal("[linearOffset] the shape's transform flattens the direction (%g, %g, %g)", n[0],
                                   n[1], n[2]);
      }
      // B is how long one unit along n becomes under the node's transform, so dividing by it turns
      // a world distance into mesh units. With a scale of 2 and a distance of 3, s = 2 * 3 / 2 =
      // 3, which the transform stretches to a growth of 6. A negative distance gives a negative s,
      // which shrinks.
      const float s = 2.0f * r.distance / B;
      CSGTreeMeshOps::sweepAlongDirection(n, s, positions, triangles, table);
      accumulated -= n * s;
    }
  }

  // The sizes are read after the sweeps, which may have appended wall vertices and triangles.
  t_SceneMesh *result = newSceneMesh((unsigned)positions.size(), (unsigned)triangles.size());
  t_MeshPtr held(result);
  for (size_t i = 0; i < positions.size(); ++i) {
    result->vertex((unsigned)i).pos = positions[i];
  }
  for (size_t t = 0; t < triangles.size(); ++t) {
    unsigned *tri = result->triangleAt((unsigned)t);
    tri[0] = triangles[t][0];
    tri[1] = triangles[t][1];
    tri[2] = triangles[t][2];
  }
  CSGTree *out = new CSGTree_mesh(held, "polyhedron", false, "");
  out->setTransform(Cadmo::Math::translationMatrix(accumulated * 0.5f) * M);
  return CSGTree::Holder(out);
}
