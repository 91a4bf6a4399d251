// Small meshes, contour measures and the message of a Fatal, shared by the
// slicer tests.
#pragma once

#include "Slicer.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include "Cadmo/Math/Tuple.h"

#include <functional>
#include <string>
#include <vector>

namespace SlicerTest {

// The message of the Fatal that f throws, or "<no error>".
inline std::string fatalText(const std::function<void()> &f)
{
  try {
    f();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "<no error>";
}


using MeshPtr = Cadmo::Memory::Pointer::AutoPtr<Cadmo::Mesh::TriangleMesh>;

// Vertex records holding the position alone.
struct PositionOnly
{
  Cadmo::Math::v3f pos;
};
using PositionMesh = Cadmo::Mesh::TriangleMesh_generic<PositionOnly>;

// A mesh of the given positions and index triples.
inline MeshPtr meshOf(const std::vector<Cadmo::Math::v3f> &pos, const std::vector<Cadmo::Math::v3u> &tris)
{
  PositionMesh *m = new PositionMesh(unsigned(pos.size()), unsigned(tris.size()), 0, PositionMesh::MVFPtr());
  for (size_t i = 0; i < pos.size(); ++i) {
    float *p = m->posAt(unsigned(i));
    p[0] = pos[i][0];
    p[1] = pos[i][1];
    p[2] = pos[i][2];
  }
  for (size_t i = 0; i < tris.size(); ++i) {
    unsigned *t = m->triangleAt(unsigned(i));
    t[0] = tris[i][0];
    t[1] = tris[i][1];
    t[2] = tris[i][2];
  }
  m->computeBBox();
  return MeshPtr(m);
}

// The 12 triangles of the box [lo, hi], counter-clockwise seen from outside,
// each face split along a diagonal. 'skip' leaves one triangle out, 'flip'
// turns one around (-1: none).
inline MeshPtr boxMesh(Cadmo::Math::v3f lo, Cadmo::Math::v3f hi, int skip = -1, int flip = -1)
{
  std::vector<Cadmo::Math::v3f> pos = {
      {lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], hi[1], lo[2]}, {lo[0], hi[1], lo[2]},
      {lo[0], lo[1], hi[2]}, {hi[0], lo[1], hi[2]}, {hi[0], hi[1], hi[2]}, {lo[0], hi[1], hi[2]}};
  const unsigned t[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                             {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::vector<Cadmo::Math::v3u> tris;
  for (int i = 0; i < 12; ++i) {
    if (i == skip) {
      continue;
    }
    if (i == flip) {
      tris.emplace_back(t[i][0], t[i][2], t[i][1]);
    } else {
      tris.emplace_back(t[i][0], t[i][1], t[i][2]);
    }
  }
  return meshOf(pos, tris);
}

// Twice the signed area (counter-clockwise positive), in square units.
inline double doubleArea(const SliceContour &c)
{
  double a = 0.0;
  const size_t n = c.points.size();
  for (size_t i = 0; i < n; ++i) {
    const auto &p = c.points[i];
    const auto &q = c.points[(i + 1) % n];
    a += double(p[0]) * double(q[1]) - double(q[0]) * double(p[1]);
  }
  return a;
}

// Signed area of all contours of one brush of a slice, in square mm.
inline double brushArea(const std::vector<SliceContour> &slice, int brush, float mmPerInt)
{
  double a = 0.0;
  for (const SliceContour &c : slice) {
    if (c.brush == brush) {
      a += 0.5 * doubleArea(c);
    }
  }
  return a * double(mmPerInt) * double(mmPerInt);
}

inline std::vector<Cadmo::Math::v2i> pts(std::initializer_list<std::pair<int, int>> l)
{
  std::vector<Cadmo::Math::v2i> r;
  for (const auto &p : l) {
    r.emplace_back(p.first, p.second);
  }
  return r;
}

// True when b is a rotation of a (same cyclic sequence).
inline bool sameCycle(const std::vector<Cadmo::Math::v2i> &a, const std::vector<Cadmo::Math::v2i> &b)
{
  if (a.size() != b.size()) {
    return false;
  }
  const size_t n = a.size();
  for (size_t s = 0; s < n; ++s) {
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
      ok = a[i] == b[(i + s) % n];
    }
    if (ok) {
      return true;
    }
  }
  return n == 0;
}

} // namespace SlicerTest
