// The phasor plate infill on the GPU (llvmpipe here): building and uploading
// one kernel set (initKernels) plus its 64 phase-aligning passes (optimize)
// for grids of 5 x 5 x 2, 20 x 20 x 10 and 67 x 67 x 34 cells, and one
// layer's generate on 10 and 20 mm squares (20 %, 0.08 mm pixels). Run with
// LP_NUM_THREADS set to compare thread counts.
#include <benchmark/benchmark.h>

#include <memory>

#include "../libfdm/tests/FDMTestSettings.h"
#include "gl/PhasorPlateInfiller.h"

#include "BenchContext.h"

namespace {

using Cadmo::Math::v3f;

// Built once on first use and kept until exit, so the pointer given to the infiller and the
// settings looked up in it outlast each benchmark run.
MetricsFDM &metrics()
{
  static const fdm_test::ScratchAssets scratch("phasor_bench");
  static const std::unique_ptr<MetricsFDM> m = [] {
    auto made = scratch.makeMetrics();
    made->xy_mm_per_int = 0.001f;
    made->nozzle_diameter_mm[0] = 0.4f;
    made->celullar_infill_sampling_quality_multiplier = 1;
    made->brush(0).infill_percentage = 20.0f;
    made->brush(0).phasor_infill_theta = 30.0f;
    made->brush(0).phasor_infill_phi = 20.0f;
    made->brush(0).phasor_infill_iso = 50.0f;
    return made;
  }();
  return *m;
}

// The suffix 0 selects the first brush, the one whose values metrics() sets: "phasor_infill_phi_"
// becomes "phasor_infill_phi_0". The prefix must therefore end in an underscore.
EnumerableSettings::NfoPtr setting(const char *prefix)
{
  return metrics().findSettingData(std::string(prefix) + "0");
}

// The kernel set is created inside the loop, so each iteration starts from an unaligned set, and
// its construction and destruction count in the time. initKernels comes first because optimize
// works on the kernels it makes.
void CellularPhasorKernels(benchmark::State &state)
{
  bench::ensureContext(16);
  const v3f grid(float(state.range(0)), float(state.range(1)), float(state.range(2)));
  for (auto _ : state) {
    PhasorPlateInfiller::KernelBuffer set(v3f(0.0f), setting("phasor_infill_phi_"), setting("phasor_infill_theta_"),
                                          setting("phasor_infill_iso_"), setting("infill_percentage_"));
    set.initKernels(grid, v3f(1.0f, 0.0f, 0.0f), 1);
    set.optimize();
    benchmark::DoNotOptimize(set.numKernels());
  }
  // The product of the three arguments: 20 x 20 x 10 gives 4,000 cells, and the largest grid
  // 152,626.
  state.counters["cells"] = double(grid[0] * grid[1] * grid[2]);
}

// Only generate is timed; preparing the infiller for slice 0 happens before the loop. The context
// comes first, and releaseContext(0) runs while the infiller still exists.
void CellularPhasorGenerate(benchmark::State &state)
{
  bench::ensureContext(16);
  const float side = float(state.range(0));
  PhasorPlateInfiller kind;
  kind.setMetrics(&metrics());
  kind.setNumSlices(1);
  const v3f corner(0, 0, 0), size(side, side, 10);
  kind.setParameters(corner, size, corner, size, corner, size);
  kind.prepareInfill(0);
  // At 0.001 mm per unit a side of 10 mm becomes 10,000, so the surface covers the whole footprint
  // of the box given above.
  const ClipperLib::cInt s = ClipperLib::cInt(side * 1000.0f);
  const ClipperLib::Paths surfaces = {{ClipperLib::IntPoint(0, 0), ClipperLib::IntPoint(s, 0),
                                       ClipperLib::IntPoint(s, s), ClipperLib::IntPoint(0, s)}};
  size_t lines = 0;
  for (auto _ : state) {
    Infiller::OutlineGroups groups;
    kind.generate(0, 5.0f, 0.2, 0, surfaces, groups);
    lines = groups.empty() ? 0 : groups[0].size();
    benchmark::DoNotOptimize(groups);
  }
  state.counters["lines"] = double(lines);
  kind.releaseContext(0);
}

} // namespace

// Arguments are the cells along x, y and z.
BENCHMARK(CellularPhasorKernels)->Args({5, 5, 2})->Args({20, 20, 10})->Args({67, 67, 34})->Unit(benchmark::kMillisecond);
BENCHMARK(CellularPhasorGenerate)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
