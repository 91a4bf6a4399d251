// Cavities of a 100 mm square brush over 200 slices (grid 0.001 mm, nozzle
// 0.4 mm) with 1, 5 and 20 nested levels: time per buildSlice (the maker's
// crosses, disc dilations and erosions, sticky walls and bridge lines) and per
// classifyAndEmit (wall paths, dependency look-ups in the segment tree, the
// uncovered region). Disc dilations dominate: 16 points per vertex and one
// union per morphology step, level and slice.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <sstream>

#include "../libfdm/tests/FDMTestSettings.h"
#include "cavities/CavityWrapper.h"

namespace {

constexpr int c_Slices = 200;

struct Setup
{
  explicit Setup(int levels)
  {
    m_Metrics = m_Assets.makeMetrics();
    m_Wrapper = std::make_unique<CavityWrapper>(0, 1.0, 0.0, levels, true, true);
    std::streambuf *out = std::cout.rdbuf(m_Quiet.rdbuf());
    m_Wrapper->configure(m_Metrics.get());
    std::cout.rdbuf(out);
  }

  void feed()
  {
    const ClipperLib::Paths square = {{{0, 0}, {100000, 0}, {100000, 100000}, {0, 100000}}};
    m_Wrapper->initialize(c_Slices);
    for (int l = 0; l < c_Slices; ++l) {
      m_Wrapper->addSlice(l, square, {});
    }
  }

  void build()
  {
    for (int s = 0; s < c_Slices; ++s) {
      m_Wrapper->buildSlice(s);
    }
  }

  fdm_test::ScratchAssets m_Assets{"fdm_cavities_bench"};
  std::unique_ptr<MetricsFDM> m_Metrics;
  std::unique_ptr<CavityWrapper> m_Wrapper;
  std::stringstream m_Quiet;
};

void BM_BuildSlice(benchmark::State &state)
{
  Setup s(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    s.feed();
    state.ResumeTiming();
    s.build();
  }
  state.SetItemsProcessed(state.iterations() * c_Slices);
}
BENCHMARK(BM_BuildSlice)->Arg(1)->Arg(5)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ClassifyAndEmit(benchmark::State &state)
{
  Setup s(int(state.range(0)));
  s.feed();
  s.build();
  size_t walls = 0;
  for (auto _ : state) {
    for (int l = 0; l < c_Slices; ++l) {
      std::vector<Path::Ptr> paths;
      std::vector<PathDependency> deps;
      ClipperLib::Paths a, b, rest;
      s.m_Wrapper->classifyAndEmit(l, 0.0f, paths, deps, a, b, rest, *s.m_Metrics);
      walls += paths.size();
    }
  }
  state.SetItemsProcessed(state.iterations() * c_Slices);
  state.counters["walls_per_slice"] = double(walls) / double(state.iterations() * c_Slices);
}
BENCHMARK(BM_ClassifyAndEmit)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_AddSlice(benchmark::State &state)
{
  Setup s(1);
  for (auto _ : state) {
    s.feed();
  }
  state.SetItemsProcessed(state.iterations() * c_Slices);
}
BENCHMARK(BM_AddSlice)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
