// Meshes and the headless context of the synthesis benchmarks: a unit cube of
// 12 unwelded triangles and a unit sphere of 19,800 triangles, both with
// position and normal per vertex.
#pragma once

#include "SurfaceVoxelExtractor.h"

#include "../libsynthesizer/tests_gl/UnitCubeMesh.h"
#include "BenchContext.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include <cmath>
#include <memory>

namespace SynthBench {

using synthTest::t_Mesh;

// A unit sphere of 100 stacks and 100 slices: 19,800 triangles.
inline const t_Mesh &sphere()
{
  static std::unique_ptr<t_Mesh> mesh;
  if (mesh)
    return *mesh;
  const unsigned stacks = 100, slices = 100;
  const unsigned nv = (stacks + 1) * slices, nt = 2 * slices * (stacks - 1);
  mesh.reset(new t_Mesh(Cadmo::Mesh::TriangleMesh::MVFPtr(Cadmo::Mesh::MVF::newPositionNormal())));
  mesh->allocate(nv, nt, 0);
  for (unsigned i = 0; i <= stacks; ++i)
    for (unsigned j = 0; j < slices; ++j) {
      const float t = float(M_PI) * float(i) / float(stacks), p = 2.0f * float(M_PI) * float(j) / float(slices);
      auto &v = mesh->vertex(i * slices + j);
      v.normal[0] = std::sin(t) * std::cos(p);
      v.normal[1] = std::sin(t) * std::sin(p);
      v.normal[2] = std::cos(t);
      for (int k = 0; k < 3; ++k)
        v.position[k] = v.normal[k];
    }
  unsigned t = 0;
  for (unsigned i = 0; i < stacks; ++i)
    for (unsigned j = 0; j < slices; ++j) {
      const unsigned a = i * slices + j, b = i * slices + (j + 1) % slices;
      const unsigned c = a + slices, d = b + slices;
      if (i > 0) {
        unsigned *tri = mesh->triangleAt(t++);
        tri[0] = a, tri[1] = b, tri[2] = d;
      }
      if (i + 1 < stacks) {
        unsigned *tri = mesh->triangleAt(t++);
        tri[0] = a, tri[1] = d, tri[2] = c;
      }
    }
  return *mesh;
}

// The unit cube, 12 triangles of their own corners with the face's normal.
inline const t_Mesh &unitCube()
{
  static std::unique_ptr<t_Mesh> mesh;
  if (mesh)
    return *mesh;
  mesh.reset(synthTest::newUnitCube());
  return *mesh;
}

} // namespace SynthBench
