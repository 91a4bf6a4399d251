/*
 * Sweeps point lists into triangle meshes and wraps each in a mesh node. The three builders share
 * one course: check the input, work out the exact vertex and triangle counts, allocate through the
 * size check, write the vertices ring after ring, then join neighbouring rings with two triangles
 * per quad. A running triangle index must end at the allocated count, which the assertions test.
 * Triangles refer to vertices by ring number times ring size plus position, so the vertex order
 * and the index formulas must change together.
 */
#include "extrusions/CSGTreeExtrusions.h"

#include "CSGTree_mesh.h"
#include "SceneMesh.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/Vector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

using Cadmo::Math::dot;
using Cadmo::Math::v2f;
using Cadmo::Math::v3f;

namespace {

// Writes at t and moves it on, so the callers' loops need no index formula of their own.
void setTriangle(t_SceneMesh &m, unsigned &t, unsigned a, unsigned b, unsigned c)
{
  unsigned *tri = m.triangleAt(t++);
  tri[0] = a;
  tri[1] = b;
  tri[2] = c;
}

// The largest extruded mesh: 32 Mi vertices and 64 Mi triangles (about 1.2 GB).
// Larger counts are refused before anything is allocated.
constexpr uint64_t MaxVertices = uint64_t(1) << 25;
constexpr uint64_t MaxTriangles = uint64_t(1) << 26;

// A mesh of nv vertices and nt triangles, or Fatal when the counts are beyond
// the bound or the memory cannot be had.
t_SceneMesh *newExtrusionMesh(const char *who, uint64_t nv, uint64_t nt)
{
  checkExtrusionSize(who, nv, nt);
  try {
    // The size check has bounded both counts by 2^26, so narrowing them to unsigned loses nothing.
    return newSceneMesh(unsigned(nv), unsigned(nt));
  } catch (const std::bad_alloc &) {
    throw Cadmo::Errors::Fatal("[%s] out of memory for the mesh", who);
  }
}

} // namespace

void checkExtrusionSize(const char *who, uint64_t nv, uint64_t nt)
{
  if (nv > MaxVertices || nt > MaxTriangles) {
    throw Cadmo::Errors::Fatal("[%s] too many points for one mesh", who);
  }
}

CSGTree::Holder linearExtrude(const v3f &d, std::vector<v3f> contour, bool keepOrientation)
{
  if (contour.size() < 3) {
    throw Cadmo::Errors::Fatal("[linear_extrude] (second arg) not enough points (needs three or more)");
  }
  // Checked before the size is narrowed to unsigned; the stricter bound on 2n vertices is applied
  // when the mesh is made.
  if (contour.size() > MaxVertices) {
    throw Cadmo::Errors::Fatal("[linear_extrude] too many points for one mesh");
  }
  const unsigned n = (unsigned)contour.size();

  // Sums twice the signed area of the contour projected on the plane of U and V. A unit square
  // running counter-clockwise gives 2, the same square clockwise -2, and the negative one is
  // reversed. The contour is a by-value copy, so the caller's points keep their order.
  if (!keepOrientation) {
    const auto [U, V] = Cadmo::Math::Vector::frame(d);
    float area = 0.0f;
    for (unsigned i = 0; i < n; ++i) {
      const v3f &p = contour[i];
      const v3f &q = contour[(i + 1) % n];
      area += dot(p, U) * dot(q, V) - dot(p, V) * dot(q, U);
    }
    if (area < 0.0f) {
      std::reverse(contour.begin(), contour.end());
    }
  }

  // Two triangles for each of the n sides and n - 2 for each cap: 2n + 2(n - 2) = 4n - 4. A square
  // gives 8 vertices and 12 triangles.
  t_SceneMesh *mesh = newExtrusionMesh("linear_extrude", 2 * uint64_t(n), 4 * uint64_t(n) - 4);
  t_MeshPtr held(mesh);
  for (unsigned i = 0; i < n; ++i) {
    mesh->vertex(i).pos = contour[i];
    mesh->vertex(n + i).pos = contour[i] + d;
  }
  unsigned t = 0;
  for (unsigned j = 0; j < n; ++j) {
    // The last side wraps to the first point: for n = 4, j = 3 gives the triangles 3 0 4 and 4 7
    // 3.
    const unsigned c = (j + 1) % n;
    setTriangle(*mesh, t, j, c, n + c);
    setTriangle(*mesh, t, n + c, n + j, j);
  }
  // The two fans wind opposite ways so that the caps face apart. For n = 4 they are 0 2 1 and 0 3
  // 2 at the start, 4 5 6 and 4 6 7 at the end, and each contour edge runs against its side
  // triangle.
  for (unsigned a = 1; a + 1 < n; ++a) {
    setTriangle(*mesh, t, 0, a + 1, a);
    setTriangle(*mesh, t, n, n + a, n + a + 1);
  }
  CADMO_ASSERT(t == mesh->numTriangles());
  return CSGTree::Holder(new CSGTree_mesh(held, "polyhedron", false, ""));
}

CSGTree::Holder rotateExtrude(const std::vector<v2f> &profile, int steps)
{
  if (profile.empty()) {
    throw Cadmo::Errors::Fatal("[rotate_extrude] (first arg) not enough points (needs one or more)");
  }
  if (steps < 1) {
    throw Cadmo::Errors::Fatal("[rotate_extrude] (second arg) not enough steps (needs one or more)");
  }
  t_SceneMesh *mesh =
      newExtrusionMesh("rotate_extrude", (uint64_t)steps * profile.size(), 2 * (uint64_t)steps * profile.size());
  const unsigned m = (unsigned)profile.size();
  const unsigned s = (unsigned)steps;

  t_MeshPtr held(mesh);
  unsigned v = 0;
  for (unsigned k = 0; k < s; ++k) {
    // The ring at a full turn is not written, since it would repeat ring 0. Four steps give angles
    // of about -1, 0.571, 2.142 and 3.712.
    const float theta = (float)k * 6.2831855f / (float)s - 1.0f;
    const float c = std::cos(theta), sn = std::sin(theta);
    for (unsigned i = 0; i < m; ++i) {
      mesh->vertex(v++).pos = v3f(profile[i][0] * c, profile[i][0] * sn, profile[i][1]);
    }
  }
  CADMO_ASSERT(v == mesh->numVertices());
  unsigned t = 0;
  for (unsigned k = 0; k < s; ++k) {
    // Both the ring and the profile wrap round, which closes the surface without caps. With m = 3
    // and s = 4, the last quad (k = 3, i = 2) gives 11 2 0 and 11 0 9.
    const unsigned k1 = (k + 1) % s;
    for (unsigned i = 0; i < m; ++i) {
      const unsigned i1 = (i + 1) % m;
      setTriangle(*mesh, t, k * m + i, k1 * m + i, k1 * m + i1);
      setTriangle(*mesh, t, k * m + i, k1 * m + i1, k * m + i1);
    }
  }
  CADMO_ASSERT(t == mesh->numTriangles());
  return CSGTree::Holder(new CSGTree_mesh(held, "polyhedron", false, ""));
}

// Point k of one section is joined to point k of the next, and the order is taken as given:
// nothing is turned round here, so the sections' winding decides which way the faces look.
CSGTree::Holder sectionsExtrude(const std::vector<std::vector<v3f>> &sections)
{
  if (sections.size() < 2) {
    throw Cadmo::Errors::Fatal("[sections_extrude] not enough sections (needs two or more)");
  }
  const size_t n = sections[0].size();
  for (size_t i = 1; i < sections.size(); ++i) {
    if (sections[i].size() != n) {
      throw Cadmo::Errors::Fatal("[sections_extrude] section %d has %d points, the first one %d (all need the same number)",
                                 (int)i + 1, (int)sections[i].size(), (int)n);
    }
  }
  if (n < 2) {
    throw Cadmo::Errors::Fatal("[sections_extrude] not enough points per section (needs two or more)");
  }
  const uint64_t S = sections.size();
  // S - 1 bands of 2n triangles and two fans of n - 2 add up to 2Sn - 4: three sections of four
  // points give 16 + 4 = 20. With n = 2 the fans are empty.
  t_SceneMesh *mesh = newExtrusionMesh("sections_extrude", S * n, 2 * S * n - 4);
  t_MeshPtr held(mesh);
  const unsigned un = (unsigned)n;
  for (unsigned j = 0; j < S; ++j) {
    for (unsigned k = 0; k < un; ++k) {
      mesh->vertex(j * un + k).pos = sections[j][k];
    }
  }
  unsigned t = 0;
  for (unsigned j = 0; j + 1 < S; ++j) {
    for (unsigned k = 0; k < un; ++k) {
      const unsigned k1 = (k + 1) % un;
      setTriangle(*mesh, t, j * un + k, j * un + k1, (j + 1) * un + k1);
      setTriangle(*mesh, t, (j + 1) * un + k1, (j + 1) * un + k, j * un + k);
    }
  }
  // First vertex of the last section: 8 for three sections of four points, whose end fan is then 8
  // 9 10 and 8 10 11.
  const unsigned L = (unsigned)(S - 1) * un;
  for (unsigned a = 1; a + 1 < un; ++a) {
    setTriangle(*mesh, t, 0, a + 1, a);
    setTriangle(*mesh, t, L, L + a, L + a + 1);
  }
  CADMO_ASSERT(t == mesh->numTriangles());
  return CSGTree::Holder(new CSGTree_mesh(held, "polyhedron", false, ""));
}
