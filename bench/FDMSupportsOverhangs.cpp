// Support planning: the overhang detection over slices of circle outlines
// resting on circle surfaces (vertex tests against the whole surface of the
// slice), one vertex test prepared against the plain one, the thinning of
// candidates (quadratic in the points kept), and the rib supports built step
// by step. Grid 0.001 mm, nozzle 0.4 mm, 0.2 mm slices.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../libfdm/tests/SupportsTestSupport.h"
#include "OverhangDetectorFDM.h"
#include "PathTools.h"
#include "RibSupportsFDM.h"

namespace {

supports_test::Fixture &fixture()
{
  static supports_test::Fixture f("fdm_supports_bench");
  if (f.m_Service == nullptr) {
    f.createService();
  }
  return f;
}

std::vector<v2i> circle(int n, double radius)
{
  std::vector<v2i> out;
  for (int k = 0; k < n; ++k) {
    const double a = 2.0 * M_PI * k / n;
    out.emplace_back(int(std::lround(radius * std::cos(a))), int(std::lround(radius * std::sin(a))));
  }
  return out;
}

ClipperLib::Path clipperCircle(int n, double radius)
{
  ClipperLib::Path out;
  for (const v2i &v : circle(n, radius)) {
    out.emplace_back(v.x(), v.y());
  }
  return out;
}

// Slices of a closed 20 mm circle path of 'vertices' vertices resting on a
// 21 mm circle surface of 'surface' vertices: every vertex is tested against
// the resting area and the area shrunk by half a nozzle width.
void BM_DetectOverhangs(benchmark::State &state)
{
  const int slices = int(state.range(0));
  const int vertices = int(state.range(1));
  const int surfaceVertices = int(state.range(2));
  FilamentSlicer &service = fixture().service();
  auto plan = supports_test::plan(slices);
  std::vector<ToolpathNode::Ptr> trees;
  std::vector<ClipperLib::Paths> surfaces;
  for (int s = 0; s < slices; ++s) {
    trees.push_back(supports_test::slice({}, {supports_test::path(circle(vertices, 20000.0), true)}));
    surfaces.push_back({clipperCircle(surfaceVertices, 21000.0)});
  }
  const float origin[2] = {0.0f, 0.0f};
  for (auto _ : state) {
    OverhangDetectorFDM detector(service.xy_mm_per_int, origin, &service);
    std::vector<OverhangPoint> out;
    detector.detectOverhangs(trees, surfaces, *plan, out, false);
    benchmark::DoNotOptimize(out.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (slices - 1) * vertices);
}
BENCHMARK(BM_DetectOverhangs)->Args({100, 10000, 10000})->Unit(benchmark::kMillisecond);

// 10,000 vertex tests against a 10,000-vertex surface: plain (0), prepared (1).
void BM_InsideTests(benchmark::State &state)
{
  const bool prepared = state.range(0) != 0;
  const ClipperLib::Paths surface = {clipperCircle(10000, 21000.0)};
  const std::vector<v2i> points = circle(10000, 20000.0);
  for (auto _ : state) {
    int inside = 0;
    if (prepared) {
      const PathTools::AreaIndex index(surface);
      for (const v2i &p : points) {
        inside += index.contains(ClipperLib::IntPoint(p.x(), p.y())) ? 1 : 0;
      }
    } else {
      for (const v2i &p : points) {
        inside += PathTools::isInside(ClipperLib::IntPoint(p.x(), p.y()), surface, false) ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(inside);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points.size()));
}
BENCHMARK(BM_InsideTests)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The thinning of candidates that all lie apart (each compared with every
// point kept before it).
void BM_ThinOut(benchmark::State &state)
{
  const int count = int(state.range(0));
  FilamentSlicer &service = fixture().service();
  auto plan = supports_test::plan(2);
  std::vector<OverhangPoint> candidates;
  for (int k = 0; k < count; ++k) {
    OverhangPoint p;
    p.x = (k % 200) * 3000;
    p.y = (k / 200) * 3000;
    p.slice = 1;
    p.required = true;
    candidates.push_back(p);
  }
  const float origin[2] = {0.0f, 0.0f};
  OverhangDetectorFDM detector(service.xy_mm_per_int, origin, &service);
  for (auto _ : state) {
    std::vector<OverhangPoint> out;
    detector.thinOut(candidates, *plan, out);
    benchmark::DoNotOptimize(out.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_ThinOut)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Ribs in a 100 mm disc of 2,000 vertices over 'slices' slices, with
// 'points' points at random places and heights; items are steps.
void BM_RibSteps(benchmark::State &state)
{
  const int slices = int(state.range(0));
  const int count = int(state.range(1));
  FilamentSlicer &service = fixture().service();
  auto plan = supports_test::plan(slices);
  const ClipperLib::Paths disc = {clipperCircle(2000, 50000.0)};
  std::vector<ToolpathNode::Ptr> trees(size_t(slices), supports_test::slice(disc));
  const std::vector<ClipperLib::Paths> surfaces(static_cast<size_t>(slices));
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<OverhangPoint> points;
  for (int k = 0; k < count; ++k) {
    const double r = 45000.0 * std::sqrt(unit(rng));
    const double a = 2.0 * M_PI * unit(rng);
    OverhangPoint p;
    p.x = int(r * std::cos(a));
    p.y = int(r * std::sin(a));
    p.slice = 1 + int(unit(rng) * (slices - 2));
    p.required = true;
    points.push_back(p);
  }
  int64_t steps = 0;
  size_t ribs = 0;
  for (auto _ : state) {
    RibSupportsFDM structure;
    structure.setSettings(&service);
    structure.setMetrics(&service);
    structure.setup(trees, surfaces, points, *plan);
    while (!structure.step()) {
      ++steps;
    }
    ++steps;
    ribs = 0;
    for (int s = 0; s < slices; ++s) {
      ribs += structure.ribs(s).size();
    }
  }
  state.counters["ribs"] = double(ribs);
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_RibSteps)->Args({200, 500})->Args({200, 2000})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
