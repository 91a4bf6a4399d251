// Convex hull of 1,000,000 points in 2D and in 3D.
#include "Cadmo/Geometry/ConvexHull.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int k_Points = 1000000;

void BM_ConvexHull2D(benchmark::State &state)
{
  // The fixed seed repeats the same cloud in every run of one build. The order in which the
  // coordinates are drawn below is left to the compiler, so another build may swap them.
  std::mt19937 rng(4);
  std::normal_distribution<double> g;
  std::vector<v2d> pts(k_Points);
  for (v2d &p : pts) {
    p = v2d(g(rng), g(rng));
  }
  // Shared by all iterations and read after the loop for the vertex count.
  Cadmo::Geometry::Hull2D hull;
  for (auto _ : state) {
    Cadmo::Geometry::ConvexHull::compute2D(hull, pts);
    benchmark::DoNotOptimize(hull.m_Elements.data());
  }
  state.counters["vertices"] = double(hull.m_Vertices.size());
  state.SetItemsProcessed(state.iterations() * k_Points);
}
BENCHMARK(BM_ConvexHull2D)->Unit(benchmark::kMillisecond);

void BM_ConvexHull3D(benchmark::State &state)
{
  // A different seed from the 2D case, and again fixed, so timings of separate runs compare the
  // same input.
  std::mt19937 rng(5);
  std::normal_distribution<double> g;
  std::vector<v3d> pts(k_Points);
  for (v3d &p : pts) {
    p = v3d(g(rng), g(rng), g(rng));
  }
  Cadmo::Geometry::Hull3D hull;
  for (auto _ : state) {
    Cadmo::Geometry::ConvexHull::compute3D(hull, pts);
    benchmark::DoNotOptimize(hull.m_Elements.data());
  }
  state.counters["vertices"] = double(hull.m_Vertices.size());
  state.SetItemsProcessed(state.iterations() * k_Points);
}
BENCHMARK(BM_ConvexHull3D)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
