#include "TriangleMeshPieces.h"

#include "TriangleMeshHoleCap.h"
#include "TriangleMeshNearPoints.h"
#include "TriangleMeshRay.h"
#include "TriangleMeshWelder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace {

// The welders' filing cells, in tolerances: a mesh's vertices lie far more
// than k_WeldMm apart, and open edges' ends (welded coarser) lie as dense as
// its triangles' corners.
constexpr double k_FineFiling = 32.0;
constexpr double k_CoarseFiling = 16.0;

struct UnionFind
{
  std::vector<int32_t> parent;
  explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  int32_t find(int32_t a)
  {
    while (parent[size_t(a)] != a) {
      parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
      a = parent[size_t(a)];
    }
    return a;
  }
  void join(int32_t a, int32_t b)
  {
    a = find(a);
    b = find(b);
    if (a != b) {
      parent[size_t(std::max(a, b))] = std::min(a, b);
    }
  }
};

using D3 = std::array<double, 3>;

D3 sub(const std::array<float, 3> &p, const D3 &o)
{
  return {double(p[0]) - o[0], double(p[1]) - o[1], double(p[2]) - o[2]};
}
D3 cross(const D3 &a, const D3 &b)
{
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const D3 &a, const D3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const D3 &a) { return std::sqrt(dot(a, a)); }

// Items 0 .. items - 1 filed by their key (keyOf(i) < keys) as compressed
// rows: the items of key k are row[rowStart[k] .. rowStart[k + 1]), in order.
template <typename KeyOf>
void fileByKey(size_t keys, size_t items, const KeyOf &keyOf, std::vector<int32_t> &rowStart, std::vector<int32_t> &row)
{
  rowStart.assign(keys + 1, 0);
  for (size_t i = 0; i < items; ++i) {
    rowStart[size_t(keyOf(i)) + 1] += 1;
  }
  for (size_t k = 0; k < keys; ++k) {
    rowStart[k + 1] += rowStart[k];
  }
  row.assign(items, 0);
  std::vector<int32_t> fill(rowStart.begin(), rowStart.end() - 1);
  for (size_t i = 0; i < items; ++i) {
    row[size_t(fill[size_t(keyOf(i))]++)] = int32_t(i);
  }
}

} // namespace

namespace {

// The corners of the triangles of 'mesh' welded (each vertex, in index order,
// onto the first position within k_WeldMm, or a new one in 'positions';
// 'welded': the vertices moved); triangles of two equal corners are left out.
std::vector<std::array<uint32_t, 3>> weldCorners(const Cadmo::Mesh::TriangleMesh &mesh,
                                                 const std::vector<char> &leaveOut,
                                                 std::vector<std::array<float, 3>> &positions, size_t &welded)
{
  const uint32_t nv = mesh.numVertices();
  const uint32_t nt = mesh.numTriangles();
  // Welded vertex of every mesh vertex that a triangle names.
  std::vector<uint32_t> weld(nv, UINT32_MAX);
  TriangleMeshWelder welder(nv, k_WeldMm, k_FineFiling);
  std::vector<std::array<uint32_t, 3>> corners;
  corners.reserve(nt);
  for (uint32_t t = 0; t < nt; ++t) {
    if (!leaveOut.empty() && leaveOut[t]) {
      continue;
    }
    const Cadmo::Mesh::uint *tri = mesh.triangleAt(t);
    std::array<uint32_t, 3> w;
    for (int k = 0; k < 3; ++k) {
      uint32_t &v = weld[tri[k]];
      if (v == UINT32_MAX) {
        const float *p = mesh.posAt(tri[k]);
        v = welder.weld(p, positions);
        const std::array<float, 3> &q = positions[v];
        welded += (q[0] != p[0] || q[1] != p[1] || q[2] != p[2]) ? 1 : 0;
      }
      w[size_t(k)] = v;
    }
    if (w[0] == w[1] || w[1] == w[2] || w[2] == w[0]) {
      continue;
    }
    corners.push_back(w);
  }
  return corners;
}

// The welded triangles 'corners' with a facet written twice counted once and
// one written both ways not at all (in the order first written).
std::vector<std::array<uint32_t, 3>> facetsOnce(const std::vector<std::array<uint32_t, 3>> &corners)
{
  // A facet written twice counts once; written both ways, not at all.
  struct Facet
  {
    int32_t ways[2] = {0, 0};
    int32_t first[2] = {-1, -1};
  };
  std::vector<std::array<uint32_t, 3>> tris;
  {
    TriangleMeshFlatIndex<std::array<uint32_t, 3>> facetIndex;
    facetIndex.reserve(corners.size());
    std::vector<Facet> facets;
    facets.reserve(corners.size());
    for (size_t k = 0; k < corners.size(); ++k) {
      const std::array<uint32_t, 3> &w = corners[k];
      std::array<uint32_t, 3> sorted = w;
      std::sort(sorted.begin(), sorted.end());
      // A rotation of the sorted corners runs the same way round.
      const bool even = (w[0] == sorted[0] && w[1] == sorted[1]) || (w[1] == sorted[0] && w[2] == sorted[1]) ||
                        (w[2] == sorted[0] && w[0] == sorted[1]);
      int32_t id = facetIndex.insert(sorted);
      if (id < 0) {
        id = int32_t(facets.size());
        facets.emplace_back();
      }
      Facet &f = facets[size_t(id)];
      const int way = even ? 0 : 1;
      f.ways[way] += 1;
      if (f.first[way] < 0) {
        f.first[way] = int32_t(k);
      }
    }
    tris.reserve(facets.size());
    {
      std::vector<int32_t> keep;
      keep.reserve(facets.size());
      for (const Facet &f : facets) {
        if (f.ways[0] != f.ways[1]) {
          keep.push_back(f.first[f.ways[0] > f.ways[1] ? 0 : 1]);
        }
      }
      std::sort(keep.begin(), keep.end());
      for (int32_t k : keep) {
        tris.push_back(corners[size_t(k)]);
      }
    }
  }
  return tris;
}

// The edges of the triangles into 'edges' (empty), and per edge how many
// triangles have it.
std::vector<int32_t> edgeUses(const std::vector<std::array<uint32_t, 3>> &tris, TriangleMeshFlatIndex<uint64_t> &edges)
{
  edges.reserve(tris.size() * 3 / 2 + 1);
  std::vector<int32_t> uses;
  for (const std::array<uint32_t, 3> &t : tris) {
    for (size_t e = 0; e < 3; ++e) {
      int32_t id = edges.insert(weldedEdgeKey(t[e], t[(e + 1) % 3]));
      if (id < 0) {
        id = int32_t(uses.size());
        uses.push_back(0);
      }
      uses[size_t(id)] += 1;
    }
  }
  return uses;
}

// The triangles 'tris' (welded corners into 'positions') with the ends of
// their open edges (of one triangle) welded again within k_CoarseWeldMm, and
// never within more than k_CoarseWeldShare of the shortest edge (so that no
// feature the mesh draws collapses); 'merged': the ends moved onto another.
// Triangles left with two equal corners are left out, and facets counted
// once again.
std::vector<std::array<uint32_t, 3>> weldOpenEndsCoarser(const std::vector<std::array<float, 3>> &positions,
                                                        const std::vector<std::array<uint32_t, 3>> &tris,
                                                        size_t &merged)
{
  merged = 0;
  // The shortest edge bounds the tolerance.
  double shortest = HUGE_VAL;
  for (const std::array<uint32_t, 3> &t : tris) {
    for (size_t e = 0; e < 3; ++e) {
      const std::array<float, 3> &a = positions[t[e]];
      const D3 pa{double(a[0]), double(a[1]), double(a[2])};
      shortest = std::min(shortest, norm(sub(positions[t[(e + 1) % 3]], pa)));
    }
  }
  const double tolerance = std::min(k_CoarseWeldMm, k_CoarseWeldShare * shortest);
  if (!(tolerance > k_WeldMm)) {
    return {};
  }
  TriangleMeshFlatIndex<uint64_t> edges;
  std::vector<int32_t> uses = edgeUses(tris, edges);
  std::vector<char> end(positions.size(), 0);
  size_t openBefore = 0;
  for (size_t id = 0; id < uses.size(); ++id) {
    if (uses[id] == 1) {
      openBefore += 1;
      const uint64_t k = edges.key(id);
      end[size_t(k >> 32)] = 1;
      end[size_t(k & 0xffffffffu)] = 1;
    }
  }
  std::vector<uint32_t> ends;
  for (uint32_t v = 0; v < uint32_t(positions.size()); ++v) {
    if (end[v]) {
      ends.push_back(v);
    }
  }
  // Only an open edge with an end that another end lies within the
  // tolerance of can close (an edge whose ends stay alone keeps its one
  // triangle: any other with both its ends would have shared it; below,
  // the same is asked of the ends the weld moves): where too few of them
  // are, the weld cannot close enough to be kept (loose triangles touching
  // at a corner here and there), and is not made.
  const auto fewMayClose = [&](const std::vector<char> &moves) {
    size_t mayClose = 0;
    for (size_t id = 0; id < uses.size(); ++id) {
      const uint64_t k = edges.key(id);
      mayClose += uses[id] == 1 && (moves[size_t(k >> 32)] || moves[size_t(k & 0xffffffffu)]) ? 1 : 0;
    }
    return double(mayClose) < k_CoarseWeldLeftOutShare * double(openBefore);
  };
  {
    std::vector<char> near(positions.size(), 0);
    if (markNearPoints(positions, ends, tolerance, near) && fewMayClose(near)) {
      return {};
    }
  }
  std::vector<uint32_t> to(positions.size());
  std::iota(to.begin(), to.end(), 0u);
  {
    TriangleMeshWelder welder(ends.size(), tolerance, k_CoarseFiling);
    std::vector<std::array<float, 3>> at;
    std::vector<uint32_t> firstAt;
    for (size_t i = 0; i < ends.size(); ++i) {
      const uint32_t v = ends[i];
      const uint32_t w = welder.weld(positions[v].data(), at);
      if (w == firstAt.size()) {
        firstAt.push_back(v);
      } else {
        to[v] = firstAt[w];
        merged += 1;
      }
    }
  }
  if (merged == 0) {
    return {};
  }
  {
    std::vector<char> &joined = end;
    std::fill(joined.begin(), joined.end(), 0);
    for (uint32_t v = 0; v < uint32_t(to.size()); ++v) {
      if (to[v] != v) {
        joined[v] = 1;
        joined[to[v]] = 1;
      }
    }
    if (fewMayClose(joined)) {
      merged = 0;
      return {};
    }
  }
  edges = TriangleMeshFlatIndex<uint64_t>();
  uses = {};
  std::vector<std::array<uint32_t, 3>> moved;
  moved.reserve(tris.size());
  for (const std::array<uint32_t, 3> &t : tris) {
    const std::array<uint32_t, 3> w{to[t[0]], to[t[1]], to[t[2]]};
    if (w[0] != w[1] && w[1] != w[2] && w[2] != w[0]) {
      moved.push_back(w);
    }
  }
  moved = facetsOnce(moved);
  // Ends that met closing no edge, or few of them (loose triangles touching
  // at a corner, here and there along an edge): nothing to take apart
  // again.
  TriangleMeshFlatIndex<uint64_t> after;
  uses = edgeUses(moved, after);
  const size_t openAfter = size_t(std::count(uses.begin(), uses.end(), 1));
  if (openAfter >= openBefore ||
      double(openBefore - openAfter) < k_CoarseWeldLeftOutShare * double(openBefore)) {
    merged = 0;
    return {};
  }
  return moved;
}

void analyseWelded(TriangleMeshPieces &out, std::vector<std::array<uint32_t, 3>> tris, bool mirrored,
                   const TriangleMeshInsideAnother &insideAnother, bool peel, bool parts);
} // namespace

TriangleMeshPieces analyseTriangleMeshPieces(const Cadmo::Mesh::TriangleMesh &mesh, bool mirrored,
                                             const TriangleMeshInsideAnother &insideAnother,
                                             const std::vector<char> &leaveOut)
{
  TriangleMeshPieces out;
  std::vector<std::array<uint32_t, 3>> tris = facetsOnce(weldCorners(mesh, leaveOut, out.positions, out.welded));
  const size_t count = tris.size();
  // The welded triangles, kept for a second look (below).
  std::vector<std::array<uint32_t, 3>> first = tris;
  analyseWelded(out, std::move(tris), mirrored, insideAnother, true, true);
  // The mesh's own triangles that lay something (caps of bent holes aside).
  const auto laid = [](const TriangleMeshPieces &p) { return p.triangles.size() - p.capTriangles; };
  if (out.layNothing == 0 || double(count - laid(out)) < k_CoarseWeldLeftOutShare * double(count)) {
    return out;
  }
  // Open pieces that lay nothing, a good part of the mesh, may be surfaces
  // written apart (a CAD export's faces as separate patches, corners off by
  // more than k_WeldMm): their open edges' ends are welded again, coarser,
  // and the mesh is taken apart again; kept where more of it lays something.
  // (A few triangles left out of a large mesh are a hole its caps close.)
  TriangleMeshPieces again;
  again.positions = out.positions;
  const size_t welded = out.welded;
  tris = std::move(first);
  size_t merged = 0;
  std::vector<std::array<uint32_t, 3>> coarse = weldOpenEndsCoarser(again.positions, tris, merged);
  if (merged == 0) {
    return out;
  }
  tris = {};
  analyseWelded(again, std::move(coarse), mirrored, insideAnother, true, true);
  if (laid(again) <= laid(out)) {
    return out;
  }
  again.welded = welded + merged;
  return again;
}

namespace {

// The vector area of a triangle (mm^2), turned round when 'flipped'.
D3 turnedArea(const std::vector<std::array<float, 3>> &positions, const std::array<uint32_t, 3> &w, bool flipped)
{
  const D3 a{double(positions[w[0]][0]), double(positions[w[0]][1]), double(positions[w[0]][2])};
  const D3 c = cross(sub(positions[w[1]], a), sub(positions[w[2]], a));
  const double s = flipped ? -0.5 : 0.5;
  return {s * c[0], s * c[1], s * c[2]};
}

// Triangles with an open edge (of one triangle) along which two other open
// edges run, split at a corner between its ends: a T-junction, where the
// surface goes on across the edge though no edge of the mesh says so. Looked
// for from corners with few open edges (a corner where many loose triangles
// meet is no T-junction's).
std::vector<char> slitTriangles(const std::vector<std::array<float, 3>> &positions,
                                const TriangleMeshFlatIndex<uint64_t> &edgeIndex, const std::vector<int32_t> &rowStart,
                                const std::vector<int32_t> &row, size_t n)
{
  constexpr size_t most = 16;
  std::vector<char> slit(n, 0);
  const size_t ne = edgeIndex.size();
  const auto isOpen = [&](size_t e) { return rowStart[e + 1] - rowStart[e] == 1; };
  // Open edges by corner (both ways).
  std::vector<std::pair<uint32_t, uint32_t>> ends;
  for (size_t e = 0; e < ne; ++e) {
    if (isOpen(e)) {
      const uint64_t k = edgeIndex.key(e);
      ends.emplace_back(uint32_t(k >> 32), uint32_t(k & 0xffffffffu));
      ends.emplace_back(uint32_t(k & 0xffffffffu), uint32_t(k >> 32));
    }
  }
  std::sort(ends.begin(), ends.end());
  const auto mark = [&](uint32_t a, uint32_t b) {
    const int32_t id = edgeIndex.find(weldedEdgeKey(a, b));
    slit[size_t(row[size_t(rowStart[size_t(id)])]) / 3] = 1;
  };
  for (size_t i = 0; i < ends.size();) {
    size_t j = i;
    while (j < ends.size() && ends[j].first == ends[i].first) {
      ++j;
    }
    if (j - i <= most) {
      const uint32_t a = ends[i].first;
      const D3 pa{double(positions[a][0]), double(positions[a][1]), double(positions[a][2])};
      for (size_t k = i; k < j; ++k) {
        const uint32_t b = ends[k].second;
        const D3 ab = sub(positions[b], pa);
        const double ll = dot(ab, ab);
        for (size_t q = i; q < j && ll > 0.0; ++q) {
          const uint32_t m = ends[q].second;
          const int32_t mb = m == b ? -1 : edgeIndex.find(weldedEdgeKey(m, b));
          if (mb < 0 || !isOpen(size_t(mb))) {
            continue;
          }
          // The corner between the ends, on the edge within a hair.
          const D3 am = sub(positions[m], pa);
          const double t = dot(am, ab) / ll;
          if (t > 0.0 && t < 1.0 && norm(cross(am, ab)) <= 10.0 * k_WeldMm * std::sqrt(ll)) {
            mark(a, b);
            mark(a, m);
            mark(m, b);
          }
        }
      }
    }
    i = j;
  }
  return slit;
}

// Triangles to leave out at bridges, per triangle (empty when none). A
// bridge is an edge of two triangles that is the only way between them (a
// fin or a flap standing on a hole's rim meets the solid only there); both
// its corners then lie off a closed fan of triangles ('offFan', per welded
// corner), so only such edges are tried: from its two triangles at once
// ('across': per side of a triangle, the other triangle's side on its edge,
// or -1), one triangle a side in turn, until the two sides meet (no bridge)
// or one side has no triangle left to reach.
// That side is left out when it lays nothing on its own, weighed by its
// triangles (as turned to agree): smaller than k_SmallestPieceMm across, or
// its triangles' vector areas adding up to more than k_MostCapShare of their
// area (its holes' caps would, as a sheet's) -- unless it goes on across a
// T-junction (there the bridge is no fin's edge: the surface was only written
// in pieces), or unless it is surface going on: a corner of it off the
// bridge is a corner of a triangle beyond it too (it meets the rest
// elsewhere, as what is left of a face beside a missing one does), or its
// corners off the bridge lie on the surface: each on the plane of a
// triangle beyond the side at the bridge's corners, and none past any of
// those planes, out of the solid (what is left of a face at a corner whose
// other faces are missing, or surface across the hole; a fin or flap stands
// out past one of those planes by more than k_FlapOutMm, or into the solid
// off them all). A side of
// more than k_MostFlapTriangles is not followed to its end, and the walks
// share a budget of twice the triangles, past which no more is left out (a
// mesh riddled with holes pays a few walks per edge).
constexpr size_t k_MostFlapTriangles = 16;
constexpr double k_FlapOutMm = 10.0 * k_WeldMm;

std::vector<char> leftAtBridges(const std::vector<std::array<float, 3>> &positions,
                                const std::vector<std::array<uint32_t, 3>> &tris, const std::vector<char> &flipped,
                                const std::vector<int32_t> &piece, int32_t numPieces,
                                const std::vector<int32_t> &across, const std::vector<char> &offFan,
                                const TriangleMeshFlatIndex<uint64_t> &edgeIndex, const std::vector<int32_t> &rowStart,
                                const std::vector<int32_t> &row)
{
  const size_t n = tris.size();
  const size_t ne = edgeIndex.size();
  std::vector<char> drop;
  std::vector<char> slit;
  std::vector<int32_t> mark;
  std::array<std::vector<int32_t>, 2> reached;
  size_t budget = 2 * n + 1024;
  int32_t stamp = 0;
  const auto lays = [&](const std::vector<int32_t> &side) {
    double area = 0.0;
    D3 vector{0, 0, 0};
    D3 lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (int32_t t : side) {
      const D3 c = turnedArea(positions, tris[size_t(t)], flipped[size_t(t)] != 0);
      area += norm(c);
      for (size_t k = 0; k < 3; ++k) {
        vector[k] += c[k];
        for (uint32_t v : tris[size_t(t)]) {
          lo[k] = std::min(lo[k], double(positions[v][k]));
          hi[k] = std::max(hi[k], double(positions[v][k]));
        }
      }
    }
    const double extent = std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
    return extent >= k_SmallestPieceMm && area > 0.0 && norm(vector) <= k_MostCapShare * area;
  };
  // The triangles at each welded corner (listed once a side is to be weighed).
  std::vector<int32_t> atStart;
  std::vector<int32_t> at;
  std::vector<uint32_t> corners;
  std::vector<char> onPlane;
  std::vector<bool> facesIn;
  // Whether the side beyond the bridge a-b is surface that goes on: a corner
  // of it off the bridge is a corner of a triangle beyond it too, or they
  // all lie on the solid's side of the plane of every triangle beyond it at
  // a or b, each on one of those planes (the solid's side: the one its
  // piece faces away from, as most of it does, mirrored or inside out).
  const auto goesOn = [&](const std::vector<int32_t> &side, uint32_t a, uint32_t b) {
    if (atStart.empty()) {
      // Each piece's way: its triangles' volume about the mean of their
      // corners (a piece with holes faces the way most of it does).
      std::vector<D3> mean(size_t(numPieces), D3{0, 0, 0});
      std::vector<double> volume(size_t(numPieces), 0.0);
      std::vector<double> count(size_t(numPieces), 0.0);
      for (size_t t = 0; t < n; ++t) {
        for (uint32_t v : tris[t]) {
          for (size_t k = 0; k < 3; ++k) {
            mean[size_t(piece[t])][k] += double(positions[v][k]);
          }
        }
        count[size_t(piece[t])] += 3.0;
      }
      for (size_t q = 0; q < mean.size(); ++q) {
        for (double &c : mean[q]) {
          c /= std::max(1.0, count[q]);
        }
      }
      for (size_t t = 0; t < n; ++t) {
        const D3 &o = mean[size_t(piece[t])];
        const D3 a = sub(positions[tris[t][0]], o);
        D3 b = sub(positions[tris[t][1]], o);
        D3 c = sub(positions[tris[t][2]], o);
        if (flipped[t] != 0) {
          std::swap(b, c);
        }
        volume[size_t(piece[t])] += dot(a, cross(b, c));
      }
      facesIn.assign(size_t(numPieces), false);
      for (size_t q = 0; q < volume.size(); ++q) {
        facesIn[q] = volume[q] < 0.0;
      }
      // (Filed by corner: the triangle's corner k as 3 t + k.)
      fileByKey(positions.size(), 3 * n, [&](size_t c) { return tris[c / 3][c % 3]; }, atStart, at);
      for (int32_t &c : at) {
        c /= 3;
      }
    }
    const auto inSide = [&](int32_t t) { return std::find(side.begin(), side.end(), t) != side.end(); };
    corners.clear();
    for (int32_t t : side) {
      corners.insert(corners.end(), tris[size_t(t)].begin(), tris[size_t(t)].end());
    }
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    corners.erase(std::remove_if(corners.begin(), corners.end(), [&](uint32_t v) { return v == a || v == b; }),
                  corners.end());
    for (uint32_t v : corners) {
      for (int32_t k = atStart[v]; k < atStart[size_t(v) + 1]; ++k) {
        if (!inSide(at[size_t(k)])) {
          return true;
        }
      }
    }
    onPlane.assign(corners.size(), 0);
    for (uint32_t end : {a, b}) {
      for (int32_t k = atStart[end]; k < atStart[size_t(end) + 1]; ++k) {
        const int32_t t = at[size_t(k)];
        if (inSide(t)) {
          continue;
        }
        const std::array<uint32_t, 3> &w = tris[size_t(t)];
        const D3 nrm = turnedArea(positions, w, (flipped[size_t(t)] != 0) != facesIn[size_t(piece[size_t(t)])]);
        const double len = norm(nrm);
        if (!(len > 0.0)) {
          continue;
        }
        const D3 o{double(positions[w[0]][0]), double(positions[w[0]][1]), double(positions[w[0]][2])};
        for (size_t c = 0; c < corners.size(); ++c) {
          const double out = dot(sub(positions[corners[c]], o), nrm) / len;
          if (out > k_FlapOutMm) {
            return false;
          }
          onPlane[c] |= out >= -k_FlapOutMm ? 1 : 0;
        }
      }
    }
    return std::all_of(onPlane.begin(), onPlane.end(), [](char c) { return c != 0; });
  };
  for (size_t e = 0; e < ne && budget > 0; ++e) {
    const uint64_t key = edgeIndex.key(e);
    if (rowStart[e + 1] - rowStart[e] != 2 || !offFan[size_t(key >> 32)] || !offFan[size_t(key & 0xffffffffu)]) {
      continue;
    }
    if (mark.empty()) {
      mark.assign(n, -1);
    }
    const std::array<int32_t, 2> start{row[size_t(rowStart[e])], row[size_t(rowStart[e]) + 1]};
    stamp += 2;
    std::array<size_t, 2> next{0, 0};
    for (int k = 0; k < 2; ++k) {
      reached[size_t(k)].assign(1, start[size_t(k)] / 3);
      mark[size_t(start[size_t(k)] / 3)] = stamp + k;
    }
    int alone = -1;
    bool met = false;
    size_t steps = 0;
    while (!met && alone < 0 && budget > 0 && steps++ < k_MostFlapTriangles) {
      for (int k = 0; k < 2 && !met; ++k) {
        std::vector<int32_t> &mine = reached[size_t(k)];
        if (next[size_t(k)] == mine.size()) {
          alone = k;
          break;
        }
        const size_t t = size_t(mine[next[size_t(k)]++]);
        --budget;
        for (size_t j = 0; j < 3; ++j) {
          const int32_t o = across[3 * t + j];
          if (o < 0 || int32_t(3 * t + j) == start[size_t(k)]) {
            continue;
          }
          const size_t u = size_t(o) / 3;
          if (mark[u] == stamp + 1 - k) {
            met = true;
            break;
          }
          if (mark[u] != stamp + k) {
            mark[u] = stamp + k;
            mine.push_back(int32_t(u));
          }
        }
      }
    }
    if (met || alone < 0) {
      continue;
    }
    // The side beyond the bridge, weighed alone; and the other side when it
    // has ended too (a piece of two parts that lay nothing stays whole).
    const std::vector<int32_t> &side = reached[size_t(alone)];
    const std::vector<int32_t> &other = reached[size_t(1 - alone)];
    if (lays(side) || (next[size_t(1 - alone)] == other.size() && !lays(other))) {
      continue;
    }
    if (slit.empty()) {
      slit = slitTriangles(positions, edgeIndex, rowStart, row, n);
    }
    if (std::any_of(side.begin(), side.end(), [&](int32_t t) { return slit[size_t(t)] != 0; })) {
      continue;
    }
    if (goesOn(side, uint32_t(key >> 32), uint32_t(key & 0xffffffffu))) {
      continue;
    }
    if (drop.empty()) {
      drop.assign(n, 0);
    }
    for (int32_t t : side) {
      drop[size_t(t)] = 1;
    }
  }
  return drop;
}

// The pieces of the welded triangles 'tris' (facets counted once) into
// 'out', whose positions are set. 'parts': fins and flaps at bridges are
// left out first (leftAtBridges). 'peel': where a piece that lays nothing
// holds triangles hanging by one edge, they are left out and the rest taken
// apart again, once (a fin on a broken solid's open edge would otherwise
// widen the solid into a sheet).
void analyseWelded(TriangleMeshPieces &out, std::vector<std::array<uint32_t, 3>> tris, bool mirrored,
                   const TriangleMeshInsideAnother &insideAnother, bool peel, bool parts)
{
  // Edges and the triangles along each (compressed rows).
  TriangleMeshFlatIndex<uint64_t> edgeIndex;
  std::vector<int32_t> triEdge;
  std::vector<int32_t> rowStart;
  std::vector<int32_t> row;
  const auto buildEdges = [&] {
    const size_t count = tris.size();
    edgeIndex = TriangleMeshFlatIndex<uint64_t>();
    edgeIndex.reserve(count * 3 / 2 + 1);
    triEdge.assign(3 * count, 0);
    for (size_t t = 0; t < count; ++t) {
      for (int e = 0; e < 3; ++e) {
        const uint64_t key = weldedEdgeKey(tris[t][size_t(e)], tris[t][size_t((e + 1) % 3)]);
        int32_t id = edgeIndex.insert(key);
        if (id < 0) {
          id = int32_t(edgeIndex.size()) - 1;
        }
        triEdge[3 * t + size_t(e)] = id;
      }
    }
    fileByKey(edgeIndex.size(), 3 * count, [&](size_t s) { return triEdge[s]; }, rowStart, row);
  };
  buildEdges();
  const size_t n = tris.size();
  const size_t ne = edgeIndex.size();
  // +1 when the triangle's side s runs from the smaller welded id to the larger.
  const auto side = [&](size_t s, bool flipped) {
    const size_t t = s / 3;
    const int e = int(s % 3);
    const bool up = tris[t][size_t(e)] < tris[t][size_t((e + 1) % 3)];
    return (up != flipped) ? 1 : -1;
  };

  // Per side of a triangle, the side of the other triangle on its edge when
  // the edge has two, else -1; and the corners on an edge of one triangle,
  // or of three or more (off a closed fan of triangles).
  std::vector<int32_t> across(3 * n, -1);
  std::vector<char> offFan(parts ? out.positions.size() : 0, 0);
  for (size_t e = 0; e < ne; ++e) {
    out.sharedEdges += parts && rowStart[e + 1] - rowStart[e] > 2 ? 1 : 0;
    if (rowStart[e + 1] - rowStart[e] == 2) {
      const int32_t a = row[size_t(rowStart[e])];
      const int32_t b = row[size_t(rowStart[e]) + 1];
      across[size_t(a)] = b;
      across[size_t(b)] = a;
    } else if (parts) {
      const uint64_t k = edgeIndex.key(e);
      offFan[size_t(k >> 32)] = 1;
      offFan[size_t(k & 0xffffffffu)] = 1;
    }
  }

  // Pieces: triangles sharing an edge that no third triangle has (a fin or
  // a stray standing on a solid's edge is a piece of its own; so are two
  // solids touching along an edge).
  UnionFind uf(n);
  for (size_t e = 0; e < ne; ++e) {
    if (rowStart[e + 1] - rowStart[e] == 2) {
      uf.join(row[size_t(rowStart[e])] / 3, row[size_t(rowStart[e]) + 1] / 3);
    }
  }
  std::vector<int32_t> piece(n);
  std::vector<int32_t> pieceOfRoot(n, -1);
  int32_t numPieces = 0;
  for (size_t t = 0; t < n; ++t) {
    const int32_t r = uf.find(int32_t(t));
    if (pieceOfRoot[size_t(r)] < 0) {
      pieceOfRoot[size_t(r)] = numPieces++;
    }
    piece[t] = pieceOfRoot[size_t(r)];
  }
  pieceOfRoot = {};
  out.pieces = size_t(numPieces);

  // Orientation: across every edge of two triangles the neighbour is turned
  // to run the edge the other way; each region so reached keeps the way most
  // of its triangles run.
  std::vector<char> flipped(n, 0);
  {
    std::vector<char> seen(n, 0);
    std::vector<int32_t> region;
    for (size_t t0 = 0; t0 < n; ++t0) {
      if (seen[t0]) {
        continue;
      }
      region.clear();
      region.push_back(int32_t(t0));
      seen[t0] = 1;
      size_t turned = 0;
      for (size_t q = 0; q < region.size(); ++q) {
        const size_t t = size_t(region[q]);
        for (int e = 0; e < 3; ++e) {
          const size_t s = 3 * t + size_t(e);
          if (across[s] < 0) {
            continue;
          }
          const size_t o = size_t(across[s]);
          const size_t u = o / 3;
          if (seen[u]) {
            continue;
          }
          seen[u] = 1;
          // The neighbour runs the edge the other way once turned as needed.
          flipped[u] = side(o, false) == -side(s, flipped[t] != 0) ? 0 : 1;
          turned += flipped[u];
          region.push_back(int32_t(u));
        }
      }
      if (2 * turned > region.size()) {
        for (int32_t t : region) {
          flipped[size_t(t)] ^= 1;
        }
        turned = region.size() - turned;
      }
      out.turnedTriangles += turned;
    }
  }

  // Fins and flaps left out at bridges: a piece of their own that lays
  // nothing (so that their edges are open ones of the piece they stood on),
  // each piece they leave again the way most of its triangles that stay run.
  // Should such a piece lay nothing without them but something with them
  // (its caps then less than its surface), the mesh is taken apart again
  // with them (a sheet bent into a channel is weighed whole, as it was).
  size_t left = 0;
  const std::vector<char> drop =
      parts ? leftAtBridges(out.positions, tris, flipped, piece, numPieces, across, offFan, edgeIndex, rowStart, row)
            : std::vector<char>();
  across = {};
  offFan = {};
  const int32_t dropped = drop.empty() ? -1 : numPieces++;
  // What each piece lost: its area and vector area (mm^2).
  std::vector<std::pair<double, D3>> lost;
  if (!drop.empty()) {
    lost.assign(size_t(numPieces), {0.0, D3{0, 0, 0}});
    std::vector<int32_t> size(size_t(numPieces), 0);
    std::vector<int32_t> turned(size_t(numPieces), 0);
    for (size_t t = 0; t < n; ++t) {
      if (drop[t]) {
        const D3 c = turnedArea(out.positions, tris[t], flipped[t] != 0);
        std::pair<double, D3> &l = lost[size_t(piece[t])];
        l.first += norm(c);
        for (size_t k = 0; k < 3; ++k) {
          l.second[k] += c[k];
        }
        piece[t] = dropped;
        left += 1;
      }
      size[size_t(piece[t])] += 1;
      turned[size_t(piece[t])] += flipped[t];
    }
    for (size_t t = 0; t < n; ++t) {
      flipped[t] ^= 2 * turned[size_t(piece[t])] > size[size_t(piece[t])] ? 1 : 0;
    }
    for (size_t q = 0; q < lost.size(); ++q) {
      if (2 * turned[q] > size[q]) {
        for (double &v : lost[q].second) {
          v = -v;
        }
      }
    }
    out.turnedTriangles = 0;
    for (int32_t q = 0; q < numPieces; ++q) {
      if (q != dropped) {
        out.turnedTriangles += size_t(std::min(turned[size_t(q)], size[size_t(q)] - turned[size_t(q)]));
      }
    }
  }
  // Triangles hanging by at most one edge (two of their edges on no other
  // triangle: a loose triangle, a fin standing on a solid's edge, a sheet's
  // corner), those left out aside.
  // (Counted as written; then, beside those left out, without them.)
  const auto hangs = [&](size_t t, bool aside) {
    int alone = 0;
    for (int e = 0; e < 3; ++e) {
      const int32_t id = triEdge[3 * t + size_t(e)];
      int32_t on = rowStart[size_t(id) + 1] - rowStart[size_t(id)];
      if (aside) {
        on = 0;
        for (int32_t k = rowStart[size_t(id)]; k < rowStart[size_t(id) + 1] && on < 2; ++k) {
          on += piece[size_t(row[size_t(k)]) / 3] == dropped ? 0 : 1;
        }
      }
      alone += on == 1 ? 1 : 0;
    }
    return char(alone >= 2 ? 1 : 0);
  };
  std::vector<char> hanging(n, 0);
  for (size_t t = 0; t < n; ++t) {
    hanging[t] = piece[t] != dropped ? hangs(t, false) : 0;
  }
  for (size_t t = 0; t < n && dropped >= 0; ++t) {
    for (int e = 0; e < 3 && piece[t] == dropped; ++e) {
      const int32_t id = triEdge[3 * t + size_t(e)];
      for (int32_t k = rowStart[size_t(id)]; k < rowStart[size_t(id) + 1]; ++k) {
        const size_t u = size_t(row[size_t(k)]) / 3;
        if (piece[u] != dropped) {
          hanging[u] = hangs(u, true);
        }
      }
    }
  }

  // Open edges: met more often one way than the other by the triangles of
  // one piece.
  struct Open
  {
    int32_t piece;
    uint32_t from, to;
    // The third corner of a triangle of the piece along the edge, run the
    // same way (the rim's triangle).
    uint32_t third;
    bool operator<(const Open &o) const
    {
      return piece != o.piece ? piece < o.piece : from != o.from ? from < o.from : to < o.to;
    }
  };
  std::vector<Open> open;
  for (size_t e = 0; e < ne; ++e) {
    const uint64_t key = edgeIndex.key(e);
    const uint32_t lo = uint32_t(key >> 32);
    const uint32_t hi = uint32_t(key & 0xffffffffu);
    for (int32_t k = rowStart[e]; k < rowStart[e + 1]; ++k) {
      const int32_t pc = piece[size_t(row[size_t(k)]) / 3];
      bool seen = false;
      int net = 0;
      uint32_t thirdUp = 0, thirdDown = 0;
      for (int32_t j = rowStart[e]; j < rowStart[e + 1] && !seen; ++j) {
        const size_t sj = size_t(row[size_t(j)]);
        if (piece[sj / 3] != pc) {
          continue;
        }
        seen = j < k;
        const int way = side(sj, flipped[sj / 3] != 0);
        net += way;
        (way > 0 ? thirdUp : thirdDown) = tris[sj / 3][(sj % 3 + 2) % 3];
      }
      if (seen) {
        continue; // the piece's net was taken at its first triangle here
      }
      for (int c = 0; c < std::abs(net); ++c) {
        open.push_back(net > 0 ? Open{pc, lo, hi, thirdUp} : Open{pc, hi, lo, thirdDown});
      }
    }
  }
  // The edges' tables are no longer needed.
  edgeIndex = TriangleMeshFlatIndex<uint64_t>();
  triEdge = {};
  row = {};
  rowStart = {};
  std::sort(open.begin(), open.end());

  // Per piece: area, signed volume (relative to a point of the mesh), box.
  const D3 origin = out.positions.empty()
                        ? D3{0, 0, 0}
                        : D3{double(out.positions[0][0]), double(out.positions[0][1]), double(out.positions[0][2])};
  struct PieceStats
  {
    double area = 0, volume = 0, caps = 0;
    // The holes' vector areas added up: a hole's loop that passes a corner
    // twice is walked as several loops, whose sum is the hole's.
    D3 capSum{0, 0, 0};
    // Along the holes' rims (mm): their length, and that length weighed by
    // how steeply the rim's triangles leave their cap's plane behind it.
    double rim = 0, rimBehind = 0;
    // Its holes, and those that are the rims of three missing faces meeting
    // at a corner (holeLoopCorner).
    int32_t holes = 0, cornerHoles = 0;
    D3 lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    int32_t firstTriangle = -1;
    bool lays = false;
  };
  std::vector<PieceStats> stats(static_cast<size_t>(numPieces));
  for (size_t t = 0; t < n; ++t) {
    PieceStats &ps = stats[size_t(piece[t])];
    if (ps.firstTriangle < 0) {
      ps.firstTriangle = int32_t(t);
    }
    const D3 a = sub(out.positions[tris[t][0]], origin);
    D3 b = sub(out.positions[tris[t][1]], origin);
    D3 c = sub(out.positions[tris[t][2]], origin);
    if (flipped[t]) {
      std::swap(b, c);
    }
    const D3 ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const D3 ac{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    ps.area += 0.5 * norm(cross(ab, ac));
    ps.volume += dot(a, cross(b, c)) / 6.0;
    for (const D3 &p : {a, b, c}) {
      for (int k = 0; k < 3; ++k) {
        ps.lo[size_t(k)] = std::min(ps.lo[size_t(k)], p[size_t(k)]);
        ps.hi[size_t(k)] = std::max(ps.hi[size_t(k)], p[size_t(k)]);
      }
    }
  }

  // Holes: the open edges chained into loops, from each end to an unused
  // open edge leaving it (sorted by their first vertex).
  std::vector<int32_t> holeOfOpen(open.size(), -1);
  std::vector<D3> holeNormal;
  std::vector<int32_t> holePiece;
  std::vector<std::vector<uint32_t>> loopOfHole;
  std::vector<char> loopCloses; // the walk came back to its first corner
  // Per loop, where three missing faces round it meet (holeLoopCorner), if
  // they do.
  std::vector<char> loopHasCorner;
  std::vector<D3> loopCorner;
  // Per loop, the volume its fanned cap adds to its piece's.
  std::vector<double> loopCapVolume;
  {
    std::vector<size_t> rimEdges;
    for (size_t i = 0; i < open.size(); ++i) {
      if (holeOfOpen[i] >= 0) {
        continue;
      }
      const int32_t h = int32_t(holeNormal.size());
      const int32_t pc = open[i].piece;
      loopOfHole.emplace_back();
      std::vector<uint32_t> &loop = loopOfHole.back();
      size_t cur = i;
      rimEdges.clear();
      for (;;) {
        holeOfOpen[cur] = h;
        rimEdges.push_back(cur);
        loop.push_back(open[cur].from);
        const uint32_t v = open[cur].to;
        if (v == open[i].from) {
          break;
        }
        auto it = std::lower_bound(open.begin(), open.end(), Open{pc, v, 0, 0});
        size_t next = open.size();
        for (size_t j = size_t(it - open.begin()); j < open.size() && open[j].piece == pc && open[j].from == v; ++j) {
          if (holeOfOpen[j] < 0) {
            next = j;
            break;
          }
        }
        if (next == open.size()) {
          break;
        }
        cur = next;
      }
      loopCloses.push_back(open[cur].to == open[i].from ? 1 : 0);
      {
        std::vector<D3> corners, thirds;
        for (size_t j : rimEdges) {
          const std::array<float, 3> &p = out.positions[open[j].from];
          const std::array<float, 3> &q = out.positions[open[j].third];
          corners.push_back({double(p[0]), double(p[1]), double(p[2])});
          thirds.push_back({double(q[0]), double(q[1]), double(q[2])});
        }
        D3 at{0, 0, 0};
        std::vector<uint32_t> sorted = loop;
        std::sort(sorted.begin(), sorted.end());
        const bool corner = loopCloses.back() && std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() &&
                            holeLoopCorner(corners, thirds, at);
        loopHasCorner.push_back(corner ? 1 : 0);
        loopCorner.push_back(at);
        stats[size_t(pc)].holes += 1;
        stats[size_t(pc)].cornerHoles += corner ? 1 : 0;
      }
      // Vector area of the loop and the volume of its cap (a fan from its
      // first point, run against the loop).
      D3 area{0, 0, 0};
      double capVolume = 0.0;
      const D3 p0 = sub(out.positions[loop[0]], origin);
      for (size_t k = 1; k + 1 < loop.size(); ++k) {
        const D3 p1 = sub(out.positions[loop[k]], origin);
        const D3 p2 = sub(out.positions[loop[k + 1]], origin);
        const D3 c = cross(D3{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]},
                           D3{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]});
        for (int a = 0; a < 3; ++a) {
          area[size_t(a)] += 0.5 * c[size_t(a)];
        }
        capVolume += dot(p0, cross(p2, p1)) / 6.0;
      }
      // Per rim edge, the sine of the angle at which its triangle leaves the
      // cap's plane, signed: above zero where the triangle runs behind the
      // cap (away from the side the cap faces: the cap runs against the
      // loop, whose vector area is 'area'; the sign of the volume is applied
      // once the piece's is known).
      const double capNorm = norm(area);
      for (size_t j : rimEdges) {
        const D3 a = sub(out.positions[open[j].from], origin);
        const D3 b = sub(out.positions[open[j].to], origin);
        const D3 c = sub(out.positions[open[j].third], origin);
        const D3 ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const D3 ac{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double len = norm(ab);
        stats[size_t(pc)].rim += len;
        if (!(len > 0.0) || !(capNorm > 0.0)) {
          continue;
        }
        // The direction into the triangle, square to the edge.
        const double along = dot(ac, ab) / (len * len);
        const D3 into{ac[0] - along * ab[0], ac[1] - along * ab[1], ac[2] - along * ab[2]};
        const double intoNorm = norm(into);
        if (intoNorm > 0.0) {
          stats[size_t(pc)].rimBehind += len * dot(into, area) / (intoNorm * capNorm);
        }
      }
      holeNormal.push_back(area);
      loopCapVolume.push_back(capVolume);
      holePiece.push_back(pc);
      stats[size_t(pc)].caps += norm(area);
      for (int a = 0; a < 3; ++a) {
        stats[size_t(pc)].capSum[size_t(a)] += area[size_t(a)];
      }
      stats[size_t(pc)].volume += capVolume;
    }
  }

  // Which pieces lay something.
  for (size_t q = 0; q < stats.size(); ++q) {
    PieceStats &ps = stats[q];
    double extent = 0.0;
    for (int k = 0; k < 3; ++k) {
      extent = std::max(extent, ps.hi[size_t(k)] - ps.lo[size_t(k)]);
    }
    // Caps larger than the share: a sheet, unless its rims' triangles leave
    // the caps steeply behind them (a plate or a coin missing its top: walls
    // that the solid continues behind), or unless each of its holes is the
    // rim of three missing faces meeting at a corner off it (a box missing
    // three faces round a corner).
    const double behind = ps.rim > 0.0 ? (ps.volume < 0.0 ? -ps.rimBehind : ps.rimBehind) / ps.rim : 0.0;
    ps.lays = extent >= k_SmallestPieceMm && ps.area > 0.0 &&
              (norm(ps.capSum) <= k_MostCapShare * ps.area || behind >= k_SteepestSheetRim ||
               (ps.holes > 0 && ps.cornerHoles == ps.holes)) &&
              2.0 * std::fabs(ps.volume) > k_ThinnestPieceMm * (ps.area + ps.caps);
    if (int32_t(q) == dropped) {
      ps.lays = false; // counted by its triangles
    } else {
      (ps.lays ? out.laid : out.layNothing) += 1;
    }
  }
  out.layNothing += left;
  for (size_t q = 0; q < lost.size(); ++q) {
    const PieceStats &ps = stats[q];
    const D3 capsWith{ps.capSum[0] - lost[q].second[0], ps.capSum[1] - lost[q].second[1],
                      ps.capSum[2] - lost[q].second[2]};
    if (lost[q].first > 0.0 && !ps.lays && ps.area > 0.0 &&
        norm(capsWith) <= k_MostCapShare * (ps.area + lost[q].first)) {
      out.pieces = out.laid = out.layNothing = out.turnedTriangles = 0;
      analyseWelded(out, std::move(tris), mirrored, insideAnother, peel, false);
      return;
    }
  }
  if (peel) {
    std::vector<std::array<uint32_t, 3>> kept;
    for (size_t t = 0; t < n; ++t) {
      if (piece[t] != dropped && (!hanging[t] || stats[size_t(piece[t])].lays)) {
        kept.push_back(tris[t]);
      }
    }
    if (kept.size() + left < n) {
      const size_t peeled = n - left - kept.size();
      out.pieces = out.laid = out.layNothing = out.turnedTriangles = 0;
      analyseWelded(out, std::move(kept), mirrored, insideAnother, false, false);
      out.layNothing += peeled + left;
      return;
    }
  }

  // Triangles per piece, for the inside tests.
  std::vector<int32_t> pieceStart(size_t(numPieces) + 1, 0);
  std::vector<int32_t> byPiece(n);
  for (size_t t = 0; t < n; ++t) {
    pieceStart[size_t(piece[t]) + 1] += 1;
  }
  for (int32_t p = 0; p < numPieces; ++p) {
    pieceStart[size_t(p) + 1] += pieceStart[size_t(p)];
  }
  {
    std::vector<int32_t> fill(pieceStart.begin(), pieceStart.end() - 1);
    for (size_t t = 0; t < n; ++t) {
      byPiece[size_t(fill[size_t(piece[t])]++)] = int32_t(t);
    }
  }

  // Closed (or capped) pieces nested in one another alternate: a piece
  // inside none is a solid facing out, one inside a solid its cavity facing
  // in, one inside a cavity a solid again. So a piece facing inwards (capped
  // volume below zero; above it when mirrored) is turned to face out where
  // the innermost piece holding it is a cavity, or where none holds it and
  // it lies inside no other mesh's solid either (insideAnother: a cavity
  // written as a mesh of its own, as text's counters are); otherwise it stays
  // a cavity. A piece facing out is turned to face in only where the
  // innermost piece holding it faced inwards and was turned (the inner shell
  // of a hollow solid written wholly inside out); solids of one mesh that
  // overlap or sit in one another stay as they are. Pieces are decided from
  // the largest down, so that a piece's holder is decided before it.
  // A piece lies inside another when every probe of it does (points just
  // inside it near some of its triangles and at its extreme corners: a ray
  // from each crosses the other an odd number of times, its caps counted).
  // The rays are cast against the pieces whose box holds the piece's, up to
  // a budget of triangles; past it a piece facing in stays a cavity and one
  // facing out stays as it is.
  std::vector<char> turnedWhole(size_t(numPieces), 0);
  {
    const auto facesIn = [&](const PieceStats &ps) { return (mirrored ? -ps.volume : ps.volume) < 0.0; };
    std::vector<int32_t> inward;
    for (int32_t p = 0; p < numPieces; ++p) {
      if (stats[size_t(p)].lays && facesIn(stats[size_t(p)])) {
        inward.push_back(p);
      }
    }
    size_t budget = size_t(64) << 20;
    std::vector<std::vector<int32_t>> holesByPiece(inward.empty() ? 0 : static_cast<size_t>(numPieces));
    for (size_t h = 0; h < holePiece.size() && !inward.empty(); ++h) {
      holesByPiece[size_t(holePiece[h])].push_back(int32_t(h));
    }
    // The triangles of piece o and its holes' caps, relative to the origin
    // (as the probes are), for the rays.
    const auto addPiece = [&](TriangleMeshRay::Crossings &crossings, int32_t o) {
      for (int32_t k = pieceStart[size_t(o)]; k < pieceStart[size_t(o) + 1]; ++k) {
        const std::array<uint32_t, 3> &w = tris[size_t(byPiece[size_t(k)])];
        crossings.add(sub(out.positions[w[0]], origin), sub(out.positions[w[1]], origin),
                      sub(out.positions[w[2]], origin));
      }
      for (int32_t h : holesByPiece[size_t(o)]) {
        const std::vector<uint32_t> &loop = loopOfHole[size_t(h)];
        for (size_t k = 1; k + 1 < loop.size(); ++k) {
          crossings.add(sub(out.positions[loop[0]], origin), sub(out.positions[loop[k]], origin),
                        sub(out.positions[loop[k + 1]], origin));
        }
      }
    };
    std::vector<char> wasIn(inward.empty() ? 0 : static_cast<size_t>(numPieces), 0);
    for (int32_t n : inward) {
      wasIn[size_t(n)] = 1;
    }
    // The probes of piece p, relative to the origin.
    const auto probesOf = [&](int32_t p) {
      const int32_t begin = pieceStart[size_t(p)], end = pieceStart[size_t(p) + 1];
      std::vector<int32_t> picked;
      const int32_t stride = std::max<int32_t>(1, (end - begin) / k_ProbesPerPiece);
      for (int32_t k = begin; k < end; k += stride) {
        picked.push_back(byPiece[size_t(k)]);
      }
      // The triangles at the piece's extreme corners (a piece that reaches
      // out of another does so at one of them, or between probes).
      std::array<int32_t, 6> extreme{-1, -1, -1, -1, -1, -1};
      std::array<double, 6> best{HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
      for (int32_t k = begin; k < end; ++k) {
        const int32_t t = byPiece[size_t(k)];
        for (uint32_t v : tris[size_t(t)]) {
          const D3 c = sub(out.positions[v], origin);
          for (size_t a = 0; a < 3; ++a) {
            if (c[a] < best[2 * a]) {
              best[2 * a] = c[a];
              extreme[2 * a] = t;
            }
            if (-c[a] < best[2 * a + 1]) {
              best[2 * a + 1] = -c[a];
              extreme[2 * a + 1] = t;
            }
          }
        }
      }
      picked.insert(picked.end(), extreme.begin(), extreme.end());
      std::sort(picked.begin(), picked.end());
      picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
      // Beside each picked triangle, on both sides; kept where the point lies
      // inside the piece itself (a cap fanned over a concave outline has
      // triangles facing the other way round).
      std::vector<D3> sides;
      std::vector<char> wall;
      for (int32_t t : picked) {
        if (t < 0) {
          continue;
        }
        const D3 a = sub(out.positions[tris[size_t(t)][0]], origin);
        D3 b = sub(out.positions[tris[size_t(t)][1]], origin);
        D3 c = sub(out.positions[tris[size_t(t)][2]], origin);
        if (flipped[size_t(t)]) {
          std::swap(b, c);
        }
        const D3 nrm = cross(D3{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, D3{c[0] - a[0], c[1] - a[1], c[2] - a[2]});
        const double len = norm(nrm);
        if (!(len > 0.0)) {
          continue;
        }
        for (double side : {-1.0, 1.0}) {
          D3 q;
          for (size_t k = 0; k < 3; ++k) {
            q[k] = (a[k] + b[k] + c[k]) / 3.0 + side * k_ProbeDepthMm * nrm[k] / len;
          }
          sides.push_back(q);
        }
        wall.push_back(std::fabs(nrm[2]) < k_WallNormalZ * len ? 1 : 0);
      }
      TriangleMeshRay::Crossings own(sides);
      addPiece(own, p);
      // And for a piece facing in, its wall probes after them: just outside
      // it beside its upright triangles (see TriangleMeshInsideAnother).
      std::pair<std::vector<D3>, size_t> probes;
      std::vector<D3> walls;
      const bool walled = !wasIn.empty() && wasIn[size_t(p)] != 0;
      for (size_t k = 0; k + 1 < sides.size(); k += 2) {
        const bool first = own.odd(k);
        if (first || own.odd(k + 1)) {
          probes.first.push_back(sides[first ? k : k + 1]);
          if (walled && wall[k / 2] != 0) {
            walls.push_back(sides[first ? k + 1 : k]);
          }
        }
      }
      probes.second = probes.first.size();
      probes.first.insert(probes.first.end(), walls.begin(), walls.end());
      return probes;
    };
    // Whether the piece of these probes lies inside piece o (walled, when
    // it has wall probes): 1 yes, 0 no, -1 past the budget.
    const auto insidePiece = [&](const std::pair<std::vector<D3>, size_t> &probes, int32_t o) {
      const size_t cost = size_t(pieceStart[size_t(o) + 1] - pieceStart[size_t(o)]) * probes.first.size();
      if (cost > budget) {
        return -1;
      }
      budget -= cost;
      TriangleMeshRay::Crossings crossings(probes.first);
      addPiece(crossings, o);
      return crossings.allOddAndOneAfter(probes.second) ? 1 : 0;
    };
    const auto boxWithin = [&](const PieceStats &in, const PieceStats &of) {
      for (size_t a = 0; a < 3; ++a) {
        if (in.lo[a] < of.lo[a] - k_ProbeDepthMm || in.hi[a] > of.hi[a] + k_ProbeDepthMm) {
          return false;
        }
      }
      return true;
    };
    // The pieces to decide: those facing in, and those facing out within
    // the box of one facing in; the largest first.
    std::vector<int32_t> decide = inward;
    for (int32_t p = 0; p < numPieces && !inward.empty(); ++p) {
      const PieceStats &ps = stats[size_t(p)];
      if (!ps.lays || wasIn[size_t(p)]) {
        continue;
      }
      for (int32_t n : inward) {
        if (boxWithin(ps, stats[size_t(n)])) {
          decide.push_back(p);
          break;
        }
      }
    }
    const auto larger = [&](int32_t a, int32_t b) {
      const double va = std::fabs(stats[size_t(a)].volume), vb = std::fabs(stats[size_t(b)].volume);
      return va != vb ? va > vb : a < b;
    };
    std::sort(decide.begin(), decide.end(), larger);
    for (int32_t p : decide) {
      const PieceStats &ps = stats[size_t(p)];
      const std::pair<std::vector<D3>, size_t> probes = probesOf(p);
      // The innermost piece holding p: the smallest that does.
      std::vector<int32_t> around;
      for (int32_t o = 0; o < numPieces && probes.second > 0; ++o) {
        const PieceStats &os = stats[size_t(o)];
        if (o != p && os.lays && std::fabs(os.volume) >= std::fabs(ps.volume) && boxWithin(ps, os)) {
          around.push_back(o);
        }
      }
      std::sort(around.begin(), around.end(), [&](int32_t a, int32_t b) { return larger(b, a); });
      int32_t holder = -1;
      bool unknown = probes.second == 0;
      for (int32_t o : around) {
        const int inside = insidePiece(probes, o);
        if (inside != 0) {
          unknown = inside < 0;
          holder = inside > 0 ? o : -1;
          break;
        }
      }
      bool turnIt = false;
      if (wasIn[size_t(p)]) {
        if (unknown) {
          turnIt = false;
        } else if (holder >= 0) {
          turnIt = facesIn(stats[size_t(holder)]);
        } else if (insideAnother) {
          std::vector<std::array<double, 3>> placed, walls;
          for (size_t k = 0; k < probes.first.size(); ++k) {
            const D3 &q = probes.first[k];
            (k < probes.second ? placed : walls).push_back({q[0] + origin[0], q[1] + origin[1], q[2] + origin[2]});
          }
          turnIt = !insideAnother(placed, walls);
        } else {
          turnIt = true;
        }
        out.cavities += turnIt ? 0 : 1;
      } else {
        turnIt = !unknown && holder >= 0 && wasIn[size_t(holder)] && !facesIn(stats[size_t(holder)]);
        out.cavities += turnIt ? 1 : 0;
      }
      if (turnIt) {
        turnedWhole[size_t(p)] = 1;
        out.turnedPieces += 1;
        stats[size_t(p)].volume = -stats[size_t(p)].volume;
        for (int32_t k = pieceStart[size_t(p)]; k < pieceStart[size_t(p) + 1]; ++k) {
          flipped[size_t(byPiece[size_t(k)])] ^= 1;
        }
      }
    }
  }

  // The triangles that lay something, facing out.
  for (size_t t = 0; t < n; ++t) {
    if (!stats[size_t(piece[t])].lays) {
      continue;
    }
    std::array<uint32_t, 3> w = tris[t];
    if (flipped[t]) {
      std::swap(w[1], w[2]);
    }
    out.triangles.push_back(w);
    out.trianglePiece.push_back(piece[t]);
  }
  // Their holes, and the line along which a level plane crosses each cap.
  std::vector<int32_t> holeId(holeNormal.size(), -1);
  for (size_t h = 0; h < holeNormal.size(); ++h) {
    if (!stats[size_t(holePiece[h])].lays) {
      continue;
    }
    holeId[h] = int32_t(out.holes.size());
    TriangleMeshPieces::Hole hole;
    hole.piece = holePiece[h];
    const D3 &nrm = holeNormal[h];
    const double across = std::hypot(nrm[0], nrm[1]);
    if (across > 1e-9 * norm(nrm)) {
      hole.dx = float(nrm[1] / across);
      hole.dy = float(-nrm[0] / across);
    }
    out.holes.push_back(hole);
  }
  out.holesToClose = out.holes.size();
  for (size_t i = 0; i < open.size(); ++i) {
    const int32_t h = holeId[size_t(holeOfOpen[i])];
    if (h < 0) {
      continue;
    }
    if (out.openEdges.insert({weldedEdgeKey(open[i].from, open[i].to), uint64_t(open[i].piece)}) < 0) {
      out.holeOfOpenEdge.push_back(h);
    }
  }
  {
    // The pieces' volumes with their holes' caps fanned, as found before any
    // was turned (as their loops run).
    std::vector<double> fanned(stats.size());
    for (size_t q = 0; q < stats.size(); ++q) {
      fanned[q] = turnedWhole[q] ? -stats[q].volume : stats[q].volume;
    }
    const TriangleMeshBentHoles bent{loopOfHole, loopCloses, loopHasCorner, loopCorner, loopCapVolume,
                                     origin,     fanned,     holeId,        turnedWhole};
    capBentHoles(out, tris, bent);
  }
}

} // namespace
