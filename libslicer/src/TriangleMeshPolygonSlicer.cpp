#include "TriangleMeshPolygonSlicer.h"

#include "SlicerThreads.h"
#include "TriangleMeshClosedChains.h"
#include "TriangleMeshClosedClusters.h"
#include "TriangleMeshMending.h"
#include "TriangleMeshPieces.h"
#include "TriangleMeshRay.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <utility>

using Cadmo::Errors::Fatal;
namespace Console = Cadmo::System::Console;

const char *const TriangleMeshPolygonSlicer::e_MeshErrorMessage =
    "Polygonal slicer failed to complete due to errors in the mesh.\n"
    "Either try the 'Discrete' slicing algorithm or repair the mesh.";

namespace {

// Where the plane z = c cuts the edge a-b (x, y, less the origin o: computed
// in double and only then rounded, so that a part far from 0 is cut as finely
// as one near it), the edge taken from its lower end ('up': a is the lower
// end or level with b); false when the plane misses it (an edge cut at its
// upper end only, so that a vertex on the plane is cut once).
inline bool edgeCut(const float *a, const float *b, double c, const double o[2], bool &up, float &x, float &y)
{
  up = a[2] <= b[2];
  const float *low = up ? a : b;
  const float *high = up ? b : a;
  if (!(double(low[2]) < c && c <= double(high[2]))) {
    return false;
  }
  const double tt = (c - double(low[2])) / (double(high[2]) - double(low[2]));
  x = float(double(low[0]) * (1.0 - tt) + double(high[0]) * tt - o[0]);
  y = float(double(low[1]) * (1.0 - tt) + double(high[1]) * tt - o[1]);
  return true;
}

// Points are kept within +-2^30 units so that differences of two fit in 32 bits.
constexpr float k_MaxCoordinate = 1073741824.0f;

TriangleMeshPolygonSlicer_Step *ownStep(Slicer::Step *st)
{
  TriangleMeshPolygonSlicer_Step *own = dynamic_cast<TriangleMeshPolygonSlicer_Step *>(st);
  CADMO_ASSERT(own != nullptr && "st != nullptr");
  return own;
}

const TriangleMeshPolygonSlicer_Step *ownStep(const Slicer::Step *st)
{
  const TriangleMeshPolygonSlicer_Step *own = dynamic_cast<const TriangleMeshPolygonSlicer_Step *>(st);
  CADMO_ASSERT(own != nullptr && "st != nullptr");
  return own;
}

bool lexLess(const float *a, const float *b)
{
  if (a[0] != b[0]) {
    return a[0] < b[0];
  }
  if (a[1] != b[1]) {
    return a[1] < b[1];
  }
  return a[2] < b[2];
}

TriangleMeshEdgeKey edgeKey(const float *p, const float *q)
{
  if (lexLess(q, p)) {
    std::swap(p, q);
  }
  return TriangleMeshEdgeKey{p[0], p[1], p[2], q[0], q[1], q[2]};
}

// Where the plane z = c cuts the triangle p: its edges' cuts (at most three),
// each with its point, its edge's key and whether the edge is taken from its
// lower end; their number.
struct EdgeCutAt
{
  float x, y;
  TriangleMeshEdgeKey key;
  bool up;
};
inline int triangleCuts(const float *const p[3], double c, const double o[2], EdgeCutAt cuts[3])
{
  int count = 0;
  for (int e = 0; e < 3; ++e) {
    const float *a = p[e];
    const float *b = p[(e + 1) % 3];
    EdgeCutAt &cut = cuts[count];
    if (edgeCut(a, b, c, o, cut.up, cut.x, cut.y)) {
      cut.key = edgeKey(a, b);
      ++count;
    }
  }
  return count;
}

bool samePosition(const float *a, const float *b)
{
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// A triangle two of whose corners lie at one position: it encloses nothing
// and cuts no plane along a line.
bool twoCornersMeet(const float *const p[3])
{
  return samePosition(p[0], p[1]) || samePosition(p[1], p[2]) || samePosition(p[2], p[0]);
}

void printPosition(const float *p)
{
  std::cerr << "(" << p[0] << "," << p[1] << "," << p[2] << ")" << std::endl;
}

[[noreturn]] void meshError()
{
  throw Fatal(std::string(TriangleMeshPolygonSlicer::e_MeshErrorMessage));
}

[[noreturn]] void cutError(double c, int slice, const Cadmo::Mesh::uint *tri, int count, const float *const p[3])
{
  std::cerr << Console::red << "ERROR z = " << c << " slice = " << slice << " tri = (" << tri[0] << "," << tri[1]
            << "," << tri[2] << ")"
            << " num i. = " << count << std::endl;
  for (int k = 0; k < 3; ++k) {
    printPosition(p[k]);
  }
  std::cerr << Console::gray;
  meshError();
}

// The first mesh fault of stage 0 in the order of a single pass (triangle,
// then slice; a non-finite vertex comes before the triangle's cuts).
struct CutFault
{
  Cadmo::Mesh::uint t = std::numeric_limits<Cadmo::Mesh::uint>::max();
  int slice = std::numeric_limits<int>::max();
  int vertex = -1; // the non-finite vertex, or -1 for a cut fault
  int count = 0;   // cuts through the triangle's edges

  bool before(const CutFault &o) const { return t != o.t ? t < o.t : slice < o.slice; }
  bool found() const { return vertex >= 0 || count > 0; }
};

// A mesh whose triangles' vector areas add up to more than this share of
// their sizes is not closed (rounding leaves a closed one far below).
constexpr double k_OpenAreaShare = 1e-4;
// A slice whose contours, one of them clockwise, hold no more than this share
// of the area they wrap is looked at by the pieces (an inward shell on an
// outward one's walls; a cavity's wall a thousandth as thick as the part).
constexpr double k_HeldShare = 1e-3;

// Triangles handed to one thread at a time by the range pass.
constexpr size_t k_TrianglesPerChunk = 1u << 16;
// The least work worth a thread of its own: triangles to cut, segments to join.
constexpr size_t k_TrianglesPerThread = 1u << 15;
constexpr size_t k_SegmentsPerThread = 1u << 14;

void trianglePoints(const Cadmo::Mesh::TriangleMesh &mesh, Cadmo::Mesh::uint t, const float *p[3])
{
  const Cadmo::Mesh::uint *tri = mesh.triangleAt(t);
  p[0] = mesh.posAt(tri[0]);
  p[1] = mesh.posAt(tri[1]);
  p[2] = mesh.posAt(tri[2]);
}

// Stage 0: every triangle against the slices its z extent covers, plus one of
// margin on each side. A first pass over ranges of triangles finds the slices
// of each; then every band of slices takes the triangles crossing it, in
// order, so that each slice lists its segments as a single pass would.
void intersect(TriangleMeshPolygonSlicer_Step &s, unsigned threads)
{
  const Cadmo::Mesh::TriangleMesh &mesh = *s.mesh;
  const SlicingPlan &plan = *s.plan;
  const int numSlices = plan.numSlices();
  const Cadmo::Mesh::uint nt = mesh.numTriangles();
  threads = SlicerThreads::forWork(threads, nt, k_TrianglesPerThread);

  // The slices of every triangle (first > last when none).
  std::vector<std::pair<int, int>> ranges(nt);
  const size_t chunks = (size_t(nt) + k_TrianglesPerChunk - 1) / k_TrianglesPerChunk;
  std::vector<CutFault> chunkFaults(chunks);
  // Per chunk: the triangles' vector areas added up, and the sum of their
  // sizes (absolute coordinates), twice each.
  std::vector<std::array<double, 4>> chunkAreas(chunks, {0.0, 0.0, 0.0, 0.0});
  SlicerThreads::parallelFor(chunks, threads, [&](size_t chunk) {
    std::array<double, 4> &area = chunkAreas[chunk];
    const Cadmo::Mesh::uint begin = Cadmo::Mesh::uint(chunk * k_TrianglesPerChunk);
    const Cadmo::Mesh::uint end = Cadmo::Mesh::uint(std::min<size_t>(size_t(nt), (chunk + 1) * k_TrianglesPerChunk));
    for (Cadmo::Mesh::uint t = begin; t < end; ++t) {
      ranges[t] = {1, 0};
      const float *p[3];
      trianglePoints(mesh, t, p);
      if (twoCornersMeet(p)) {
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(p[k][0]) || !std::isfinite(p[k][1]) || !std::isfinite(p[k][2])) {
          chunkFaults[chunk] = CutFault{t, -1, k, 0};
          return;
        }
      }
      {
        const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const float c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        area[0] += double(c[0]);
        area[1] += double(c[1]);
        area[2] += double(c[2]);
        area[3] += double(std::fabs(c[0]) + std::fabs(c[1]) + std::fabs(c[2]));
      }
      const float zmin = std::min(p[0][2], std::min(p[1][2], p[2][2]));
      const float zmax = std::max(p[0][2], std::max(p[1][2], p[2][2]));
      const std::pair<int, int> range = plan.getSliceRange(double(zmin), double(zmax));
      // 64 bits: a plan may answer with indices at the ends of the int range.
      ranges[t] = {int(std::max<int64_t>(int64_t(range.first) - 1, 0)),
                   int(std::min<int64_t>(int64_t(range.second) + 1, numSlices - 1))};
    }
  });
  CutFault fault;
  for (const CutFault &f : chunkFaults) {
    if (f.found()) {
      fault = f;
      break;
    }
  }
  // Triangles past a non-finite vertex are never reached.
  const Cadmo::Mesh::uint limit = fault.found() ? fault.t : nt;
  if (!fault.found()) {
    // The vector areas of a closed surface add up to nothing (each edge's
    // share is taken away by its reverse's); where they clearly do not, the
    // mesh is not closed: it is mended, and its cuts are not chained first
    // (loose triangles would fill every slice's table for nothing).
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    for (const std::array<double, 4> &a : chunkAreas) {
      for (int k = 0; k < 4; ++k) {
        sum[k] += a[size_t(k)];
      }
    }
    if (std::fabs(sum[0]) + std::fabs(sum[1]) + std::fabs(sum[2]) > k_OpenAreaShare * sum[3]) {
      s.balanced = false;
      std::fill(s.mend.begin(), s.mend.end(), char(1));
      return;
    }
  }

  const size_t bands = std::min<size_t>(size_t(std::max(numSlices, 0)), threads > 1 ? 2 * size_t(threads) : 1);
  std::vector<CutFault> bandFaults(bands);
  SlicerThreads::parallelFor(bands, threads, [&](size_t band) {
    const int lo = int(size_t(numSlices) * band / bands);
    const int hi = int(size_t(numSlices) * (band + 1) / bands) - 1;
    for (Cadmo::Mesh::uint t = 0; t < limit; ++t) {
      const int l0 = std::max(ranges[t].first, lo);
      const int l1 = std::min(ranges[t].second, hi);
      if (l0 > l1) {
        continue;
      }
      const float *p[3];
      trianglePoints(mesh, t, p);
      for (int l = l0; l <= l1; ++l) {
        EdgeCutAt cuts[3];
        const int count = triangleCuts(p, plan.middle(l), s.origin, cuts);
        if (count == 0) {
          continue;
        }
        if (count != 2 || cuts[0].up == cuts[1].up) {
          bandFaults[band] = CutFault{t, l, -1, count};
          return;
        }
        const EdgeCutAt &down = cuts[0].up ? cuts[1] : cuts[0];
        const EdgeCutAt &upc = cuts[0].up ? cuts[0] : cuts[1];
        std::vector<TriangleMeshSegment> &segs = s.segments_per_slice[l];
        if (s.mend[size_t(l)]) {
          continue;
        }
        if (s.edges_next_from_id_per_slice[l].insert(down.key) >= 0) {
          // Two triangles enter through the same edge (one turned, written
          // twice or on an edge of three): the slice is closed by mending.
          s.mend[size_t(l)] = 1;
          continue;
        }
        segs.push_back(TriangleMeshSegment{down.x, down.y, upc.key});
      }
    }
  });
  for (const CutFault &f : bandFaults) {
    if (f.found() && f.before(fault)) {
      fault = f;
    }
  }
  if (!fault.found()) {
    return;
  }
  const Cadmo::Mesh::uint *tri = mesh.triangleAt(fault.t);
  const float *p[3];
  trianglePoints(mesh, fault.t, p);
  if (fault.vertex >= 0) {
    std::cerr << Console::red << "ERROR non-finite vertex, tri = (" << tri[0] << "," << tri[1] << "," << tri[2] << ")"
              << std::endl;
    printPosition(p[fault.vertex]);
    std::cerr << Console::gray;
    meshError();
  }
  cutError(plan.middle(fault.slice), fault.slice, tri, fault.count, p);
}

int toGrid(float v, float mmPerInt)
{
  const float r = std::round(v / mmPerInt);
  if (!(std::fabs(r) <= k_MaxCoordinate)) {
    throw Fatal("Polygonal slicer: the coordinate %g mm does not fit the integer grid of %g mm per unit", double(v),
                double(mmPerInt));
  }
  return int(r);
}

// Twice the signed area of a contour (units squared): above zero when it runs
// counter-clockwise.
double doubleArea(const SliceContour &c)
{
  double sum = 0.0;
  const size_t n = c.points.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    sum += double(c.points[j][0]) * double(c.points[i][1]) - double(c.points[i][0]) * double(c.points[j][1]);
  }
  return sum;
}

// Stage 1: follow the chains of every slice into closed contours, slices on
// several threads; a slice whose chains do not close is left to mend.
void stitch(TriangleMeshPolygonSlicer_Step &s, float mmPerInt, bool mirrored, unsigned threads)
{
  const int numSlices = s.plan->numSlices();
  s.contours.allocate(uint32_t(numSlices));
  size_t segments = 0;
  for (const std::vector<TriangleMeshSegment> &segs : s.segments_per_slice) {
    segments += segs.size();
  }
  threads = SlicerThreads::forWork(threads, segments, k_SegmentsPerThread);
  {
    SlicerThreads::parallelFor(size_t(numSlices), threads, [&](size_t slice) {
      const int l = int(slice);
      std::vector<TriangleMeshSegment> segs = std::move(s.segments_per_slice[l]);
      const TriangleMeshEdgeIndex next = std::move(s.edges_next_from_id_per_slice[l]);
      std::vector<SliceContour> &out = s.contours[l];
      if (s.mend[size_t(l)]) {
        return;
      }
      std::vector<char> visited(segs.size(), 0);
      for (size_t start = 0; start < segs.size(); ++start) {
        if (visited[start]) {
          continue;
        }
        SliceContour contour;
        contour.brush = 0;
        int current = int(start);
        for (;;) {
          visited[current] = 1;
          const TriangleMeshSegment &seg = segs[current];
          contour.points.emplace_back(toGrid(seg.x, mmPerInt), toGrid(seg.y, mmPerInt));
          const int32_t found = next.find(seg.next);
          if (found < 0) {
            // An open chain: the slice is closed by mending.
            s.mend[size_t(l)] = 1;
            out.clear();
            return;
          }
          current = found;
          if (current == int(start) || visited[current]) {
            break;
          }
        }
        out.push_back(std::move(contour));
      }
      // Contours that run clockwise around more than the others hold (the
      // other way round for a mirrored mesh): a piece inside out. So are
      // contours that hold next to nothing of what they wrap while one runs
      // clockwise: an inward shell on the walls of an outward one, which the
      // pieces tell from a cavity.
      double area = 0.0;
      double wrapped = 0.0;
      bool inward = false;
      for (const SliceContour &c : out) {
        const double a = mirrored ? -doubleArea(c) : doubleArea(c);
        area += a;
        wrapped += std::fabs(a);
        inward = inward || a < 0.0;
      }
      if (area < 0.0 || (inward && area <= k_HeldShare * wrapped)) {
        s.mend[size_t(l)] = 2;
      }
    });
  }
  // The segments are no longer needed.
  s.segments_per_slice = {};
  s.edges_next_from_id_per_slice = {};
}

// Whether every edge of the mesh (corners compared by position, triangles
// of two equal corners left out) is met as often in one direction as in the
// other, as on closed surfaces: each corner a point (h, k) of a plane of
// hashed positions, each directed edge (a, b) adds h(a) k(b) - h(b) k(a)
// (modulo 2^64), which its reverse takes away again; the sum is zero when
// the edges balance and, for all practical meshes, only then. One pass, no
// table, triangles in chunks on several threads.
bool balanced(const Cadmo::Mesh::TriangleMesh &mesh, unsigned threads)
{
  const auto hashOf = [](const float *p) {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (int a = 0; a < 3; ++a) {
      h = (h ^ std::bit_cast<uint32_t>(p[a] + 0.0f)) * 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    return h;
  };
  const auto second = [](uint64_t h) { return (h ^ (h >> 27)) * 0x94d049bb133111ebull; };
  const Cadmo::Mesh::uint nt = mesh.numTriangles();
  const size_t chunks = (size_t(nt) + k_TrianglesPerChunk - 1) / k_TrianglesPerChunk;
  std::vector<uint64_t> sums(chunks, 0);
  SlicerThreads::parallelFor(chunks, SlicerThreads::forWork(threads, nt, k_TrianglesPerThread), [&](size_t chunk) {
    uint64_t sum = 0;
    const size_t end = std::min<size_t>(nt, (chunk + 1) * k_TrianglesPerChunk);
    for (size_t t = chunk * k_TrianglesPerChunk; t < end; ++t) {
      const float *p[3];
      trianglePoints(mesh, Cadmo::Mesh::uint(t), p);
      if (twoCornersMeet(p)) {
        continue;
      }
      const uint64_t h0 = hashOf(p[0]), h1 = hashOf(p[1]), h2 = hashOf(p[2]);
      const uint64_t k0 = second(h0), k1 = second(h1), k2 = second(h2);
      sum += h0 * k1 - h1 * k0 + h1 * k2 - h2 * k1 + h2 * k0 - h0 * k2;
    }
    sums[chunk] = sum;
  });
  uint64_t total = 0;
  for (uint64_t v : sums) {
    total += v;
  }
  return total == 0;
}

// The slices marked in 'redo' cut again from the triangles marked in 'only'
// (every one where it is empty) and the triangles 'extra', their cuts
// chained with several at one edge (chainClosedCuts) into loops (integer
// points, not yet united), per slice;
// 'unpaired': the first slice where a chain met no partner (which a closed
// mesh cannot have), or -1. Slices on several threads.
std::vector<std::vector<SliceContour>> closedLoops(const TriangleMeshPolygonSlicer_Step &s,
                                                   const std::vector<char> &redo, const std::vector<char> &only,
                                                   float mmPerInt, bool mirrored, unsigned threads, int &unpaired,
                                                   const std::vector<std::array<std::array<float, 3>, 3>> &extra = {})
{
  const Cadmo::Mesh::TriangleMesh &mesh = *s.mesh;
  const SlicingPlan &plan = *s.plan;
  const int numSlices = plan.numSlices();
  const Cadmo::Mesh::uint nt = mesh.numTriangles();
  std::vector<std::vector<TriangleMeshClosedCut>> cuts(size_t(std::max(numSlices, 0)));
  threads = SlicerThreads::forWork(threads, nt, k_TrianglesPerThread);
  const size_t bands = std::min<size_t>(cuts.size(), threads > 1 ? 2 * size_t(threads) : 1);
  SlicerThreads::parallelFor(bands, threads, [&](size_t band) {
    const int lo = int(cuts.size() * band / bands);
    const int hi = int(cuts.size() * (band + 1) / bands) - 1;
    // The band's first and last slice to cut again.
    int first = lo;
    while (first <= hi && !redo[size_t(first)]) {
      ++first;
    }
    int last = hi;
    while (last >= first && !redo[size_t(last)]) {
      --last;
    }
    if (first > last) {
      return;
    }
    for (size_t t = 0; t < size_t(nt) + extra.size(); ++t) {
      if (t < nt && !only.empty() && !only[t]) {
        continue;
      }
      const float *p[3];
      if (t < nt) {
        trianglePoints(mesh, Cadmo::Mesh::uint(t), p);
      } else {
        for (size_t c = 0; c < 3; ++c) {
          p[c] = extra[t - nt][c].data();
        }
      }
      const float zmin = std::min(p[0][2], std::min(p[1][2], p[2][2]));
      const float zmax = std::max(p[0][2], std::max(p[1][2], p[2][2]));
      if (twoCornersMeet(p) || double(zmax) < plan.middle(first) || double(zmin) >= plan.middle(last)) {
        continue;
      }
      const std::pair<int, int> range = plan.getSliceRange(double(zmin), double(zmax));
      const int l0 = std::max(int(std::max<int64_t>(int64_t(range.first) - 1, 0)), first);
      const int l1 = std::min(int(std::min<int64_t>(int64_t(range.second) + 1, int64_t(numSlices) - 1)), last);
      for (int l = l0; l <= l1; ++l) {
        if (!redo[size_t(l)]) {
          continue;
        }
        EdgeCutAt at[3];
        // Stage 0 found two cuts, one each way, in every triangle.
        if (triangleCuts(p, plan.middle(l), s.origin, at) != 2) {
          continue;
        }
        const EdgeCutAt &down = at[0].up ? at[1] : at[0];
        const EdgeCutAt &upc = at[0].up ? at[0] : at[1];
        cuts[size_t(l)].push_back(TriangleMeshClosedCut{down.key, upc.key, down.x, down.y, upc.x, upc.y});
      }
    }
  });
  std::vector<std::vector<SliceContour>> loops(cuts.size());
  std::vector<char> open(cuts.size(), 0);
  SlicerThreads::parallelFor(cuts.size(), threads, [&](size_t k) {
    if (!redo[k]) {
      return;
    }
    const std::vector<TriangleMeshClosedCut> slice = std::move(cuts[k]);
    std::vector<std::vector<int32_t>> chains;
    if (!chainClosedCuts(slice, mirrored, chains)) {
      open[k] = 1;
      return;
    }
    loops[k].reserve(chains.size());
    for (const std::vector<int32_t> &chain : chains) {
      SliceContour c;
      c.points.reserve(chain.size());
      for (int32_t i : chain) {
        c.points.emplace_back(toGrid(slice[size_t(i)].x, mmPerInt), toGrid(slice[size_t(i)].y, mmPerInt));
      }
      loops[k].push_back(std::move(c));
    }
  });
  const auto first = std::find(open.begin(), open.end(), char(1));
  unpaired = first == open.end() ? -1 : int(first - open.begin());
  return loops;
}

// Stage 1, for a closed mesh (every edge met as often one way as the other)
// whose cuts do not chain in some slice: solids sharing a face (each with its
// own copy, split along any diagonal, or one copy written once each way), a
// shell written twice. Every slice that did not chain, or whose contours run
// clockwise around more than they hold, is cut again from the mesh as it is
// (closedLoops) and the loops united by their winding (uniteByWinding), so
// that a face written once each way, or two copies of it, lie inside the
// union and leave no wall. A chain that meets no partner fails as a mesh
// error.
void mendClosed(TriangleMeshPolygonSlicer_Step &s, float mmPerInt, bool mirrored, unsigned threads)
{
  // The cuts chain the way the mesh's triangles face: a chain keeps to the
  // outline of solids written inside out as well, rather than closing round
  // each (thousands of loops for the union).
  int unpaired = -1;
  std::vector<std::vector<SliceContour>> loops =
      closedLoops(s, s.mend, {}, mmPerInt, meshFacesIn(*s.mesh), threads, unpaired);
  if (unpaired >= 0) {
    std::cerr << Console::yellow << unpaired << "] WARNING: open contour" << Console::gray << std::endl;
    meshError();
  }
  threads = SlicerThreads::forWork(threads, s.mesh->numTriangles(), k_TrianglesPerThread);
  SlicerThreads::parallelFor(loops.size(), threads, [&](size_t k) {
    if (s.mend[k]) {
      s.contours[uint32_t(k)] = uniteByWinding(loops[k], mirrored);
    }
  });
}

// Stage 1, for a mesh whose cuts do not chain into closed contours in some
// slice, or whose contours run clockwise around more than they hold in some
// slice (a piece inside out): a mesh that is closed (balanced) and does not
// chain is cut again slice by slice (mendClosed); any other is taken apart
// into its pieces (TriangleMeshPieces) and every slice cut again from the
// pieces that lay something, each hole closed across its own cap
// (mendSliceCuts), several slices at once. Where pieces meet at edges of
// more than two triangles, the closed solids among them that share faces
// (TriangleMeshClosedClusters) are cut as a closed mesh is, and the slices
// of both united by their winding.
void mend(TriangleMeshPolygonSlicer_Step &s, float mmPerInt, bool mirrored,
          const TriangleMeshInsideAnother &insideAnother, unsigned threads, TriangleMeshMendReport &report)
{
  bool open = false;
  bool inverted = false;
  for (char m : s.mend) {
    open = open || m == 1;
    inverted = inverted || m == 2;
  }
  if (!open && !inverted) {
    return;
  }
  const Cadmo::Mesh::TriangleMesh &mesh = *s.mesh;
  if (open && s.balanced && balanced(mesh, threads)) {
    mendClosed(s, mmPerInt, mirrored, threads);
    report.mended = true;
    return;
  }
  TriangleMeshPieces pieces = analyseTriangleMeshPieces(mesh, mirrored, insideAnother);
  // Closed solids sharing faces among triangles that are not closed (a
  // loose triangle beside prisms that tile an outline) are cut as a closed
  // mesh; the pieces' analysis, which tears them apart at their shared
  // edges, takes the rest again.
  size_t clusters = 0;
  std::vector<char> closed;
  std::vector<ClusterCap> caps;
  std::vector<std::vector<SliceContour>> clusterLoops;
  if (open && pieces.sharedEdges > 0) {
    closed = closedClusterTriangles(mesh, clusters, caps);
  }
  if (!closed.empty()) {
    // Each cluster's cuts chain the way its triangles face (whatever the
    // mesh's placement): a chain keeps to the outline of solids inside out
    // as well, rather than closing round each solid (thousands of loops for
    // the union).
    int unpaired = -1;
    for (const char way : {char(1), char(2)}) {
      std::vector<char> only(closed.size(), 0);
      bool any = false;
      for (size_t t = 0; t < closed.size(); ++t) {
        only[t] = closed[t] == way ? 1 : 0;
        any = any || only[t];
      }
      std::vector<std::array<std::array<float, 3>, 3>> fans;
      for (const ClusterCap &cap : caps) {
        if (cap.way == way) {
          fans.insert(fans.end(), cap.fan.begin(), cap.fan.end());
        }
      }
      if (!any && fans.empty()) {
        continue;
      }
      int missed = -1;
      std::vector<std::vector<SliceContour>> loops =
          closedLoops(s, std::vector<char>(s.mend.size(), 1), only, mmPerInt, way == 2, threads, missed, fans);
      unpaired = std::max(unpaired, missed);
      if (clusterLoops.empty()) {
        clusterLoops = std::move(loops);
      } else {
        for (size_t k = 0; k < loops.size(); ++k) {
          clusterLoops[k].insert(clusterLoops[k].end(), loops[k].begin(), loops[k].end());
        }
      }
    }
    if (unpaired >= 0) {
      // (The edges' hashed balance erred: the mesh stays taken apart whole.)
      clusterLoops = {};
      clusters = 0;
    } else {
      // A piece facing in that lies inside those solids is their cavity
      // (looked for only where it lies within their box).
      std::array<double, 3> lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
      for (Cadmo::Mesh::uint t = 0; t < mesh.numTriangles(); ++t) {
        const float *p[3];
        trianglePoints(mesh, t, p);
        for (int c = 0; c < 3 && closed[t]; ++c) {
          for (int a = 0; a < 3; ++a) {
            lo[size_t(a)] = std::min(lo[size_t(a)], double(p[c][a]));
            hi[size_t(a)] = std::max(hi[size_t(a)], double(p[c][a]));
          }
        }
      }
      const TriangleMeshInsideAnother within = [&mesh, &closed, &caps, &insideAnother, lo, hi](
                                                   const std::vector<std::array<double, 3>> &probes,
                                                   const std::vector<std::array<double, 3>> &walls) {
        const bool inBox = std::all_of(probes.begin(), probes.end(), [&](const std::array<double, 3> &q) {
          return q[0] >= lo[0] && q[0] <= hi[0] && q[1] >= lo[1] && q[1] <= hi[1] && q[2] >= lo[2] && q[2] <= hi[2];
        });
        if (!inBox) {
          return insideAnother && insideAnother(probes, walls);
        }
        std::vector<std::array<double, 3>> points = probes;
        points.insert(points.end(), walls.begin(), walls.end());
        TriangleMeshRay::Crossings crossings(std::move(points));
        const auto add = [&crossings](const float *const p[3]) {
          crossings.add({p[0][0], p[0][1], p[0][2]}, {p[1][0], p[1][1], p[1][2]}, {p[2][0], p[2][1], p[2][2]});
        };
        for (Cadmo::Mesh::uint t = 0; t < mesh.numTriangles(); ++t) {
          if (closed[t]) {
            const float *p[3];
            trianglePoints(mesh, t, p);
            add(p);
          }
        }
        for (const ClusterCap &cap : caps) {
          for (const std::array<std::array<float, 3>, 3> &q : cap.fan) {
            const float *const p[3] = {q[0].data(), q[1].data(), q[2].data()};
            add(p);
          }
        }
        return crossings.allOddAndOneAfter(probes.size()) || (insideAnother && insideAnother(probes, walls));
      };
      pieces = analyseTriangleMeshPieces(mesh, mirrored, within, closed);
    }
  }
  if (!open && pieces.turnedPieces == 0 && pieces.turnedTriangles == 0 && pieces.layNothing == 0) {
    // Closed, and its inward pieces are cavities (of its own solids or
    // another mesh's): the contours stand as cut.
    return;
  }
  report.mended = true;
  report.pieces = pieces.pieces + clusters;
  report.laid = pieces.laid + clusters;
  report.layNothing = pieces.layNothing;
  report.turnedPieces = pieces.turnedPieces;
  report.turnedTriangles = pieces.turnedTriangles;
  report.holes = pieces.holesToClose;

  const SlicingPlan &plan = *s.plan;
  const int numSlices = plan.numSlices();
  const size_t nt = pieces.triangles.size();
  std::vector<std::vector<TriangleMeshCut>> cuts(size_t(std::max(numSlices, 0)));
  threads = SlicerThreads::forWork(threads, nt, k_TrianglesPerThread);
  // The slices of every triangle (first > last when none).
  std::vector<std::pair<int, int>> ranges(nt);
  SlicerThreads::parallelFor((nt + k_TrianglesPerChunk - 1) / k_TrianglesPerChunk, threads, [&](size_t chunk) {
    for (size_t t = chunk * k_TrianglesPerChunk; t < std::min(nt, (chunk + 1) * k_TrianglesPerChunk); ++t) {
      const std::array<uint32_t, 3> &w = pieces.triangles[t];
      const float z0 = pieces.positions[w[0]][2], z1 = pieces.positions[w[1]][2], z2 = pieces.positions[w[2]][2];
      const std::pair<int, int> range =
          plan.getSliceRange(double(std::min(z0, std::min(z1, z2))), double(std::max(z0, std::max(z1, z2))));
      ranges[t] = {int(std::max<int64_t>(int64_t(range.first) - 1, 0)),
                   int(std::min<int64_t>(int64_t(range.second) + 1, int64_t(numSlices) - 1))};
    }
  });
  const size_t bands = std::min<size_t>(cuts.size(), threads > 1 ? 2 * size_t(threads) : 1);
  SlicerThreads::parallelFor(bands, threads, [&](size_t band) {
    const int lo = int(cuts.size() * band / bands);
    const int hi = int(cuts.size() * (band + 1) / bands) - 1;
    for (size_t t = 0; t < nt; ++t) {
      const int l0 = std::max(ranges[t].first, lo);
      const int l1 = std::min(ranges[t].second, hi);
      if (l0 > l1) {
        continue;
      }
      const std::array<uint32_t, 3> &w = pieces.triangles[t];
      const float *p[3] = {pieces.positions[w[0]].data(), pieces.positions[w[1]].data(),
                           pieces.positions[w[2]].data()};
      for (int l = l0; l <= l1; ++l) {
        TriangleMeshCut cut;
        cut.piece = pieces.trianglePiece[t];
        int found = 0;
        for (int e = 0; e < 3; ++e) {
          bool up;
          float x, y;
          if (!edgeCut(p[e], p[(e + 1) % 3], plan.middle(l), s.origin, up, x, y)) {
            continue;
          }
          // The plane enters through the edge going down, leaves through
          // the one going up.
          const uint64_t key = weldedEdgeKey(w[size_t(e)], w[size_t((e + 1) % 3)]);
          if (up) {
            cut.out = key;
            cut.outX = x;
            cut.outY = y;
          } else {
            cut.in = key;
            cut.inX = x;
            cut.inY = y;
          }
          found |= up ? 2 : 1;
        }
        if (found == 3) {
          cuts[size_t(l)].push_back(cut);
        }
      }
    }
  });
  ranges = {};
  std::vector<TriangleMeshMendStats> stats(cuts.size());
  SlicerThreads::parallelFor(cuts.size(), threads, [&](size_t k) {
    std::vector<SliceContour> &out = s.contours[uint32_t(k)];
    out.clear();
    for (const std::vector<std::array<float, 2>> &loop : mendSliceCuts(cuts[k], pieces, stats[k])) {
      SliceContour contour;
      contour.brush = 0;
      contour.points.reserve(loop.size());
      for (const std::array<float, 2> &q : loop) {
        contour.points.emplace_back(toGrid(q[0], mmPerInt), toGrid(q[1], mmPerInt));
      }
      out.push_back(std::move(contour));
    }
    cuts[k] = {};
    if (!clusterLoops.empty() && !clusterLoops[k].empty()) {
      out.insert(out.end(), clusterLoops[k].begin(), clusterLoops[k].end());
      out = uniteByWinding(out, mirrored);
    }
  });
  // The clusters' holes, capped, are told as holes closed on the slices
  // their caps cross.
  std::vector<char> capped(stats.size(), 0);
  for (const ClusterCap &cap : caps) {
    if (!cap.hole) {
      continue;
    }
    report.holes += 1;
    for (const std::array<std::array<float, 3>, 3> &q : cap.fan) {
      const float zmin = std::min(q[0][2], std::min(q[1][2], q[2][2]));
      const float zmax = std::max(q[0][2], std::max(q[1][2], q[2][2]));
      const std::pair<int, int> range = plan.getSliceRange(double(zmin), double(zmax));
      for (int l = std::max(range.first - 1, 0); l <= std::min(range.second + 1, numSlices - 1); ++l) {
        capped[size_t(l)] |= plan.middle(l) >= double(zmin) && plan.middle(l) < double(zmax) ? 1 : 0;
      }
    }
  }
  for (size_t k = 0; k < stats.size(); ++k) {
    if (stats[k].closed + stats[k].unpaired > 0 || capped[k]) {
      report.closedSlices.push_back(int(k));
      report.joins += stats[k].closed + stats[k].unpaired;
    }
  }
}

} // namespace

TriangleMeshPolygonSlicer::TriangleMeshPolygonSlicer() : Slicer(0.001f) {}

TriangleMeshPolygonSlicer::~TriangleMeshPolygonSlicer() = default;

Slicer::Step *TriangleMeshPolygonSlicer::start(const SlicingPlan *plan, const MeshPtr &mesh, bool flip)
{
  CADMO_ASSERT(plan != nullptr);
  m_Flip = flip;
  TriangleMeshPolygonSlicer_Step *s = new TriangleMeshPolygonSlicer_Step;
  s->plan = plan;
  s->mesh = mesh;
  s->origin[0] = m_Origin[0];
  s->origin[1] = m_Origin[1];
  s->segments_per_slice.resize(size_t(plan->numSlices()));
  s->edges_next_from_id_per_slice.resize(size_t(plan->numSlices()));
  s->mend.assign(size_t(plan->numSlices()), 0);
  return s;
}

void TriangleMeshPolygonSlicer::sliceAll(const SlicingPlan *plan, const MeshPtr &mesh, bool flip)
{
  Step *st = start(plan, mesh, flip);
  try {
    while (!step(st)) {
    }
  } catch (...) {
    deleteStep(st);
    throw;
  }
  deleteStep(st);
}

bool TriangleMeshPolygonSlicer::step(Step *st)
{
  try {
    return stepImpl(st);
  } catch (const std::bad_alloc &) {
    throw Cadmo::Errors::Fatal("[TriangleMeshPolygonSlicer::step] out of memory while slicing");
  }
}

bool TriangleMeshPolygonSlicer::stepImpl(Step *st)
{
  TriangleMeshPolygonSlicer_Step &s = *ownStep(st);
  switch (s.stage) {
  case 0:
    intersect(s, m_Threads);
    s.stage = 1;
    return false;
  case 1:
    m_MendReport = TriangleMeshMendReport();
    stitch(s, m_MmPerInt, m_Mirrored, m_Threads);
    mend(s, m_MmPerInt, m_Mirrored, m_InsideAnother, m_Threads, m_MendReport);
    s.stage = 2;
    return false;
  case 2:
    if (m_Flip) {
      for (uint32_t l = 0; l < s.contours.size(); ++l) {
        for (SliceContour &c : s.contours[l]) {
          std::reverse(c.points.begin(), c.points.end());
        }
      }
    }
    m_Contours = std::move(s.contours);
    s.stage = 4;
    return true;
  default:
    CADMO_ASSERT(false && "TriangleMeshPolygonSlicer::step - the run is complete");
    return true;
  }
}

int TriangleMeshPolygonSlicer::numStages() const
{
  return 3;
}

int TriangleMeshPolygonSlicer::currentStage(const Step *st) const
{
  return std::min(ownStep(st)->stage, 2);
}

std::string TriangleMeshPolygonSlicer::stageName(const Step *st) const
{
  switch (ownStep(st)->stage) {
  case 0:
    return "intersecting slices";
  case 1:
    return "stitching slices";
  case 2:
    return "swapping slice";
  default:
    return "";
  }
}

float TriangleMeshPolygonSlicer::stageProgress(const Step *st) const
{
  return std::min(float(ownStep(st)->stage) / 3.0f, 1.0f);
}
