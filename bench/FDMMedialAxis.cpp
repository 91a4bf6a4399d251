// Medial-axis cut lines of gear-shaped islands (w = 200 um, step 1.2 mm) with
// perimeters of about 400 mm and 4,000 mm, i.e. about 330 and 3,300 boundary
// samples: time per call, with the refinement rounds (each re-triangulates
// every sample), the samples after refinement and the inside nodes. Burning
// and tracing are linear in the nodes; smoothing visits, per node, the nodes
// within 4.5 mm.
#include <benchmark/benchmark.h>

#include <cmath>

#include "cavities/MedialCutLines.h"

namespace {

// A gear of n square teeth of height h on a circle of radius r (micrometres):
// perimeter about 2 pi r + 2 n h.
ClipperLib::Paths gear(int n, double r, double h)
{
  ClipperLib::Path p;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < n; ++i) {
    const double a0 = 2.0 * pi * i / n, a1 = 2.0 * pi * (i + 0.5) / n;
    for (const auto &[a, rr] : {std::pair{a0, r}, std::pair{a0, r + h}, std::pair{a1, r + h}, std::pair{a1, r}}) {
      p.emplace_back(ClipperLib::cInt(std::llround(rr * std::cos(a))), ClipperLib::cInt(std::llround(rr * std::sin(a))));
    }
  }
  return {p};
}

void BM_MedialCutLines(benchmark::State &state)
{
  const double scale = double(state.range(0)); // 1: 400 mm, 10: 4,000 mm
  const ClipperLib::Paths island = gear(int(30 * scale), 40000.0 * scale, 2500.0);
  ClipperLib::Paths out;
  MedialCutStats stats;
  for (auto _ : state) {
    computeMedialCutLines(island, 1200.0f, 1000.0, 0.0, out, &stats);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["rounds"] = stats.rounds;
  state.counters["samples"] = stats.samples;
  state.counters["nodes"] = stats.nodes;
  state.counters["lines"] = double(out.size());
}
BENCHMARK(BM_MedialCutLines)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
