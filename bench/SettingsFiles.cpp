// Saving and loading a registry of about 5,000 settings (19 per brush over
// 256 brushes, plus general ones) as Lua and as XML, and packing the payload
// of a 256^3 painted field; loading an XML file of 10 MB of character
// references. The file operations report their own timing lines on the error
// stream.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "EnumerableSettings.h"
#include "SettingsPayload.h"

namespace {

// The settings are registered by the address of vector elements, so the vectors get their full
// size in the constructor and must not be resized afterwards; a copy of the struct would still
// refer to the original's values.
struct BigRegistry
{
  EnumerableSettings settings;
  std::vector<float> floats;
  std::vector<int32_t> ints;
  std::vector<std::string> texts;
  // Registers 256 * 19 = 4,864 brush settings and 200 general ones, 5,064 in all. f and i run on
  // through both parts, so each setting gets its own element.
  BigRegistry() : floats(256 * 16 + 200), ints(256 * 3 + 100), texts(10)
  {
    size_t f = 0, i = 0;
    // The 16 here must match the factor in the size of floats: another name needs both raised, or
    // the general settings run past the end.
    const char *floatNames[16] = {"infill_percentage", "infill_angle", "labeling_mm_per_pixel",
                                  "labeling_x_offset_mm", "labeling_y_offset_mm", "kgon_norm_alpha",
                                  "kgon_x_shrink", "pfoam_min_percentage", "phasor_infill_iso",
                                  "phasor_infill_phi", "phasor_infill_theta", "cover_thickness_mm",
                                  "flow_multiplier", "speed_multiplier", "ironing_flow",
                                  "contour_offset_mm"};
    const char *intNames[3] = {"infill_type", "infill_type_fallback", "phasor_seed"};
    for (int b = 0; b < 256; ++b) {
      const std::string category = "Brush_" + std::to_string(b);
      for (const char *name : floatNames) {
        // Values repeat every seven brushes, from 0 to 3 in steps of 0.5: brush 10 gets 1.5.
        floats[f] = float(b % 7) * 0.5f;
        // The brush number makes the first name unique across the registry, as in
        // flow_multiplier_12, while the second stays the same for all brushes.
        settings.addFloatSetting(&floats[f++], std::string(name) + "_" + std::to_string(b), name,
                                 category, "", 0);
      }
      for (const char *name : intNames) {
        ints[i] = b % 3;
        settings.addIntSetting(&ints[i++], nullptr, nullptr, std::string(name) + "_" + std::to_string(b),
                               name, category, "", 0);
      }
    }
    for (int k = 0; k < 200; ++k) {
      floats[f] = 0.1f * float(k);
      // The two letters are k's base 26 digits, low digit first: 0 gives 'aa', 27 gives 'bb' and
      // 199 gives 'rh'. They stay unique for k below 676.
      auto nfo = settings.addFloatSetting(&floats[f++], "general_setting_mm_" + std::string(1, char('a' + k % 26)) +
                                                            std::string(1, char('a' + k / 26)),
                                          "", "General", "", 0);
      // Ten of the 200 settings also carry 50 pairs each, with first members rising from 0 to 9.8,
      // so the files hold per-layer data as well as plain values.
      if (k % 20 == 0) {
        for (int z = 0; z < 50; ++z) {
          nfo->key_values.emplace_back(0.2 * z, 0.1 * (z % 5));
        }
      }
    }
  }
};

// Only builds the path; callers create the file and remove it.
std::string scratch(const char *name)
{
  return (std::filesystem::temp_directory_path() / name).string();
}

// The ending of the file name is all that differs between the Lua and XML runs. Each iteration
// overwrites the same file, which is removed after the loop.
void saveBench(benchmark::State &state, const char *file)
{
  BigRegistry r;
  const std::string path = scratch(file);
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.settings.saveSettings(path.c_str(), "bench"));
  }
  state.counters["settings"] = double(r.settings.settingsMap().size());
  std::filesystem::remove(path);
}

// The file is saved once, untimed, from the same registry that then loads it, so the names in it
// match registered settings.
void loadBench(benchmark::State &state, const char *file)
{
  BigRegistry r;
  const std::string path = scratch(file);
  r.settings.saveSettings(path.c_str(), "bench");
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.settings.loadSettings(path.c_str()));
  }
  std::filesystem::remove(path);
}

} // namespace

// Saving and loading share a file name, but the load benchmark writes its own copy first, so
// either can be run alone.
static void BM_SaveLua(benchmark::State &state) { saveBench(state, "korvan_bench_settings.lua"); }
static void BM_LoadLua(benchmark::State &state) { loadBench(state, "korvan_bench_settings.lua"); }
static void BM_SaveXml(benchmark::State &state) { saveBench(state, "korvan_bench_settings.xml"); }
static void BM_LoadXml(benchmark::State &state) { loadBench(state, "korvan_bench_settings.xml"); }
BENCHMARK(BM_SaveLua)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LoadLua)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SaveXml)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LoadXml)->Unit(benchmark::kMillisecond)->Iterations(10);

// One setting of 100,000 per-layer values against 1,000 settings of 100 values
// each (the same count): loading the XML form is linear in the file's size.
static void perLayerLoad(benchmark::State &state, int settingsCount, int valuesEach)
{
  EnumerableSettings settings;
  // Sized before the loop because each setting is registered with the address of its element.
  std::vector<float> values(size_t(settingsCount), 1.0f);
  for (int s = 0; s < settingsCount; ++s) {
    auto nfo = settings.addFloatSetting(&values[size_t(s)], "layered_" + std::to_string(s), "", "General", "", 0);
    for (int z = 0; z < valuesEach; ++z) {
      nfo->key_values.emplace_back(0.2 * z, 0.1 * (z % 5));
    }
  }
  const std::string path = scratch("korvan_bench_per_layer.xml");
  settings.saveSettings(path.c_str(), "bench");
  for (auto _ : state) {
    benchmark::DoNotOptimize(settings.loadSettings(path.c_str()));
  }
  // Read before the file is removed. The 1,000-setting file repeats the per-setting text 1,000
  // times, so times are best compared per byte.
  state.counters["file_bytes"] = double(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
static void BM_LoadXmlOneSettingOf100000Values(benchmark::State &state) { perLayerLoad(state, 1, 100000); }
static void BM_LoadXml1000SettingsOf100Values(benchmark::State &state) { perLayerLoad(state, 1000, 100); }
BENCHMARK(BM_LoadXmlOneSettingOf100000Values)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadXml1000SettingsOf100Values)->Unit(benchmark::kMillisecond)->Iterations(5);

// A text setting of 10 MB of character references (each of the 20,992
// ideographs from U+4E00 in turn) after a comment of 1 MB: every reference is
// decided in one pass over the document before it is parsed.
static void BM_LoadXml10MBOfReferences(benchmark::State &state)
{
  EnumerableSettings settings;
  std::string value;
  settings.addStringSetting(&value, "t", "", "General", "", 0);
  // The value's opening quote is left open here and closed after the loop that appends the
  // references.
  std::string text = "<?xml version=\"1.0\" ?>\n<!-- " + std::string(1 << 20, 'x') + " -->\n<root>\n<t value=\"";
  // The shift binds before the comparison, so the limit is 10,485,760 bytes. It counts the comment
  // too, which leaves about 9 MB, or some 1.18 million references.
  for (int k = 0; text.size() < 10u << 20; ++k) {
    char reference[16];
    // Codes run from 4e00 to 9fff, so each reference is eight characters long, such as &#x4e00;,
    // and fits the buffer with its terminator.
    std::snprintf(reference, sizeof(reference), "&#x%x;", 0x4e00 + k % 20992);
    text += reference;
  }
  text += "\"/>\n</root>\n";
  const std::string path = scratch("korvan_bench_references.xml");
  {
    // The block closes the stream, so the whole text is on disk before the first load. Binary mode
    // keeps line ends as they are, so text.size() is also the file's size.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(settings.loadSettings(path.c_str()));
  }
  state.counters["file_bytes"] = double(text.size());
  state.counters["value_bytes"] = double(value.size());
  std::filesystem::remove(path);
}
BENCHMARK(BM_LoadXml10MBOfReferences)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_PackField256(benchmark::State &state)
{
  std::vector<Cadmo::Math::v4b> voxels(size_t(256) * 256 * 256);
  for (size_t k = 0; k < voxels.size(); ++k) {
    // The byte changes every 512 voxels, or two rows, and wraps after 131,072, or two slices:
    // voxel 1,024 gets 2. The packer therefore sees long runs of equal data.
    voxels[k] = Cadmo::Math::v4b((unsigned char)((k >> 9) & 0xFF));
  }
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = SettingsPayload::pack(voxels.data(), voxels.size() * 4);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["payload_bytes"] = double(bytes);
  // Counts the raw input, 67,108,864 bytes an iteration, not the packed text; payload_bytes set
  // against that figure gives the packing ratio.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(voxels.size() * 4));
}
BENCHMARK(BM_PackField256)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
