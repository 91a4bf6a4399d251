// Inputs of the centroid benchmarks on the headless context: a 20 mm cube and
// a sphere of about 20,000 triangles as meshes, points on the same sphere as a
// point buffer, and their box (mm).
#pragma once

#include "LibCellTex.h"

#include "BenchContext.h"

#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include "glimt/glimt.h"

#include <cmath>
#include <cstdlib>

namespace centroidBench {

using Cadmo::Math::v3f;
using Cadmo::Memory::Pointer::AutoPtr;

using bench::ensureContext;

// Three packed floats, 12 bytes, holding a position and nothing else.
struct Vertex12
{
  float p[3];
};

// A closed cube of side 20 mm.
inline AutoPtr<LibCellTex::t_MeshRenderer> cube()
{
  Cadmo::Mesh::TriangleMesh_generic<Vertex12> mesh;
  mesh.allocate(8, 12, 0);
  // The bits of the vertex number choose the corner: bit 0 is x, bit 1 is y and bit 2 is z. Vertex
  // 5, binary 101, lies at (20, 0, 20). The triangle table below relies on this numbering.
  for (unsigned i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k)
      mesh.posAt(i)[k] = (i >> k) & 1 ? 20.0f : 0.0f;
  const unsigned tris[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (unsigned t = 0; t < 12; ++t)
    for (int k = 0; k < 3; ++k)
      mesh.triangleAt(t)[k] = tris[t][k];
  return AutoPtr<LibCellTex::t_MeshRenderer>(new LibCellTex::t_MeshRenderer(mesh));
}

// A latitude-longitude sphere of radius 10 mm around (10, 10, 10):
// 2 x 100 x 99 = 19,800 triangles.
inline AutoPtr<LibCellTex::t_MeshRenderer> sphere()
{
  const unsigned rings = 100, segments = 100;
  Cadmo::Mesh::TriangleMesh_generic<Vertex12> mesh;
  // There are 101 rings of 100 vertices, since both poles are stored as full rings of coinciding
  // points. The triangle count leaves out one row at each pole and must equal the final value of t
  // below.
  mesh.allocate((rings + 1) * segments, 2 * segments * (rings - 1), 0);
  for (unsigned r = 0; r <= rings; ++r) {
    const double theta = M_PI * r / rings;
    for (unsigned s = 0; s < segments; ++s) {
      const double phi = 2.0 * M_PI * s / segments;
      float *p = mesh.posAt(r * segments + s);
      p[0] = float(10.0 + 10.0 * std::sin(theta) * std::cos(phi));
      p[1] = float(10.0 + 10.0 * std::sin(theta) * std::sin(phi));
      p[2] = float(10.0 + 10.0 * std::cos(theta));
    }
  }
  unsigned t = 0;
  for (unsigned r = 0; r < rings; ++r) {
    for (unsigned s = 0; s < segments; ++s) {
      // The remainder joins the last segment to the first: for s = 99, b is vertex 0 of the same
      // ring, so the surface closes without a doubled seam.
      const unsigned a = r * segments + s, b = r * segments + (s + 1) % segments;
      const unsigned c = a + segments, d = b + segments;
      // On ring 0, a and b are both the pole, so this triangle would have no area.
      if (r > 0) {
        unsigned *tri = mesh.triangleAt(t++);
        tri[0] = a, tri[1] = b, tri[2] = c;
      }
      // On the last row c and d meet in the other pole, so the second triangle is left out there.
      // Each kind thus fills 99 rows of 100.
      if (r + 1 < rings) {
        unsigned *tri = mesh.triangleAt(t++);
        tri[0] = b, tri[1] = d, tri[2] = c;
      }
    }
  }
  return AutoPtr<LibCellTex::t_MeshRenderer>(new LibCellTex::t_MeshRenderer(mesh));
}

// n points spread over the same sphere.
inline LibCellTex::InputFragmentBuffer spherePoints(int n)
{
  Cadmo::Memory::Array::Array<float> values(uint32_t(3 * n));
  // The fixed seed repeats the same points in each call, which keeps runs comparable.
  std::srand(1);
  for (int i = 0; i < n; ++i) {
    v3f d;
    float len2 = 0.0f;
    // Draws from the cube until the point falls inside the unit ball; scaling cube points directly
    // would crowd the directions of its corners. Points closer than 0.01 to the centre are
    // rejected too, so the division by the length stays well conditioned. A draw of (0.5, 0, 0)
    // ends at (20, 10, 10).
    do {
      for (int k = 0; k < 3; ++k)
        d[k] = 2.0f * float(std::rand()) / float(RAND_MAX) - 1.0f;
      len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    } while (len2 > 1.0f || len2 < 1e-4f);
    const float len = std::sqrt(len2);
    for (int k = 0; k < 3; ++k)
      values[int64_t(3 * i + k)] = 10.0f + 10.0f * d[k] / len;
  }
  LibCellTex::InputFragmentBuffer input;
  // A point takes 3 floats of 4 bytes, so the size is 12 * n bytes: 48,000,000 for 4 million
  // points. With GL_R32F each texel holds one coordinate, and a point spans three texels in a row,
  // while count is in points.
  input.buffer = AutoPtr<Cadmo::GLHelpers::GLTexBuffer>(new Cadmo::GLHelpers::GLTexBuffer(unsigned(12 * n), GL_R32F));
  input.buffer->upload(values);
  input.count = n;
  return input;
}

// Encloses both shapes exactly: the cube runs from 0 to 20 mm, and the sphere reaches 10 mm either
// side of 10.
inline const LibCellTex::t_Box Box(v3f(0.0f), v3f(20.0f));

} // namespace centroidBench
