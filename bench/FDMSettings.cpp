// Constructing the FDM settings (every setting with its bounds and rule) and
// resetting them to their defaults. The per-user folder is redirected to a
// scratch folder so that nothing of the user's is read or written.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "../libfdm/tests/FDMTestSettings.h"

namespace {

// A scratch folder holding an empty infiller folder and one printer, removed
// at exit.
struct Scratch
{
  Scratch()
      : path(std::filesystem::temp_directory_path() / ("fdm_bench_" + std::to_string(::getpid())))
  {
    std::filesystem::create_directories(path / "assets" / "korvan-infillers");
    // One installed printer: its two scripts, the printer's with every callback.
    const std::filesystem::path printer = path / "assets" / "korvan-printers" / "fff" / "Bench";
    std::filesystem::create_directories(printer);
    std::ofstream(printer / "features.lua") << "bed_size_x_mm = 200\n";
    std::ofstream(printer / "printer.lua") << fdm_test::printerScript();
    ::setenv("XDG_CONFIG_HOME", (path / "config").c_str(), 1);
  }
  ~Scratch()
  {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

std::string scratchFolder()
{
  static const Scratch scratch;
  return scratch.path.string();
}

void BM_ConstructFDMSettings(benchmark::State &state)
{
  const std::string assets = scratchFolder() + "/assets";
  for (auto _ : state) {
    MetricsFDM metrics("en", "korvan_settings.txt", "bench", assets);
    benchmark::DoNotOptimize(metrics.settingsMap().size());
  }
}
BENCHMARK(BM_ConstructFDMSettings)->Unit(benchmark::kMillisecond);

void BM_ResetFDMSettings(benchmark::State &state)
{
  MetricsFDM metrics("en", "korvan_settings.txt", "bench", scratchFolder() + "/assets");
  for (auto _ : state) {
    metrics.setDefaults();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ResetFDMSettings)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
