// Region tools of the toolpath stages: disc offsets of a star (alone and as a
// set of 100), a variable offset of a long contour, and inside tests of many
// points against many contours. A disc offset writes about 36 points per
// contour vertex and makes one union, whose strictly simple output costs the
// clipper a pass quadratic in the points of each output contour.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "PathTools.h"

namespace {

// A counter-clockwise ten-pointed star around (cx, cy), tips at 100,000 and
// notches at 50,000 grid units (10 cm and 5 cm at 1 micrometre), its 20 edges
// subdivided so that it has n vertices, tagged with region id z.
ClipperLib::Path star(int n, long long cx, long long cy, long long z)
{
  const int corners = 20;
  const int perEdge = n / corners;
  ClipperLib::Path p;
  p.reserve(n);
  for (int c = 0; c < corners; ++c) {
    const double a0 = 2.0 * M_PI * c / corners, a1 = 2.0 * M_PI * (c + 1) / corners;
    const double r0 = (c % 2 == 0) ? 100000.0 : 50000.0, r1 = (c % 2 == 0) ? 50000.0 : 100000.0;
    for (int k = 0; k < perEdge; ++k) {
      const double t = double(k) / perEdge;
      const double x = (1 - t) * r0 * std::cos(a0) + t * r1 * std::cos(a1);
      const double y = (1 - t) * r0 * std::sin(a0) + t * r1 * std::sin(a1);
      p.emplace_back(cx + std::llround(x), cy + std::llround(y), z);
    }
  }
  return p;
}

void BM_OffsetByDiscStar(benchmark::State &state)
{
  const ClipperLib::Paths p{star(1000, 0, 0, 1)};
  ClipperLib::Paths out;
  for (auto _ : state) {
    PathTools::offsetByDisc(p, 200.0, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_OffsetByDiscStar)->Unit(benchmark::kMillisecond);

void BM_OffsetByDiscHundredStars(benchmark::State &state)
{
  ClipperLib::Paths p;
  for (int k = 0; k < 100; ++k) {
    p.push_back(star(1000, (k % 10) * 250000, (k / 10) * 250000, k));
  }
  ClipperLib::Paths out;
  for (auto _ : state) {
    PathTools::offsetByDisc(p, 200.0, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_OffsetByDiscHundredStars)->Unit(benchmark::kMillisecond);

void BM_VariableOffset(benchmark::State &state)
{
  const int n = 10000;
  const ClipperLib::Paths p{star(n, 0, 0, 0)};
  std::vector<std::vector<double>> g(1);
  for (int i = 0; i < n; ++i) {
    g[0].push_back(50.0 + 40.0 * std::sin(i * 0.01));
  }
  ClipperLib::Paths out;
  for (auto _ : state) {
    PathTools::variableOffset(p, g, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VariableOffset)->Unit(benchmark::kMillisecond);

// 1,000 squares of 8 units on a 32 x 32 grid of pitch 10, and points spread
// over the grid's box: each point is tested against every square.
void BM_IsInside(benchmark::State &state)
{
  ClipperLib::Paths squares;
  for (int k = 0; k < 1000; ++k) {
    const long long x = (k % 32) * 10, y = (k / 32) * 10;
    squares.push_back({{x, y, 0}, {x + 8, y, 0}, {x + 8, y + 8, 0}, {x, y + 8, 0}});
  }
  const int points = int(state.range(0));
  std::vector<ClipperLib::IntPoint> probes;
  probes.reserve(points);
  for (int i = 0; i < points; ++i) {
    probes.emplace_back((i * 7919LL) % 320, (i * 104729LL) % 320, 0);
  }
  for (auto _ : state) {
    int inside = 0;
    for (const ClipperLib::IntPoint &p : probes) {
      inside += PathTools::isInside(p, squares, false) ? 1 : 0;
    }
    benchmark::DoNotOptimize(inside);
  }
  state.SetItemsProcessed(state.iterations() * points);
}
BENCHMARK(BM_IsInside)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
