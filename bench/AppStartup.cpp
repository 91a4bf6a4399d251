// The application shell: a whole headless start-up (banner, preferences, window
// and context, local descriptions of the filament slicer with every FDM
// setting, view, no plugin) and its disposal; plugin registration with ten
// plugins of each kind; one pass of the description loader over the filament
// slicer; and a 400 x 300 screenshot through a renderer that only clears (the
// read-back and the camera round trip). The release check is replaced by one
// that answers at once: it never delays start-up anyway (its own thread).
#include "Application.h"
#include "ApplicationService.h"
#include "CSGTree.h"
#include "DynamicLinker.h"
#include "FilamentSlicer.h"
#include "IPluginKinds.h"
#include "SceneRenderer.h"
#include "ScratchHome.h"
#include "View.h"

#include "Cadmo/GLHelpers/SimpleUI.h"
#include "glimt/glimt.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace KorvanInterface;

namespace {

// An application with a plain view and the filament slicer as its only registered service. Its
// members are reached directly by the benchmarks, which swap services and plugins without going
// through a full start-up.
class BenchHost : public Application
{
public:
  // The assets are read from the source tree, whose path the build passes in as a macro, so
  // nothing has to be installed.
  BenchHost() { m_AssetsDir = std::string(ZZ_SOURCE_DIR) + "/data"; }
  ViewPtr createView(int, int) override { return ViewPtr(new View(this)); }
  void registerServices() override
  {
    ServicePtr slicer(new FilamentSlicer(this));
    m_Services[slicer->name()] = slicer;
  }
  void pluginsLoaded() override
  {
    // The linker's table is keyed by name, so a second plugin of the same name would replace the
    // first.
    for (IPlugin *plugin : m_BenchPlugins) {
      m_DynamicLinker->m_Plugins[plugin->name()] = plugin;
    }
  }
  std::vector<IPlugin *> m_BenchPlugins;
};

// A plugin that does nothing, for one or more kinds. It can be instantiated only for kinds that
// leave no other pure virtual method open; the Lua kind gets its binder from the subclass below.
template <class... Kinds>
class BenchPlugin : public Kinds...
{
public:
  explicit BenchPlugin(const std::string &name) : m_Name(name) {}
  bool init(IPluginEnvironment *) override { return true; }
  void release() override {}
  std::string name() const override { return m_Name; }
  std::string identifier() const override { return "00000000-0000-0000-0000-000000000000"; }
  std::string m_Name;
};

class LuaBenchPlugin : public BenchPlugin<ILuaPlugin>
{
public:
  using BenchPlugin::BenchPlugin;
  Binder binder() override
  {
    // Returns a callable that does nothing rather than an empty one, so it can be invoked and adds
    // no binding work to the measurement.
    return [](lua_State *) {};
  }
};

// Clears its area: what a screenshot costs besides the scene's own drawing.
class ClearRenderer : public SceneRenderer
{
public:
  ClearRenderer() : SceneRenderer(CSGTree::Holder()) {}
  std::string name() override { return "Clear"; }
  bool isSupported() override { return true; }
  void init(int w, int h) override { setResolution(w, h); }
  // Only remembers the size, so getResolution answers with whatever was set last.
  void setResolution(int w, int h) override { m_Resolution = {w, h}; }
  std::pair<int, int> getResolution() override { return m_Resolution; }
  void setViewportOrigin(int, int) override {}
  void setViewAll(bool) override {}
  bool viewAll() override { return false; }
  void resetShadingCode() override {}
  void setShadingCode(const std::string &) override {}
  Cadmo::GLHelpers::GLShader *shadingProgram() override { return nullptr; }
  void prepareScene() override {}
  bool checkImplicitErrors(bool) override { return false; }
  void computeBoxes(Box &, Box &, Box &) override {}
  void setBrushColor(int, float, float, float) override {}
  // Ignores the matrices and the callback it is handed, so the cost does not depend on camera or
  // scene.
  void renderScene(const Matrix &, const Matrix &, float, std::function<void()> &) override
  {
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // Reports no hit: the holder is empty and both output vectors are left as they were.
  CSGTree::Holder pick(const Matrix &, const Matrix &, int, int, Vec3 &, Vec3 &) override { return CSGTree::Holder(); }
  std::pair<int, int> m_Resolution;
};

// Keeps the figures readable: start-up prints its banner and reports.
struct Silence
{
  // The initialisers detach both streams and keep the old buffers for the destructor. Declare it
  // before the host: the host is then destroyed first, and what it prints while closing is dropped
  // as well.
  Silence() : m_Err(std::cerr.rdbuf(nullptr)), m_Out(std::cout.rdbuf(nullptr)) {}
  ~Silence()
  {
    std::cerr.rdbuf(m_Err);
    std::cout.rdbuf(m_Out);
  }
  std::streambuf *m_Err, *m_Out;
};

// The function is set on the class, not on one host, so each benchmark calls this before it
// initialises its BenchHost.
void quietReleaseCheck()
{
  Application::setReleaseCheckFunction([] { return false; });
}

} // namespace

static void AppStartup_InitAndDispose(benchmark::State &state)
{
  // Declared first and so destroyed last, after the hosts that run inside it.
  test_support::ScratchHome home("bench_app_init");
  quietReleaseCheck();
  Silence silence;
  for (auto _ : state) {
    // The host lives for one iteration, so its destructor falls within the measured time along
    // with init.
    BenchHost host;
    if (!host.init(0, nullptr, "", 64, 64)) {
      state.SkipWithError("start-up failed");
      break;
    }
  }
}
BENCHMARK(AppStartup_InitAndDispose)->Unit(benchmark::kMillisecond);

static void AppStartup_RegisterTenPluginsOfEachKind(benchmark::State &state)
{
  test_support::ScratchHome home("bench_app_plugins");
  quietReleaseCheck();
  Silence silence;
  // Owns the plugins, while the linker's table holds only raw pointers to them. Being declared
  // before the host, the vector also outlives it.
  std::vector<std::unique_ptr<IPlugin>> plugins;
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    // The prefix keeps names distinct across kinds ("lua3", "post3"), which the name-keyed table
    // needs to hold all 50 plugins.
    plugins.emplace_back(new LuaBenchPlugin("lua" + n));
    plugins.emplace_back(new BenchPlugin<IPostProcessingPlugin>("post" + n));
    plugins.emplace_back(new BenchPlugin<IPostProcessingContoursPlugin>("contours" + n));
    plugins.emplace_back(new BenchPlugin<IMachineCodePlugin>("machine" + n));
    plugins.emplace_back(new BenchPlugin<IInfillerPlugin>("infill" + n));
  }
  BenchHost host;
  if (!host.init(0, nullptr, "", 64, 64)) {
    state.SkipWithError("start-up failed");
    return;
  }
  for (auto _ : state) {
    // Setting up the fresh service and filling the table stay out of the figure; only
    // registerPlugins is timed.
    state.PauseTiming();
    // A fresh service each round: registration adds settings once per service.
    host.m_Services.clear();
    host.registerServices();
    for (auto &plugin : plugins) {
      // Entered straight into the linker's table, in place of loading libraries. Later rounds
      // overwrite the same 50 entries, so the table does not grow.
      host.m_DynamicLinker->m_Plugins[plugin->name()] = plugin.get();
    }
    state.ResumeTiming();
    host.registerPlugins();
  }
  // Takes the borrowed pointers out before the host is disposed of, leaving the vector as the sole
  // owner of the plugins.
  host.m_DynamicLinker->m_Plugins.clear();
  state.counters["plugins"] = double(plugins.size());
}
BENCHMARK(AppStartup_RegisterTenPluginsOfEachKind)->Unit(benchmark::kMillisecond);

static void AppStartup_LocalDescriptionsOfTheSlicer(benchmark::State &state)
{
  test_support::ScratchHome home("bench_app_descriptions");
  quietReleaseCheck();
  Silence silence;
  BenchHost host;
  if (!host.init(0, nullptr, "", 64, 64)) {
    state.SkipWithError("start-up failed");
    return;
  }
  int calls = 0;
  for (auto _ : state) {
    // Opened anew in each iteration, because the loop below runs the loader until it reports that
    // it is done.
    host.openDescriptions(true);
    while (!host.updateDescriptions()) {
      ++calls;
    }
  }
  state.counters["settings"] = double(host.getService("FilamentSlicer")->settingsMap().size());
}
BENCHMARK(AppStartup_LocalDescriptionsOfTheSlicer)->Unit(benchmark::kMillisecond);

static void AppStartup_Screenshot400x300(benchmark::State &state)
{
  test_support::ScratchHome home("bench_app_shot");
  quietReleaseCheck();
  Silence silence;
  BenchHost host;
  if (!host.init(0, nullptr, "", 64, 64)) {
    state.SkipWithError("start-up failed");
    return;
  }
  // The factory entry must exist before selectRenderer asks for it by name. It ignores the linker
  // and the scene, since this renderer draws neither.
  host.m_View->rendererFactory()["Clear"] = [](DynamicLinker *, const CSGTree::Holder &) {
    return new ClearRenderer();
  };
  host.m_View->selectRenderer("Clear");
  // The view stays at 64 x 64, so each screenshot is taken at a size other than the view's own.
  host.m_View->resize(64, 64);
  for (auto _ : state) {
    View::ImagePtr image = host.m_View->screenshot(400, 300);
    benchmark::DoNotOptimize(image.raw());
  }
}
BENCHMARK(AppStartup_Screenshot400x300)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
