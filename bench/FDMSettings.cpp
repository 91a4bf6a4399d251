// Constructing the FDM settings (every setting with its bounds and rule) and
// resetting them to their defaults. The per-user folder is redirected to a
// scratch folder so that nothing of the user's is read or written.
#include <benchmark/benchmark.h>

#include <string>

#include "../libfdm/tests/FDMTestSettings.h"

namespace {

// The asset folder of a scratch home holding an empty infiller folder and one
// printer, removed at exit.
std::string assetFolder()
{
  static const fdm_test::ScratchAssets scratch("fdm_bench");
  return scratch.assetFolder();
}

void BM_ConstructFDMSettings(benchmark::State &state)
{
  const std::string assets = assetFolder();
  for (auto _ : state) {
    MetricsFDM metrics("en", "korvan_settings.txt", "bench", assets);
    benchmark::DoNotOptimize(metrics.settingsMap().size());
  }
}
BENCHMARK(BM_ConstructFDMSettings)->Unit(benchmark::kMillisecond);

void BM_ResetFDMSettings(benchmark::State &state)
{
  MetricsFDM metrics("en", "korvan_settings.txt", "bench", assetFolder());
  for (auto _ : state) {
    metrics.setDefaults();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ResetFDMSettings)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
