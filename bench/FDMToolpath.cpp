// The toolpath processor before the toolpaths and after them: set-up, then
// the stages ironing (0), covers (2), support surfaces (3), top covers (4),
// inner support surfaces (7, over the contours printed as loops) and
// spiralize (12) over 250 slices of a 100 x 100
// mm plate pierced by 400 round holes (64 vertices each), given as slice
// regions at 0.001 mm per unit. Milliseconds per stage and the peak resident
// memory before and after.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <sys/resource.h>
#include <vector>

#include "../libfdm/tests/FDMTestSettings.h"
#include "../libfdm/tests/SupportStructureStub.h"
#include "Cadmo/System/Time.h"
#include "SlicingPlan.h"
#include "ToolpathProcessor.h"

namespace {

long peakKilobytes()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The plate: its outline counter-clockwise and 20 x 20 holes of 1.5 mm radius
// clockwise, every 5 mm.
SliceRegions plate()
{
  ClipperLib::Paths contours;
  contours.push_back({{0, 0}, {100000, 0}, {100000, 100000}, {0, 100000}});
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      ClipperLib::Path hole;
      const double cx = 2500.0 + 5000.0 * i, cy = 2500.0 + 5000.0 * j;
      for (int k = 64; k-- > 0;) {
        const double a = 2.0 * M_PI * k / 64.0;
        hole.emplace_back(ClipperLib::cInt(std::lround(cx + 1500.0 * std::cos(a))),
                          ClipperLib::cInt(std::lround(cy + 1500.0 * std::sin(a))));
      }
      contours.push_back(hole);
    }
  }
  return {{0, contours}};
}

void BM_ToolpathStagesBeforeToolpaths(benchmark::State &state)
{
  std::cerr.setstate(std::ios::failbit);
  fdm_test::ScratchAssets assets("bench_toolpath");
  std::unique_ptr<MetricsFDM> metrics = assets.makeMetrics();
  float overlap = 0.5f;
  metrics->addFloatSetting(&overlap, "support_overhang_overlap_fraction", "Overlap fraction", "Supports", "", 108);
  metrics->process_thin_features = false;
  metrics->travel_avoid_top_covers = true;
  metrics->auto_spiralize = true;
  metrics->brushes[0].enable_ironing = true;
  metrics->brushes[0].ironing_only_top = false;

  const int n = int(state.range(0));
  UniformSlicingPlan plan(0.0, 0.2);
  for (int k = 0; k < n; ++k) {
    plan.m_Slices.emplace_back(0.2 * k, 0.2 * (k + 1));
  }
  const ToolpathProcessor::Box3 box(Cadmo::Math::v3f(0.0f, 0.0f, -1.0f), Cadmo::Math::v3f(100.0f, 100.0f, 51.0f));
  const SliceRegions regions = plate();
  const long before = peakKilobytes();

  double setupMs = 0.0;
  double stageMs[18] = {};
  for (auto _ : state) {
    std::vector<SliceRegions> slices(size_t(n), regions);
    ToolpathProcessor processor(metrics.get(), {}, SupportStructure::Ptr(new fdm_test::StubSupportStructure(nullptr, true)),
                                {});
    Cadmo::System::t_time t0 = Cadmo::System::Time::milliseconds();
    ToolpathProcessingState *run = processor.setup(slices, box, box, plan);
    setupMs += double(Cadmo::System::Time::milliseconds() - t0);
    while (run->stage <= ToolpathProcessingState::e_Spiralize) {
      const uint32_t stage = run->stage;
      if (stage == ToolpathProcessingState::e_InnerSupportSurfaces) {
        // The toolpaths stand in as the plate's contours printed as loops.
        for (int layer = 0; layer < n; ++layer) {
          for (const ClipperLib::Path &contour : regions.at(0)) {
            ClipperLib::Path loop = contour;
            loop.push_back(contour.front());
            run->roots[size_t(layer)]->paths.push_back(Path::Ptr(new Path(loop, PathType::e_Perimeter, 0, 0, true)));
          }
        }
      }
      t0 = Cadmo::System::Time::milliseconds();
      processor.step(*run);
      stageMs[stage] += double(Cadmo::System::Time::milliseconds() - t0);
    }
    delete run;
  }
  const double runs = double(state.iterations());
  state.counters["setup_ms"] = setupMs / runs;
  const char *const names[] = {"s0_ironing_ms", nullptr, "s2_covers_ms", "s3_support_ms", "s4_top_covers_ms",
                               nullptr, nullptr, "s7_inner_support_ms", nullptr, nullptr, nullptr, nullptr,
                               "s12_spiralize_ms"};
  for (int s = 0; s <= 12; ++s) {
    if (names[s] != nullptr) {
      state.counters[names[s]] = stageMs[s] / runs;
    }
  }
  state.counters["peak_kB_before"] = double(before);
  state.counters["peak_kB_after"] = double(peakKilobytes());
  std::cerr.clear();
}
BENCHMARK(BM_ToolpathStagesBeforeToolpaths)->Arg(10)->Arg(40)->Arg(250)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
