// Segment tree: 100,000 contour edges, then 1,000,000 closest-segment
// queries (anywhere, and near the contours) and first-hit queries (by the
// tree, and by its grid of cells).
#include "geometry/SegmentTree.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int k_Edges = 100000;
constexpr int k_Queries = 1000000;
constexpr int k_Range = 1000000;

// 1,000 closed 100-gons scattered over the square [0, k_Range]^2.
ClipperLib::Paths contours()
{
  std::mt19937 rng(1);
  // The margin of 20000 exceeds the largest radius of 15000, so every vertex stays between 5000
  // and 995000, inside the square.
  std::uniform_int_distribution<int> centre(20000, k_Range - 20000);
  std::uniform_int_distribution<int> radius(2000, 15000);
  ClipperLib::Paths paths;
  // 100000 / 100 gives 1000 contours. The 100 in this division, in the vertex loop and in the
  // angle must agree, or k_Edges no longer matches the number of edges.
  for (int c = 0; c < k_Edges / 100; ++c) {
    const int cx = centre(rng), cy = centre(rng), r = radius(rng);
    ClipperLib::Path p;
    for (int k = 0; k < 100; ++k) {
      const double a = 2 * M_PI * k / 100;
      p.emplace_back(ClipperLib::cInt(cx + r * std::cos(a)), ClipperLib::cInt(cy + r * std::sin(a)), 0);
    }
    paths.push_back(p);
  }
  return paths;
}

const SegmentTree &tree()
{
  // Built on the first call and kept for the whole process. Callers fetch it before their timed
  // loop, so the build does not count towards the queries.
  static SegmentTree t = [] {
    SegmentTree s;
    s.insertContours(contours());
    return s;
  }();
  return t;
}

// One closest-segment query per point, per iteration.
void runFindClosest(benchmark::State &state, const SegmentTree &t, const std::vector<v2i> &points)
{
  for (auto _ : state) {
    double sum = 0;
    for (const v2i &p : points) {
      v2d q(0, 0);
      double d;
      t.findClosest(p, q, d);
      // Summing the distances makes each query's result used, so the compiler cannot drop the
      // calls.
      sum += d;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(points.size()));
}

void BM_SegmentTreeBuild(benchmark::State &state)
{
  const ClipperLib::Paths paths = contours();
  for (auto _ : state) {
    // Each iteration starts from an empty tree, and the time includes destroying it. The contours
    // are made once, before the loop.
    SegmentTree t;
    t.insertContours(paths);
    benchmark::DoNotOptimize(t.root());
  }
  state.SetItemsProcessed(state.iterations() * k_Edges);
}
BENCHMARK(BM_SegmentTreeBuild)->Unit(benchmark::kMillisecond);

void BM_SegmentTreeFindClosest(benchmark::State &state)
{
  const SegmentTree &t = tree();
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> u(0, k_Range);
  std::vector<v2i> points(k_Queries);
  for (v2i &p : points) {
    p = v2i(u(rng), u(rng));
  }
  runFindClosest(state, t, points);
}
BENCHMARK(BM_SegmentTreeFindClosest)->Unit(benchmark::kMillisecond);

// Query points close to the contours, as toolpath and support code ask.
void BM_SegmentTreeFindClosestNear(benchmark::State &state)
{
  const SegmentTree &t = tree();
  // The generator in contours() has a fixed seed, so these are the same contours that tree()
  // holds.
  const ClipperLib::Paths paths = contours();
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, paths.size() - 1);
  // The upper bound is the last index of a 100-vertex contour and has to follow the vertex count
  // used in contours().
  std::uniform_int_distribution<int> vertex(0, 99);
  // Up to 500 units per axis, so a query point is at most about 707 units from its chosen vertex.
  std::uniform_int_distribution<int> offset(-500, 500);
  std::vector<v2i> points(k_Queries);
  for (v2i &p : points) {
    const ClipperLib::IntPoint &c = paths[pick(rng)][size_t(vertex(rng))];
    p = v2i(int(c.X) + offset(rng), int(c.Y) + offset(rng));
  }
  runFindClosest(state, t, points);
}
BENCHMARK(BM_SegmentTreeFindClosestNear)->Unit(benchmark::kMillisecond);

// A separate object from tree(), so that building the cells here leaves the plain tree without
// them for argument 0.
const SegmentTree &treeWithCells()
{
  static SegmentTree t = [] {
    SegmentTree s;
    s.insertContours(contours());
    s.buildCellIndex();
    return s;
  }();
  return t;
}

// The same first-hit queries on the tree (argument 0) and on its grid of
// cells (argument 1).
void BM_SegmentTreeFirstIntersection(benchmark::State &state)
{
  const SegmentTree &t = state.range(0) == 0 ? tree() : treeWithCells();
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> u(0, k_Range);
  // A query may end outside the square, by up to 30000 units on each axis.
  std::uniform_int_distribution<int> step(-30000, 30000);
  std::vector<std::pair<v2i, v2i>> queries(k_Queries);
  for (auto &q : queries) {
    q.first = v2i(u(rng), u(rng));
    q.second = q.first + v2i(step(rng), step(rng));
  }
  for (auto _ : state) {
    int hits = 0;
    for (const auto &q : queries) {
      v2d p;
      hits += t.firstIntersection(q.first, q.second, p) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * k_Queries);
}
BENCHMARK(BM_SegmentTreeFirstIntersection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
