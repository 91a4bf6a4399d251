// A whole print: launch of a 20 mm mesh cube with the bundled "Generic"
// printer, stepped from slicing to the last line of the G-code file. The
// per-user folder is a scratch folder; the printers are copied from the
// repository's data folder. Runs on the headless OpenGL context.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../libfdm/tests/ServiceTestHelpers.h"
#include "BenchContext.h"
#include "CSGTree.h"
#include "FilamentSlicerProcessor.h"
#include "engine.h"

namespace {

void BM_FDMEndToEnd_Cube20(benchmark::State &state)
{
  bench::ensureContext();
  service_test::ServiceScratch scratch("bench_end_to_end");
  std::filesystem::copy(std::filesystem::path(ZZ_SOURCE_DIR) / "data" / "korvan-printers",
                        std::filesystem::path(scratch.assetFolder()) / "korvan-printers",
                        std::filesystem::copy_options::recursive);
  std::unique_ptr<FilamentSlicer> service = scratch.makeService();
  service->selectPrinter("Generic");
  const std::string out = (scratch.folder() / "c.gcode").string();
  size_t layers = 0;
  for (auto _ : state) {
    ApplicationService::ProcessorPtr run = service->launch(makeBrush(makeBox(20.0f, 20.0f, 20.0f, false), 0), out);
    while (!run->isDone() && !run->hasError()) {
      run->step();
    }
    if (run->hasError()) {
      state.SkipWithError(run->errorMessage().c_str());
      break;
    }
    layers = dynamic_cast<FilamentSlicerProcessor &>(*run).m_Layers.size();
  }
  state.counters["layers"] = double(layers);
  state.counters["gcode_bytes"] = double(std::filesystem::exists(out) ? std::filesystem::file_size(out) : 0);
}
BENCHMARK(BM_FDMEndToEnd_Cube20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
