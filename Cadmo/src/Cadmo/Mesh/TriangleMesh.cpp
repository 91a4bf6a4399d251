// Operations of TriangleMesh that work on any record type through the virtual
// accessors: bounding box, transforms, welding, orientation and copies.
#include "Cadmo/Mesh/TriangleMesh.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

using Cadmo::Geometry::AAB;
using Cadmo::Math::Tuple;
typedef Cadmo::Memory::Array::Array<Cadmo::Mesh::uint> UintArray;

namespace Cadmo {
namespace Mesh {

// The box starts out not valid, so the first bbox() computes it.
TriangleMesh::TriangleMesh()
  : m_BBoxValid(false)
  , m_BBox()
{}

TriangleMesh::~TriangleMesh() {}

// ---- bounding box ---------------------------------------------------------

const AAB<3, float> &TriangleMesh::computeBBox() const
{
  // The limits start out reversed, so an axis on which no coordinate was accepted still has its
  // minimum above its maximum afterwards; the test below relies on that.
  float mins[3] = {1e20f, 1e20f, 1e20f};
  float maxs[3] = {-1e20f, -1e20f, -1e20f};
  const uint n = numVertices();
  for (uint i = 0; i < n; ++i) {
    const float *p = posAt(i);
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
  bool any = true;
  for (int a = 0; a < 3; ++a) {
    if (mins[a] > maxs[a]) {
      any = false; // no vertex, or no number on this axis
    }
  }
  if (any) {
    m_BBox = AAB<3, float>(Tuple<float, 3>(mins[0], mins[1], mins[2]), Tuple<float, 3>(maxs[0], maxs[1], maxs[2]));
  } else {
    // One axis without numbers is enough to give up the whole box for a default one.
    m_BBox = AAB<3, float>();
  }
  // Set for the default box as well, so an empty mesh is not measured again on each call.
  m_BBoxValid = true;
  return m_BBox;
}

// Returns a reference to the cached member, whose values change at the next computation. Code that
// moves vertices through posAt has to call invalidateBBox, as the transforms below do.
const AAB<3, float> &TriangleMesh::bbox() const
{
  if (!m_BBoxValid) {
    computeBBox();
  }
  return m_BBox;
}

// ---- transforms -------------------------------------------------------------

void TriangleMesh::applyTransform(const Cadmo::Math::Matrix4x4<float> &m)
{
  const uint n = numVertices();
  for (uint i = 0; i < n; ++i) {
    float *p = posAt(i);
    // The result goes to a separate tuple because each output coordinate may depend on all three
    // inputs, which are overwritten next.
    Tuple<float, 3> q = m.mulPoint(Tuple<float, 3>(p[0], p[1], p[2]));
    p[0] = q.data()[0];
    p[1] = q.data()[1];
    p[2] = q.data()[2];
  }
  invalidateBBox();
}

Tuple<float, 3> TriangleMesh::centerOn(const Tuple<float, 3> &c)
{
  const AAB<3, float> &box = bbox();
  Tuple<float, 3> t;
  for (int a = 0; a < 3; ++a) {
    // The translation takes the middle of the box to c: a box from 2 to 6 with a target of 0 gives
    // -4. It is worked out in full before a vertex moves.
    t.data()[a] = c.data()[a] - (box.mins.data()[a] + box.maxs.data()[a]) * 0.5f;
  }
  const uint n = numVertices();
  for (uint i = 0; i < n; ++i) {
    float *p = posAt(i);
    for (int a = 0; a < 3; ++a) {
      p[a] += t.data()[a];
    }
  }
  invalidateBBox();
  return t;
}

void TriangleMesh::scaleToUnitCube(float size, bool center)
{
  const AAB<3, float> box = bbox();
  float mins[3], e[3];
  for (int a = 0; a < 3; ++a) {
    mins[a] = box.mins.data()[a];
    e[a] = box.maxs.data()[a] - box.mins.data()[a];
  }
  // Dividing by k brings the largest extent to 'size'. With extents 10, 4, 2 and size 1, k is 10
  // and the mesh spans 1, 0.4 and 0.2. A negative size makes k negative for a box with extent, and
  // the mesh is then moved but not scaled.
  float k = (1.0f / size) * std::max(e[0], std::max(e[1], e[2]));
  // A box without extent (a single point, or no vertex) is only moved: its
  // minimum corner to the origin, or its centre to (0.5, 0.5, 0.5).
  const bool scale = k > 0.0f && std::isfinite(k);
  const uint n = numVertices();
  for (uint i = 0; i < n; ++i) {
    float *p = posAt(i);
    for (int a = 0; a < 3; ++a) {
      float v = p[a] - mins[a];
      if (scale) {
        v = v / k;
      }
      // Half the scaled extent is taken from 0.5: in the example above, the second axis is shifted
      // by 0.5 - 0.2 = 0.3 and runs from 0.3 to 0.7.
      if (center) {
        v += scale ? 0.5f - e[a] * 0.5f / k : 0.5f;
      }
      p[a] = v;
    }
  }
  invalidateBBox();
}

// ---- welding ------------------------------------------------------------------

namespace {

struct WeldKey
{
  float p[3];
  uint index;
};

// A total order on floats for sorting: numbers first (0 and -0 equivalent),
// then every NaN, all NaNs equivalent. Comparing NaNs with '<' would break
// the sort's requirements.
inline int totalCompare(float a, float b)
{
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) {
    // A NaN against a number gives 1 and so sorts after it; two NaNs give 0.
    return (int)na - (int)nb;
  }
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Orders by the three coordinates in turn, then by index. No two keys tie, as indices differ, so
// the sorted order does not depend on how std::sort treats equal elements.
inline bool weldLess(const WeldKey &a, const WeldKey &b)
{
  for (int k = 0; k < 3; ++k) {
    int c = totalCompare(a.p[k], b.p[k]);
    if (c != 0) {
      return c < 0;
    }
  }
  return a.index < b.index;
}

} // namespace

void TriangleMesh::checkCorners(const char *what) const
{
  const uint n = numVertices();
  const uint nt = numTriangles();
  for (uint t = 0; t < nt; ++t) {
    const uint *tri = triangleAt(t);
    for (int c = 0; c < 3; ++c) {
      if (tri[c] >= n) {
        throw Cadmo::Errors::Fatal("%s - triangle %u uses vertex %u of %u", what, t, tri[c], n);
      }
    }
  }
}

void TriangleMesh::mergeVertices()
{
  // Has to come before anything is changed: the corners are used below as indices into group,
  // which has one element per vertex.
  checkCorners("TriangleMesh::mergeVertices");
  const uint n = numVertices();
  std::vector<WeldKey> keys(n);
  for (uint i = 0; i < n; ++i) {
    const float *p = posAt(i);
    keys[i].p[0] = p[0];
    keys[i].p[1] = p[1];
    keys[i].p[2] = p[2];
    keys[i].index = i;
  }
  std::sort(keys.begin(), keys.end(), weldLess);

  // Groups of equal positions; a NaN coordinate is never equal, so such a
  // vertex is always alone.
  std::vector<uint> group(n);
  // Equal positions are neighbours after the sort, so comparing each key with the one before it
  // finds the groups. They are numbered in sorted order, which also becomes the new vertex order.
  // Positions A, B, A with A sorting before B give groups 0, 1, 0.
  uint numGroups = 0;
  for (uint k = 0; k < n; ++k) {
    if (k > 0) {
      const float *a = keys[k - 1].p;
      const float *b = keys[k].p;
      if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) {
        ++numGroups;
      }
    }
    group[keys[k].index] = numGroups;
  }
  // numGroups is the number of the last group, hence the one added; without vertices there is no
  // group at all.
  const uint m = n > 0 ? numGroups + 1 : 0;

  // The representative of a group is its vertex of highest index.
  UintArray reps(m);
  // Going upwards, a later vertex overwrites an earlier one of its group. For A, B, A the list is
  // 2, 1.
  for (uint v = 0; v < n; ++v) {
    reps[group[v]] = v;
  }
  if (m > 0) {
    reorderVertices(reps);
  }

  std::cerr << "before: " << n << " after: " << m << std::endl;

  // Until this loop has run, the triangles still hold indices from before the reordering. A
  // triangle with two corners in one group is kept: (0, 1, 2) becomes (0, 1, 0) in the example.
  const uint nt = numTriangles();
  for (uint t = 0; t < nt; ++t) {
    uint *tri = triangleAt(t);
    for (int c = 0; c < 3; ++c) {
      tri[c] = group[tri[c]];
      CADMO_ASSERT(tri[c] < numVertices());
    }
  }
}

void TriangleMesh::mergeNearbyVertices(float r)
{
  checkCorners("TriangleMesh::mergeNearbyVertices");
  const uint n = numVertices();
  if (n == 0) {
    return;
  }
  const AAB<3, float> &box = bbox();
  float e[3];
  for (int a = 0; a < 3; ++a) {
    e[a] = box.maxs.data()[a] - box.mins.data()[a];
  }
  // Vertices are sorted along the box's longest axis, which tends to leave the fewest candidates
  // within r. On a tie the later test wins, so z is preferred to y, and y to x.
  const float largest = std::max(e[0], std::max(e[1], e[2]));
  float axis[3] = {1, 0, 0};
  if (e[1] == largest) {
    axis[0] = 0; axis[1] = 1; axis[2] = 0;
  }
  if (e[2] == largest) {
    axis[0] = 0; axis[1] = 0; axis[2] = 1;
  }
  // The axis has a single 1 in it, so for finite coordinates this picks out one of the three.
  auto project = [&](const float *p) { return ((0.0f + axis[0] * p[0]) + axis[1] * p[1]) + axis[2] * p[2]; };

  std::vector<std::pair<float, uint>> sorted(n);
  for (uint i = 0; i < n; ++i) {
    sorted[i] = std::make_pair(project(posAt(i)), i);
  }
  std::sort(sorted.begin(), sorted.end(), [](const std::pair<float, uint> &a, const std::pair<float, uint> &b) {
    int c = totalCompare(a.first, b.first);
    return c != 0 ? c < 0 : a.second < b.second;
  });

  // rep[i] is the vertex that i will be replaced by; each starts as its own.
  std::vector<uint> rep(n);
  for (uint i = 0; i < n; ++i) {
    rep[i] = i;
  }

  const float r2 = r * r;
  Cadmo::System::ProgressBar::start(n);
  uint lo = 0, hi = 0;
  // Relies on the early return for n == 0, since n - 1 would wrap.
  const uint last = n - 1;
  for (uint k = 0; k < n; ++k) {
    Cadmo::System::ProgressBar::progress();
    const uint vk = sorted[k].second;
    const float *P = posAt(rep[vk]);
    // The window is placed around the position of vk's representative, which may differ from vk's
    // own. lo and hi move forward only.
    const float aP = project(P);
    while (lo < last && aP - r > project(posAt(sorted[lo].second))) {
      ++lo;
    }
    while (hi < last && aP + r > project(posAt(sorted[hi].second))) {
      ++hi;
    }
    // hi is included and may be the first vertex out of reach; the distance test rejects it. The
    // test is strict, so vertices exactly r apart stay separate and r = 0 welds nothing. A
    // representative is replaced by a lower index, never a higher one. With x at 0, 0.5 and 2 and
    // r = 1, rep ends as 0, 0, 2.
    for (uint o = lo; o <= hi; ++o) {
      const uint vo = sorted[o].second;
      const float *Q = posAt(rep[vo]);
      const float dx = P[0] - Q[0], dy = P[1] - Q[1], dz = P[2] - Q[2];
      if (r2 > ((0.0f + dx * dx) + dy * dy) + dz * dz && (int)vk < (int)rep[vo]) {
        rep[vo] = vk;
      }
    }
  }
  Cadmo::System::ProgressBar::end();

  // Kept vertices in ascending order of their index.
  std::vector<uint> newIndex(n, 0);
  std::vector<char> kept(n, 0);
  // A vertex is kept when at least one vertex names it as representative, so newIndex is set for
  // each value found in rep.
  for (uint i = 0; i < n; ++i) {
    kept[rep[i]] = 1;
  }
  uint m = 0;
  for (uint i = 0; i < n; ++i) {
    if (kept[i]) {
      newIndex[i] = m++;
    }
  }
  // The inverse of newIndex: reps 0, 0, 2 keep vertices 0 and 2, which get new indices 0 and 1,
  // and the list is 0, 2.
  UintArray list(m);
  for (uint i = 0; i < n; ++i) {
    if (kept[i]) {
      list[newIndex[i]] = i;
    }
  }
  reorderVertices(list);

  const uint nt = numTriangles();
  for (uint t = 0; t < nt; ++t) {
    uint *tri = triangleAt(t);
    for (int c = 0; c < 3; ++c) {
      // Two steps: rep gives the old index of the replacement, newIndex its place after the
      // reordering.
      tri[c] = newIndex[rep[tri[c]]];
      CADMO_ASSERT(tri[c] < numVertices());
    }
  }
}

// ---- orientation --------------------------------------------------------------

void TriangleMesh::orientTriangles()
{
  const uint nt = numTriangles();
  if (nt == 0) {
    return;
  }
  checkCorners("TriangleMesh::orientTriangles");
  std::vector<char> visited(nt, 0);

  // Maps an edge, whichever way it is walked, to the triangles using it: 7 to 3 and 3 to 7 share
  // the key (3, 7). Neighbours are recognised by vertex index, not by position, so triangles with
  // separate copies of the same corners are not connected here.
  std::map<std::pair<uint, uint>, std::vector<uint>> edges;
  for (uint t = 0; t < nt; ++t) {
    const uint *tri = triangleAt(t);
    for (int k = 0; k < 3; ++k) {
      uint a = tri[k], b = tri[(k + 1) % 3];
      edges[std::make_pair(std::min(a, b), std::max(a, b))].push_back(t);
    }
  }

  std::deque<uint> queue;
  while (true) {
    // Seed: the unvisited triangle holding the lowest corner.
    float best = FLT_MAX;
    // nt stands for no seed found, which ends the outer loop. Each round settles one connected
    // part of the mesh. A NaN height never compares lower, so a triangle whose three heights are
    // NaN cannot become a seed.
    uint seed = nt;
    for (uint t = 0; t < nt; ++t) {
      if (visited[t]) {
        continue;
      }
      const uint *tri = triangleAt(t);
      for (int c = 0; c < 3; ++c) {
        float z = posAt(tri[c])[2];
        if (z < best) {
          best = z;
          seed = t;
        }
      }
    }
    if (seed == nt) {
      break;
    }

    uint *s = triangleAt(seed);
    const float *p0 = posAt(s[0]);
    const float *p1 = posAt(s[1]);
    const float *p2 = posAt(s[2]);
    // The z component of the triangle's normal, from its x and y coordinates. Corners (0,0),
    // (1,0), (0,1) give 1, so that seed is flipped; a vertical triangle gives 0 and stays as it
    // is.
    if ((p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]) > 0) {
      std::swap(s[0], s[2]); // normal points up: flip so it points down (outward)
    }
    visited[seed] = 1;
    queue.push_back(seed);

    while (!queue.empty()) {
      const uint t = queue.front();
      queue.pop_front();
      uint a[3];
      memcpy(a, triangleAt(t), sizeof(a));
      for (int k = 0; k < 3; ++k) {
        const uint e0 = a[k], e1 = a[(k + 1) % 3];
        auto it = edges.find(std::make_pair(std::min(e0, e1), std::max(e0, e1)));
        // Orientation passes across edges with exactly two entries. A border edge, or one where
        // three or more triangles meet, does not say which neighbour to agree with.
        if (it == edges.end() || it->second.size() != 2) {
          continue;
        }
        for (uint u : it->second) {
          if (visited[u]) {
            continue;
          }
          // Marked when queued rather than when taken out, so a triangle is queued and possibly
          // flipped once.
          visited[u] = 1;
          uint *ut = triangleAt(u);
          for (int l = 0; l < 3; ++l) {
            // Two triangles that agree walk their shared edge in opposite directions. Beside (0,
            // 1, 2), the triangle (1, 2, 3) also goes from 1 to 2, so it becomes (3, 2, 1).
            if (ut[l] == e0 && ut[(l + 1) % 3] == e1) {
              std::swap(ut[0], ut[2]);
              break;
            }
          }
          queue.push_back(u);
        }
      }
    }
  }
}

// ---- copies -------------------------------------------------------------------

TriangleMesh *TriangleMesh::newSeparatedTriangles() const
{
  // Held by a unique_ptr so that a throw below frees the new mesh; release then hands it to the
  // caller, who owns it.
  std::unique_ptr<TriangleMesh> r(newEmpty());
  const uint nt = numTriangles();
  if (nt == 0) {
    return r.release(); // nothing to copy: an empty mesh rather than an allocation of nothing
  }
  checkCorners("TriangleMesh::newSeparatedTriangles");
  // The product is formed in 64 bits because 3 * nt would wrap in 32 bits above 1431655765
  // triangles.
  if ((uint64_t)nt * 3 > (uint64_t)UINT32_MAX) {
    throw Cadmo::Errors::Fatal("TriangleMesh::newSeparatedTriangles - %u triangles are too many", nt);
  }
  r->allocate(3 * nt, nt, 0);
  const size_t bytes = (size_t)sizeOfVertexData();
  for (uint i = 0; i < nt; ++i) {
    const uint *tri = triangleAt(i);
    uint *rt = r->triangleAt(i);
    for (int c = 0; c < 3; ++c) {
      // Triangle 2 gets vertices 6, 7 and 8. A vertex used by several triangles is copied once for
      // each use.
      rt[c] = 3 * i + c;
      memcpy(r->vertexAt(3 * i + c), vertexAt(tri[c]), bytes);
    }
  }
  return r.release();
}

TriangleMesh *TriangleMesh::clone() const
{
  std::unique_ptr<TriangleMesh> r(newEmpty());
  const uint nv = numVertices(), nt = numTriangles();
  // allocate needs both counts above 0, so a mesh with vertices but no triangles also gives an
  // empty clone.
  if (nv == 0 || nt == 0) {
    return r.release(); // nothing to copy: an empty mesh rather than an allocation of nothing
  }
  r->allocate(nv, nt, 0);
  const size_t bytes = (size_t)sizeOfVertexData();
  for (uint i = 0; i < nv; ++i) {
    memcpy(r->vertexAt(i), vertexAt(i), bytes);
  }
  // The indices can be taken over unchanged because the records were copied in the same order.
  for (uint i = 0; i < nt; ++i) {
    memcpy(r->triangleAt(i), triangleAt(i), 3 * sizeof(uint));
  }
  return r.release();
}

} // namespace Mesh
} // namespace Cadmo
