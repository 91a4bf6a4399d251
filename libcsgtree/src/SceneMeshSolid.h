// Which triangles of a scene mesh bound its solid: those of non-zero area on
// a closed piece that encloses volume at print resolution. A piece is closed
// when each of its edges is met as often in one direction as in the other,
// corners compared by position (meshes read from triangle files repeat a
// shared corner in every triangle). A zero-filled record, a needle or a sheet
// with two sides encloses no volume: drawing finds no solid there. A piece
// that is not closed (a triangle missing, a face flipped or written twice, a
// corner on another triangle's edge, a stray triangle) is closed over its
// holes when sliced. Positions in the mesh's own frame (scene units, mm).
#pragma once

#include "SceneMesh.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace SceneMeshSolid {

namespace detail {

// The bits of a coordinate, -0 as +0: equal positions give equal bits.
inline uint64_t bitsOf(float f)
{
  if (f == 0.0f) {
    f = 0.0f;
  }
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

inline uint64_t mix(uint64_t h)
{
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

inline uint64_t positionHash(const float *p)
{
  return mix(bitsOf(p[0]) * 0x9E3779B97F4A7C15ull + bitsOf(p[1]) * 0xC2B2AE3D27D4EB4Full +
             bitsOf(p[2]) * 0x165667B19E3779F9ull);
}

// A second coordinate for a hashed position, not a multiple of the first.
inline uint64_t second(uint64_t h) { return (h ^ (h >> 27)) * 0x94D049BB133111EBull; }

inline float dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace detail

// Whether six times a volume, 'volume6', is more than the rounding of the
// corners of a mesh or a piece whose box spans lo to hi: a millionth of the
// cube of its extent.
inline bool beyondRounding(double volume6, const float *lo, const float *hi)
{
  double extent = 0.0;
  for (int a = 0; a < 3; ++a) {
    extent = std::max(extent, double(hi[a]) - double(lo[a]));
  }
  return volume6 > 6e-6 * extent * extent * extent;
}

// Whether the triangle of corners p0, p0 + e1, p0 + e2, whose sides' cross
// product is c = e1 x e2, has no area: its height over its longest side is
// within float rounding of where it lies (a millionth of its distance from
// the origin, at least of one unit).
inline bool zeroArea(const float *p0, const float *e1, const float *e2, const float *c)
{
  const float e3[3] = {e2[0] - e1[0], e2[1] - e1[1], e2[2] - e1[2]};
  const float longest = std::max(std::max(detail::dot(e1, e1), detail::dot(e2, e2)), detail::dot(e3, e3));
  // Twice the area is the longest side times the height over it.
  return detail::dot(c, c) <= 1e-12f * longest * (1.0f + detail::dot(p0, p0) + longest);
}

// The same for the triangle of corners p0, p1, p2.
inline bool zeroArea(const float *p0, const float *p1, const float *p2)
{
  const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  const float c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  return zeroArea(p0, e1, e2, c);
}

// Calls f(t, corner, x) for each triangle t of 'mesh' numbered from 'from'
// up to (not including) 'to', in order, with its vertex numbers and its
// corners' positions; false, having stopped there, at a triangle that names
// a vertex the mesh does not have.
template <class F>
bool forEachTriangleIn(const t_SceneMesh &mesh, uint32_t from, uint32_t to, F &&f)
{
  const uint32_t nv = mesh.vertices().size();
  const auto *triangles = mesh.triangles().raw();
  const t_VertexData *vertices = mesh.vertices().raw();
  for (uint32_t t = from; t < to; ++t) {
    const uint32_t *corner = triangles[t].data();
    if (corner[0] >= nv || corner[1] >= nv || corner[2] >= nv) {
      return false;
    }
    const float *const x[3] = {vertices[corner[0]].pos.data(), vertices[corner[1]].pos.data(),
                               vertices[corner[2]].pos.data()};
    f(t, corner, x);
  }
  return true;
}

// The same for every triangle of 'mesh'.
template <class F>
bool forEachTriangle(const t_SceneMesh &mesh, F &&f)
{
  return forEachTriangleIn(mesh, 0, mesh.triangles().size(), f);
}

// Adds the share of the triangle whose corners' positions hash to h0, h1, h2
// (detail::positionHash) to 'sum', a number that is zero when every edge of a
// mesh's triangles is met as often in each direction, corners compared by
// position (and, for all practical meshes, only then: it is the signed area of
// the open boundaries in a plane of hashed positions).
inline void addToBalance(uint64_t h0, uint64_t h1, uint64_t h2, uint64_t &sum)
{
  // Each corner a point (h, k) of the plane; each edge (a, b) adds
  // h(a) k(b) - h(b) k(a), which its reverse takes away again.
  const uint64_t k0 = detail::second(h0), k1 = detail::second(h1), k2 = detail::second(h2);
  sum += h0 * k1 - h1 * k0 + h1 * k2 - h2 * k1 + h2 * k0 - h0 * k2;
}

// The sum of addToBalance over every triangle of 'mesh' (large meshes on
// several threads), and two looks at the 'watched' triangles: whether one
// has a reversed twin (another triangle of the same corner positions wound
// the other way, as a sheet with two sides has: it balances and encloses no
// volume), and whether one may lie on a piece too small or too thin to
// enclose volume at print resolution: it is smaller than k_SmallestPieceMm
// across, or a triangle sharing one of its edges turns back over it (their
// normals nearly opposite, as on a flat closed piece). The triangles must
// name vertices the mesh has.
struct Balance
{
  uint64_t sum = 0;
  bool twinned = false;
  bool folded = false;
};
Balance balance(const t_SceneMesh &mesh, const std::vector<uint32_t> &watched = {});

// A piece smaller than this across on every axis (mm) lays nothing: a
// hundredth of a millimetre, far below any line the slicer lays.
constexpr double k_SmallestPieceMm = 0.01;
// A closed piece thinner than this on average (twice its volume over its
// area, mm) encloses no volume at print resolution: one unit of the
// contours' integer grid.
constexpr double k_ThinnestPieceMm = 0.001;

// The mesh split into pieces (triangles sharing an edge, corners compared by
// position), with triangles of no area (unless kept) and sheets with two
// sides (a triangle written again the other way round) left out first.
struct Pieces
{
  // Per triangle, 1 when it bounds the solid: on a closed piece that
  // encloses volume at print resolution (not smaller than k_SmallestPieceMm
  // across, not thinner than k_ThinnestPieceMm on average).
  std::vector<uint8_t> counts;
  // Some piece is not closed (an edge met more often one way than the
  // other: a triangle missing, a face flipped or written twice, a corner
  // lying on another triangle's edge) and not smaller than
  // k_SmallestPieceMm across, or is closed and encloses no volume by its
  // sum but has an edge met by more than two triangles (solids sharing
  // faces that face opposite ways, whose volumes cancel): what the slicer
  // lays of it is known only by drawing it.
  bool open = false;
  // Of those, some closed piece's volume sums to nothing (to within the
  // rounding of its corners): solids that may cancel, not a thin piece.
  bool cancels = false;
  // Some closed piece that encloses volume faces the other way from the
  // volume the mesh's pieces enclose together, and lies in the box of no
  // piece facing that way: not a cavity but a solid written inside out
  // (equal cubes apart, one inside out), which a mesh drawn one way loses.
  bool turned = false;
  // Per triangle, 1 when it is drawn to measure a mesh with an open piece:
  // it counts, or lies on an open piece not smaller than k_SmallestPieceMm
  // across.
  std::vector<uint8_t> drawn;
};

// The pieces of 'mesh'. The triangles must name vertices the mesh has. With
// 'keepNoArea', triangles of no area (but those with two corners at one
// position) stay on the pieces, as drawing a closed mesh keeps them: the
// sides of a plate thinner than float rounding at its distance from the
// origin close it.
Pieces pieces(const t_SceneMesh &mesh, bool keepNoArea = false);

// Whether 'mesh' is closed (its edges balance, or do but for triangles of no
// area) and faces in: its triangles enclose their volume the other way
// round, by more than a millionth of the cube of its extent (an export of a
// mirrored part). False for a mesh whose triangles name vertices it does not
// have or whose coordinates are not finite.
bool facesIn(const t_SceneMesh &mesh);

} // namespace SceneMeshSolid
