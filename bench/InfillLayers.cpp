// The processor infillers: progressive lines over a 200 mm square with 100
// round holes (constant and per-layer densities), the hierarchical refinement
// of a 200 mm cube (time, peak memory, refined cells) and its lines per
// layer. The FDM settings come from a scratch home (nozzle 0.4 mm, 0.001 mm
// per integer unit).
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "../libfdm/tests/FDMTestSettings.h"
#include "Cadmo/CppHelpers/NumberText.h"
#include "HierarchicalInfiller.h"
#include "ProgressiveInfiller.h"

namespace {

using Cadmo::Math::v3f;

MetricsFDM &metrics()
{
  static const fdm_test::ScratchAssets scratch("infill_bench");
  static const std::unique_ptr<MetricsFDM> m = [] {
    auto made = scratch.makeMetrics();
    made->xy_mm_per_int = 0.001f;
    made->nozzle_diameter_mm[0] = 0.4f;
    return made;
  }();
  return *m;
}

void setDensity(float percent, bool perLayer)
{
  MetricsFDM &m = metrics();
  m.brush(0).infill_percentage = percent;
  auto nfo = m.findSettingData("infill_percentage_0");
  nfo->key_values.clear();
  if (perLayer) {
    nfo->key_values = {{0.0, percent * 0.5}, {200.0, double(percent)}};
  }
}

// A 200 mm square with a 10 x 10 grid of round holes of 5 mm radius.
ClipperLib::Paths squareWithHoles()
{
  ClipperLib::Paths paths = {{ClipperLib::IntPoint(0, 0), ClipperLib::IntPoint(200000, 0),
                              ClipperLib::IntPoint(200000, 200000), ClipperLib::IntPoint(0, 200000)}};
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      ClipperLib::Path hole;
      for (int k = 0; k < 64; ++k) {
        const double a = 2.0 * M_PI * k / 64.0;
        hole.emplace_back(ClipperLib::cInt(10000 + 20000 * i + 5000 * std::cos(a)),
                          ClipperLib::cInt(10000 + 20000 * j + 5000 * std::sin(a)));
      }
      paths.push_back(hole);
    }
  }
  return paths;
}

void configure(Infiller &infiller)
{
  infiller.setMetrics(&metrics());
  infiller.setNumSlices(1000);
  const v3f corner(0, 0, 0), size(200, 200, 200);
  infiller.setParameters(corner, size, corner, size, corner, size);
  infiller.prepareInfill(0);
}

// One layer of the square with holes per iteration; the paths of the first
// 'countedGroups' groups are counted per layer.
void runLayers(benchmark::State &state, Infiller &infiller, size_t countedGroups)
{
  const ClipperLib::Paths surfaces = squareWithHoles();
  const int32_t rect[4] = {0, 0, 200000, 200000};
  unsigned slice = 0;
  size_t lines = 0;
  for (auto _ : state) {
    const float z = 0.2f * float(slice % 1000);
    infiller.prepareLayer(slice, rect, z, 0.2, 0);
    Infiller::OutlineGroups groups;
    infiller.generate(slice, z, 0.2, 0, surfaces, groups);
    for (size_t g = 0; g < countedGroups && g < groups.size(); ++g) {
      lines += groups[g].size();
    }
    ++slice;
  }
  state.counters["paths_per_layer"] = double(lines) / double(state.iterations());
}

// Peak resident memory in MB since the last reset.
void resetPeakMemory()
{
  std::ofstream("/proc/self/clear_refs") << "5";
}
double peakMemoryMB()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return Cadmo::CppHelpers::parseNumber(line.c_str() + 6) / 1024.0;
    }
  }
  return 0.0;
}

// Arguments: density in percent, per-layer values (0 or 1).
void BM_ProgressiveLayer(benchmark::State &state)
{
  setDensity(float(state.range(0)), state.range(1) != 0);
  ProgressiveInfiller infiller;
  configure(infiller);
  runLayers(state, infiller, 2);
}
BENCHMARK(BM_ProgressiveLayer)->Args({20, 0})->Args({20, 1})->Args({60, 1})->Unit(benchmark::kMillisecond);

// Argument: density in percent.
void BM_HierarchicalPrepare(benchmark::State &state)
{
  setDensity(float(state.range(0)), false);
  size_t cells = 0;
  double peak = 0.0;
  for (auto _ : state) {
    resetPeakMemory();
    HierarchicalInfiller infiller;
    configure(infiller);
    cells = infiller.refinedCells().size();
    peak = peakMemoryMB();
  }
  state.counters["refined_cells"] = double(cells);
  state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_HierarchicalPrepare)->Arg(20)->Arg(90)->Arg(95)->Unit(benchmark::kMillisecond);

// Prepared once at a density in percent, one layer per iteration; the second
// argument makes the density per layer (half at the bottom).
void BM_HierarchicalLayer(benchmark::State &state)
{
  setDensity(float(state.range(0)), state.range(1) != 0);
  HierarchicalInfiller infiller;
  configure(infiller);
  runLayers(state, infiller, 1);
}
BENCHMARK(BM_HierarchicalLayer)->Args({20, 0})->Args({90, 0})->Args({90, 1})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
