// Printer profiles: constructing the FDM settings with 50 installed printers
// (each checked by running its scripts), and applying a printer's features,
// a print profile and a material, and preparing the settings for output. The
// per-user folder and the temporary folder are redirected to a scratch folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" {
#include <lua.h>
}

#include "../libfdm/tests/FDMTestSettings.h"

namespace {

// The settings are plain global assignments in Lua. The closing block tests add_setting first: an
// undefined global is nil in Lua, so where the host does not register that function the block is
// skipped and the script still runs.
const char *const s_Features = R"(
bed_size_x_mm = 220
bed_size_y_mm = 220
bed_size_z_mm = 250
extruder_count = 2
nozzle_diameter_mm = 0.4
filament_diameter_mm = 1.75
filament_priming_mm = 1.5
priming_mm_per_sec = 35
retract_mm_per_sec = 40
extruder_temp_degree_c = 210
bed_temp_degree_c = 60
travel_speed_mm_per_sec = 150
enable_fan = true
fan_speed_percent = 100
if add_setting then
  add_setting('dwell_sec', 'Dwell (s)', 0, 10, 'Pause after a tool change', 0)
  add_checkbox_setting('probe_bed', 'Probe the bed', 'G29 after homing', false)
end
)";

// The same text is written for all three profiles of a printer, so the index chosen later does not
// change the amount of work.
const char *const s_Profile = R"(
name_en = "Standard"
z_layer_height_mm = 0.2
print_speed_mm_per_sec = 50
perimeter_print_speed_mm_per_sec = 35
num_shells = 2
cover_thickness_mm = 0.8
infill_percentage = 20
infill_percentage_3 = 40
ironing_type = "Contour parallel"
add_brim = true
)";

// Against the features above, only the extruder temperature differs, 205 instead of 210; the bed
// temperature and the fan speed repeat their values.
const char *const s_Material = R"(
name_en = "PLA"
extruder_temp_degree_c = 205
bed_temp_degree_c = 60
fan_speed_percent = 100
)";

// Parent folders are created as needed, and an existing file is overwritten. The stream is a
// temporary, so the file is flushed and closed by the end of the statement.
void writeFile(const std::filesystem::path &path, const std::string &text)
{
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A scratch home with 50 printers of 3 profiles and 3 materials each and a
// temporary folder of its own, removed at exit.
struct Scratch : fdm_test::ScratchHome
{
  Scratch() : ScratchHome("fdm_printers_bench")
  {
    // The folder has to exist before TMPDIR is pointed at it below.
    std::filesystem::create_directories(folder() / "tmp");
    const std::string printer = fdm_test::printerScript("", {"wait"});
    // Each printer gets 8 files, two scripts plus three profiles and three materials, so 400 files
    // are written in all.
    for (int i = 0; i < 50; ++i) {
      const std::filesystem::path printerFolder =
          folder() / "assets" / "korvan-printers" / "fff" / ("Printer" + std::to_string(i));
      writeFile(printerFolder / "features.lua", s_Features);
      writeFile(printerFolder / "printer.lua", printer);
      for (int k = 0; k < 3; ++k) {
        writeFile(printerFolder / "profiles" / ("p" + std::to_string(k) + ".lua"), s_Profile);
        writeFile(printerFolder / "materials" / ("m" + std::to_string(k) + ".lua"), s_Material);
      }
    }
    ::setenv("TMPDIR", (folder() / "tmp").c_str(), 1);
  }
};

// The first call builds the scratch home and redirects the environment, so it has to come before
// any MetricsFDM is constructed. In loaded() it is an argument of the constructor, which ensures
// that order and also means the home is removed only after the static metrics object is destroyed.
std::string assetFolder()
{
  static const Scratch scratch;
  return scratch.assetFolder();
}

void BM_ConstructWith50Printers(benchmark::State &state)
{
  // Fetched before the loop, so writing the scratch files is not timed.
  const std::string assets = assetFolder();
  for (auto _ : state) {
    // The object lives for one pass, so its destruction is measured along with its construction.
    MetricsFDM metrics("en", "korvan_settings.txt", "bench", assets);
    benchmark::DoNotOptimize(metrics.m_Printers.size());
  }
}
BENCHMARK(BM_ConstructWith50Printers)->Unit(benchmark::kMillisecond);

// A metrics object with Printer7 loaded.
MetricsFDM &loaded()
{
  static MetricsFDM metrics("en", "korvan_settings.txt", "bench", assetFolder());
  // The comma expression calls selectPrinter() and yields true; as the initialiser of a static it
  // runs once, however often loaded() is called.
  static const bool selected = (metrics.selectPrinter("Printer7"), true);
  (void)selected;
  return metrics;
}

void BM_ApplyFeatures(benchmark::State &state)
{
  // This and the benchmarks below use the same object, so settings applied by one are still in
  // place when the next starts.
  MetricsFDM &metrics = loaded();
  for (auto _ : state) {
    benchmark::DoNotOptimize(metrics.applyPrinterDefaults());
  }
}
BENCHMARK(BM_ApplyFeatures)->Unit(benchmark::kMillisecond);

void BM_ApplyProfileAndMaterial(benchmark::State &state)
{
  MetricsFDM &metrics = loaded();
  // The selection is set directly, ahead of the loop, so that only applying it is timed.
  metrics.m_SelectedProfile = 1;
  metrics.m_SelectedMaterial = 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(metrics.applySelectedProfile());
  }
}
BENCHMARK(BM_ApplyProfileAndMaterial)->Unit(benchmark::kMillisecond);

void BM_ApplyMaterial(benchmark::State &state)
{
  MetricsFDM &metrics = loaded();
  // This replaces the selection that BM_ApplyProfileAndMaterial may have left on the shared
  // object.
  metrics.m_SelectedMaterial = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(metrics.applySelectedMaterial());
  }
}
BENCHMARK(BM_ApplyMaterial)->Unit(benchmark::kMillisecond);

void BM_ReloadSettingsForOutput(benchmark::State &state)
{
  MetricsFDM &metrics = loaded();
  for (auto _ : state) {
    lua_State *L = metrics.reloadSettingsForOutput();
    benchmark::DoNotOptimize(L);
    // The caller owns the returned Lua state and closes it in each pass, or every iteration would
    // leak one. The test is needed because lua_close must not be given a null pointer.
    if (L != nullptr) {
      lua_close(L);
    }
  }
}
BENCHMARK(BM_ReloadSettingsForOutput)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
