// The orientation-field optimiser on the GPU (llvmpipe here): Optizor::run
// over 100^2, 200^2 and 400^2 free cells; the stripe and density renders with
// their read-backs at 4 x 4 pixels per cell; and one layer of the infiller
// (both renders, border trace, clip and flow ratios) over 10 and 20 mm squares
// at 50 % (nozzle 0.4 mm: 50^2 and 100^2 cells). Programs are built before the
// timed loops; every timed call ends with glFinish.
#include <benchmark/benchmark.h>

#include <memory>

#include "../libfdm/tests/FDMTestSettings.h"
#include "OptizorInfiller.h"

#include "BenchContext.h"

#include "glimt/glimt.h"

namespace {

Optizor &optizor()
{
  bench::ensureContext(16);
  static Optizor o;
  return o;
}

void BM_OptizorRun(benchmark::State &state)
{
  Optizor &o = optizor();
  const int n = int(state.range(0));
  o.m_UseAngles = 0;
  o.m_Angle = 0.3f;
  for (auto _ : state) {
    o.run(n, n);
    glFinish();
  }
  state.counters["cells"] = double(n) * n;
}
BENCHMARK(BM_OptizorRun)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_OptizorRenders(benchmark::State &state)
{
  Optizor &o = optizor();
  const int n = int(state.range(0));
  o.m_UseAngles = 0;
  o.run(n, n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(o.renderStripes(4 * n, 4 * n));
    benchmark::DoNotOptimize(o.renderDistortion(4 * n, 4 * n));
  }
  state.counters["pixels"] = 16.0 * n * n;
}
BENCHMARK(BM_OptizorRenders)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

MetricsFDM &metrics()
{
  static const fdm_test::ScratchAssets scratch("optizor_bench");
  static const std::unique_ptr<MetricsFDM> m = [] {
    auto made = scratch.makeMetrics();
    made->xy_mm_per_int = 0.001f;
    made->nozzle_diameter_mm[0] = 0.4f;
    made->brush(0).infill_percentage = 50.0f;
    return made;
  }();
  return *m;
}

void BM_OptizorLayer(benchmark::State &state)
{
  bench::ensureContext(16);
  const float side = float(state.range(0));
  OptizorInfiller inf;
  inf.setMetrics(&metrics());
  inf.setNumSlices(1);
  const Cadmo::Math::v3f corner(0, 0, 0), size(side, side, 10);
  inf.setParameters(corner, size, corner, size, corner, size);
  inf.prepareInfill(0);
  const ClipperLib::cInt s = ClipperLib::cInt(side * 1000.0f);
  const ClipperLib::Paths surface = {{ClipperLib::IntPoint(0, 0), ClipperLib::IntPoint(s, 0),
                                      ClipperLib::IntPoint(s, s), ClipperLib::IntPoint(0, s)}};
  size_t vertices = 0;
  for (auto _ : state) {
    Infiller::OutlineGroups groups;
    Infiller::VertexAttributes attributes;
    inf.generateWithAttributes(0, 0.0f, 0.2, 0, surface, groups, attributes);
    vertices = 0;
    for (const auto &p : groups.at(0)) {
      vertices += p.size();
    }
  }
  state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_OptizorLayer)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
