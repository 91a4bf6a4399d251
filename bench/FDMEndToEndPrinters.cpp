// Whole prints of a 20 mm mesh cube at 0.2 mm layers with every bundled
// printer, each of its print profiles (and the custom profile) and each of its
// materials, one after the other by one slicer service; then the same prints
// with a few settings of the user over the profile (layer height, infill,
// temperature, brim). Reports the time per print.
// With ZZ_GCODE_SNAPSHOTS naming a folder, every print's G-code is copied
// there as "<printer>_p<profile>_m<material>[_user].gcode": comparing two such
// folders, made before and after a change to the writer, shows whether the
// change altered any output (tools/gcode_identity.sh).
// The per-user folder is a scratch folder; the printers are copied from the
// repository's data folder. Runs on the headless OpenGL context.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../libfdm/tests/ServiceTestHelpers.h"
#include "BenchContext.h"
#include "CSGTree.h"
#include "FilamentSlicerProcessor.h"
#include "engine.h"

namespace {

// Prints the scene into 'out'; the error text, empty on success.
std::string print(FilamentSlicer &service, const CSGTree::Holder &scene, const std::string &out)
{
  ApplicationService::ProcessorPtr run = service.launch(scene, out);
  while (!run->isDone() && !run->hasError()) {
    run->step();
  }
  return run->hasError() ? run->errorMessage() : std::string();
}

void setFloat(FilamentSlicer &service, const std::string &name, float value)
{
  const MetricsFDM::NfoPtr s = service.findSettingData(name);
  if (!s.isNull()) {
    *static_cast<float *>(s->rawptr) = value;
  }
}

void setBool(FilamentSlicer &service, const std::string &name, bool value)
{
  const MetricsFDM::NfoPtr s = service.findSettingData(name);
  if (!s.isNull()) {
    *static_cast<bool *>(s->rawptr) = value;
  }
}

void BM_FDMEndToEndPrinters_Cube20(benchmark::State &state)
{
  bench::ensureContext();
  service_test::ServiceScratch scratch("bench_end_to_end_printers");
  const std::filesystem::path data = std::filesystem::path(ZZ_SOURCE_DIR) / "data" / "korvan-printers";
  std::filesystem::copy(data, std::filesystem::path(scratch.assetFolder()) / "korvan-printers",
                        std::filesystem::copy_options::recursive);
  const char *keep = std::getenv("ZZ_GCODE_SNAPSHOTS");
  if (keep != nullptr && keep[0] != '\0') {
    std::filesystem::create_directories(keep);
  }
  std::unique_ptr<FilamentSlicer> service = scratch.makeService();
  const std::string out = (scratch.folder() / "c.gcode").string();
  const CSGTree::Holder scene = makeBrush(makeBox(20.0f, 20.0f, 20.0f, false), 0);
  int prints = 0;
  double ms = 0.0;
  for (auto _ : state) {
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    prints = 0;
    for (const std::filesystem::directory_entry &printer : std::filesystem::directory_iterator(data / "fff")) {
      const std::string name = printer.path().filename().string();
      service->selectPrinter(name);
      const int32_t profiles = int32_t(service->m_Profiles.size());
      const int32_t materials = std::max<int32_t>(1, int32_t(service->m_Materials.size()));
      for (int32_t p = 0; p <= profiles; ++p) {
        for (int32_t m = 0; m < materials; ++m) {
          for (bool user : {false, true}) {
            service->m_SelectedMaterial = m;
            if (p < profiles) {
              service->m_SelectedProfile = p;
              service->applySelectedProfile();
            } else {
              service->applyPrinterDefaults();
              service->updateListSize();
            }
            setFloat(*service, "z_layer_height_mm", 0.2f);
            if (user) {
              setFloat(*service, "z_layer_height_mm", 0.3f);
              setFloat(*service, "infill_percentage_0", 35.0f);
              setFloat(*service, "extruder_temp_degree_c_0", 199.0f);
              setBool(*service, "add_brim", true);
            }
            const std::string error = print(*service, scene, out);
            if (!error.empty()) {
              state.SkipWithError((name + ": " + error).c_str());
              return;
            }
            ++prints;
            if (keep != nullptr && keep[0] != '\0') {
              const std::string file = name + "_p" + std::to_string(p) + "_m" + std::to_string(m) +
                                       (user ? "_user" : "") + ".gcode";
              std::filesystem::copy_file(out, std::filesystem::path(keep) / file,
                                         std::filesystem::copy_options::overwrite_existing);
            }
          }
        }
      }
    }
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["prints"] = double(prints);
  state.counters["ms_per_print"] = prints > 0 ? ms / double(prints) : 0.0;
}
BENCHMARK(BM_FDMEndToEndPrinters_Cube20)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
