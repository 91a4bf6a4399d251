// Script textures and settings: Tex3d set on every voxel of a 128^3 texture
// then one upload (constant per set, one transfer); a script declaring a field
// tweak (the 64^3 = 262,144-voxel grid copied into a texture and uploaded,
// linear in the voxels; the script's own run included); and a script setting
// 100,000 per-layer keys in random height order (n log n for the sort; the
// table's construction in Lua included, and measured alone for comparison).
#include "Application.h"
#include "ApplicationService.h"
#include "CSGTree_script.h"
#include "KorvanScriptHost.h"
#include "View.h"
#include "luabindings.h"

#include "EnumerableSettingsInterface.h"

#include "BenchContext.h"

#include "glimt/glimt.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <string>

namespace {

using bench::ensureContext;

class LayerService : public ApplicationService
{
public:
  explicit LayerService(Application *application) : ApplicationService(application)
  {
    m_Name = "Bench";
    addFloatSetting(&value, "layer", "Layer", "Bench", "", 0, {}, 0,
                    KorvanInterface::EnumerableSettingsInterface::e_CanBePerLayer);
  }
  void prepareLaunch() override {}
  float value = 0.0f;
};

// An application that is never started: it only holds the service.
class BenchApplication : public Application
{
public:
  ViewPtr createView(int, int) override { return ViewPtr(); }
  void registerServices() override {}
};

// Runs the script once per iteration, its messages muted.
void runScript(benchmark::State &state, Application *application, const std::string &name, const std::string &text)
{
  std::ofstream(name) << text << "\nemit(sphere(1), 0)\n";
  Script::HostRef host(new KorvanScriptHost(application));
  Script script(name, host);
  std::streambuf *saved = std::cerr.rdbuf(nullptr);
  for (auto _ : state) {
    if (script.run()) {
      state.SkipWithError("script failed");
    }
  }
  std::cerr.rdbuf(saved);
}

const char *const k_Keys = "local keys = {}\n"
                           "math.randomseed(7)\n"
                           "for i = 1, 100000 do keys[math.random() * 1000] = i end\n";

} // namespace

static void BM_Tex3dSet128AndUpload(benchmark::State &state)
{
  ensureContext();
  lua_Texture3d texture(128, 128, 128, lua_Texture3d::e_RGBA8F);
  const lua_Vector value(0.25f, 0.5f, 0.75f, 1.0f);
  for (auto _ : state) {
    for (int z = 0; z < 128; ++z) {
      for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
          texture.set(x, y, z, value);
        }
      }
    }
    texture.upload();
    glFinish();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 128 * 128 * 128);
}
BENCHMARK(BM_Tex3dSet128AndUpload)->Unit(benchmark::kMillisecond);

static void BM_UiField64(benchmark::State &state)
{
  ensureContext();
  runScript(state, nullptr, "bench_ui_field.lua", "ui_field('f', v(0,0,0,0), v(10,10,10,0), false)");
  state.SetItemsProcessed(int64_t(state.iterations()) * 64 * 64 * 64);
}
BENCHMARK(BM_UiField64)->Unit(benchmark::kMillisecond);

static void BM_PerLayerKeysTableOnly(benchmark::State &state)
{
  BenchApplication application;
  runScript(state, &application, "bench_keys_table.lua", k_Keys);
}
BENCHMARK(BM_PerLayerKeysTableOnly)->Unit(benchmark::kMillisecond);

static void BM_PerLayerKeys100k(benchmark::State &state)
{
  BenchApplication application;
  application.m_Services["Bench"] = Application::ServicePtr(new LayerService(&application));
  application.setCurrentService("Bench");
  runScript(state, &application, "bench_keys.lua", std::string(k_Keys) + "set_setting_value('layer', keys)\n");
  state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_PerLayerKeys100k)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
