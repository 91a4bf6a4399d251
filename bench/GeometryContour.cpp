// Contour simplification of 1,000,000 points, closed integer contour and
// open float polyline.
#include "Cadmo/Geometry/Contour.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int k_Points = 1000000;

// A wavy circle: many points survive at a fine tolerance.
std::vector<v2i> wavyCircle()
{
  std::vector<v2i> c(k_Points);
  // The angle stops one step short of a full turn, so the first point is not repeated at the end.
  for (int i = 0; i < k_Points; ++i) {
    const double a = 2 * M_PI * i / k_Points;
    // The radius swings by 1 % over 200 waves, from 9.9e6 to 1.01e7, which fits an int. Each wave
    // has 5000 points, and neighbours lie at least about 60 units apart.
    const double r = 1e7 * (1 + 0.01 * std::sin(200 * a));
    c[i] = v2i(int(std::lround(r * std::cos(a))), int(std::lround(r * std::sin(a))));
  }
  return c;
}

void BM_ContourSimplify(benchmark::State &state)
{
  const std::vector<v2i> c = wavyCircle();
  std::vector<v2i> out;
  for (auto _ : state) {
    Cadmo::Geometry::Contour::simplify(c, out, double(state.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["kept"] = double(out.size());
  state.SetItemsProcessed(state.iterations() * k_Points);
}
BENCHMARK(BM_ContourSimplify)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ContourSimplifyPolyline(benchmark::State &state)
{
  const std::vector<v2i> c = wavyCircle();
  std::vector<v2f> in(c.size());
  for (size_t i = 0; i < c.size(); ++i) {
    // Points and tolerance shrink by the same factor, so both benchmarks simplify the same shape
    // in proportion: argument 10 becomes 0.001 on a radius of about 1000.
    in[i] = v2f(float(c[i].x()) * 1e-4f, float(c[i].y()) * 1e-4f);
  }
  std::vector<v2f> out;
  for (auto _ : state) {
    Cadmo::Geometry::Contour::simplifyPolyline(in, out, float(state.range(0)) * 1e-4f);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["kept"] = double(out.size());
  state.SetItemsProcessed(state.iterations() * k_Points);
}
BENCHMARK(BM_ContourSimplifyPolyline)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
