// The FDM service's panels: a headless interface frame of the settings panel
// with 50 installed printers and of the run panel over 1,000 layers (no
// preview drawn); the category filter over a 10,000-node scene of 256
// brushes; a solution of 1,000 to 100,000 slices written into key values; and
// the layer-height optimiser's first start on a 20 mm cube with the default
// bounds (0.005 to 5 mm: 2 to 2,000 steps), timed to its results, with the
// size of the engine's table and the process's peak resident set.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <any>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "../libfdm/tests/HeadlessImGui.h"
#include "../libfdm/tests/ServiceTestHelpers.h"
#include "BenchContext.h"
#include "CSGTree.h"
#include "FilamentSlicerProcessor.h"
#include "LayerThicknessSettingOptimizer.h"
#include "engine.h"

namespace {

using Box = FilamentSlicer::Box;
using Cadmo::Math::v3f;

// A scratch home with 50 printers, and a service over it (quiet start).
struct PanelScene
{
  // The printers are written before the service is made, so that it finds them on its start.
  PanelScene()
  {
    for (int i = 0; i < 50; ++i) {
      scratch.addPrinter("Printer" + std::to_string(i), 2, 0);
    }
    // With failbit set, std::cerr drops what is written to it until clear() resets the state,
    // which keeps start-up messages out of the benchmark output.
    std::cerr.setstate(std::ios::failbit);
    service = scratch.makeService();
    std::cerr.clear();
    for (int i = 0; i < 5; ++i) {
      // The steps of 7 pick printers 0, 7, 14, 21 and 28, all within the 50 that exist.
      service->pushRecentPrinter("Printer" + std::to_string(i * 7));
    }
  }
  // Declared before the service, so the scratch home is still there while the service is
  // destroyed.
  service_test::ServiceScratch scratch{"fdm_panels_bench"};
  std::unique_ptr<FilamentSlicer> service;
};

// The scene is built on the first call and then shared by three benchmarks, so changes one makes
// to the service are seen by the next. Each of them calls this before its loop, which keeps the
// start-up out of the timing.
PanelScene &panelScene()
{
  static PanelScene scene;
  return scene;
}

void BM_SettingsPanelFrame(benchmark::State &state)
{
  FilamentSlicer &service = *panelScene().service;
  panel_test::HeadlessImGui ui;
  bool slice = false, custom = false, applied = false;
  std::string title;
  for (auto _ : state) {
    // Opening and closing the interface frame is part of the measured time, not just the panel's
    // own drawing.
    ui.begin();
    service.drawSettingsPanel(slice, custom, applied, title);
    ui.end();
  }
}
BENCHMARK(BM_SettingsPanelFrame)->Unit(benchmark::kMicrosecond);

// A previewer that draws nothing.
struct NoPreviewer : public KorvanInterface::IPathPreviewer
{
  // The base class gets an empty support pointer and an empty box, and the overrides do nothing,
  // so the run panel has a previewer to talk to at no drawing cost.
  NoPreviewer(const t_LayerList *layers, MetricsFDM *metrics)
      : IPathPreviewer(layers, t_SupportPtr(), metrics, Box(), 0.0f)
  {
  }
  void resize(const Cadmo::Math::v2i &, const Cadmo::Math::v2i &) override {}
  void drawUI() override {}
  void render(const Cadmo::Math::Matrix4x4<float> &, const Cadmo::Math::Matrix4x4<float> &, bool, bool) override {}
  void pick(const Cadmo::Math::v2i &) override {}
};

void BM_RunPanelFrame(benchmark::State &state)
{
  FilamentSlicer &service = *panelScene().service;
  const Box box(v3f(0.0f), v3f(10.0f, 10.0f, 250.0f));
  // A height of 250 mm at 0.25 mm a layer gives 1,000 layers, the number created below.
  UniformSlicingPlanner planner(box, 0.25);
  std::cerr.setstate(std::ios::failbit);
  FilamentSlicerProcessor run(&service, planner.getPlan(), SlicingPlannerPtr(), box, box, "");
  std::cerr.clear();
  // The previewer is given the address of the run's own layer list, not a copy, so it can be
  // installed before setLayers() is called.
  run.m_PathPreviewers.emplace_back("Default", std::make_unique<NoPreviewer>(&run.m_Layers, &service));
  std::vector<Layer::Ptr> layers;
  for (int i = 0; i < 1000; ++i) {
    layers.push_back(Layer::Ptr(new Layer(i, 0.25, 0.25 * i, 0.0, false)));
  }
  // std::any_cast matches the exact type only, so the vector has to be a std::vector of
  // Layer::Ptr, as declared above.
  run.setLayers(std::any(layers));
  // The results are written by hand, so no slicing has to run. Two filament lengths go with the
  // two used extruders, and the warning gives the panel a message to show.
  run.m_SlicingTime = 3725000;
  run.m_PrintTime = 3661.7f;
  run.m_FilamentLengths = {1234.9, 45.0};
  run.m_UsedExtruders = {0, 1};
  run.m_Warnings = "Geometry exceeds bed size!\n";
  panel_test::HeadlessImGui ui;
  for (auto _ : state) {
    ui.begin();
    benchmark::DoNotOptimize(run.drawPanel());
    ui.end();
  }
}
BENCHMARK(BM_RunPanelFrame)->Unit(benchmark::kMicrosecond);

void BM_CategoryOrdersOfAScene(benchmark::State &state)
{
  FilamentSlicer &service = *panelScene().service;
  std::vector<CSGTree::Holder> brushes;
  for (int i = 0; i < 3334; ++i) {
    // i % 256 spreads the boxes over 256 brushes: 3,334 is 13 x 256 + 6, so brushes 0 to 5 get 14
    // boxes and the others 13.
    brushes.push_back(makeBrush(makeBox(1.0f, 1.0f, 1.0f, false), i % 256));
  }
  // 3,334 brushes over 3,334 boxes and 3,333 unions: 10,001 nodes.
  const CSGTree::Holder scene = makeBalancedTree(0, brushes, 0, int(brushes.size()) - 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(service.getCategoryOrders(scene).size());
  }
}
BENCHMARK(BM_CategoryOrdersOfAScene)->Unit(benchmark::kMillisecond);

void BM_SolutionIntoKeyValues(benchmark::State &state)
{
  using L = AdaptiveSlicingOptimizer::t_Layer;
  std::vector<L> slices;
  for (int i = 0; i < state.range(0); ++i) {
    // The first value is the middle of the slice, the second its thickness and the third its lower
    // edge: slice 3 is 0.35, 0.1, 0.3. Consecutive slices touch without gaps.
    slices.emplace_back(0.1 * i + 0.05, 0.1, 0.1 * i);
  }
  ParameterNfo setting;
  for (auto _ : state) {
    LayerThicknessSettingOptimizer::writeSolution(setting, slices);
    benchmark::DoNotOptimize(setting.key_values.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SolutionIntoKeyValues)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

void BM_OptimiserFirstStart(benchmark::State &state)
{
  bench::ensureContext();
  float value = 0.2f;
  // The setting keeps raw pointers to value and to these bounds, so all of them have to outlive
  // every optimiser made in the loop.
  const float bounds[2] = {0.005f, 5.0f};
  EnumerableSettings::NfoPtr setting(new ParameterNfo());
  setting->type = EnumerableSettings::e_Float;
  setting->flags = EnumerableSettings::e_CanBePerLayer;
  setting->rawptr = &value;
  setting->rawptr_min = &bounds[0];
  setting->rawptr_max = &bounds[1];
  const CSGTree::Holder cube = makeBrush(makeBox(20.0f, 20.0f, 20.0f, false), 0);
  double tableMB = 0.0;
  for (auto _ : state) {
    // A new optimiser in each pass makes every start a first start, with nothing kept from an
    // earlier one.
    LayerThicknessSettingOptimizer optimizer;
    std::cerr.setstate(std::ios::failbit);
    optimizer.setParameter(cube, setting);
    std::cerr.clear();
    // The work goes on after setParameter() returns, so the loop polls until clear() is true. The
    // sleep of 1 ms avoids spinning and limits the precision of the measured time to about that
    // much.
    while (!optimizer.engine()->clear()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const ErrorTable *table = optimizer.engine()->errorTable();
    // The size is copied out here because the optimiser, and its engine with it, is gone at the
    // end of the pass. If there is no table the counter shows 0.
    tableMB = table != nullptr ? double(table->sizeBytes) / 1e6 : 0.0;
    benchmark::DoNotOptimize(optimizer.takeResults(false));
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["table_MB"] = tableMB;
  // Linux gives ru_maxrss in kilobytes, hence the 1024. It is the peak of the whole process, so
  // benchmarks run earlier in the same process count too.
  state.counters["peak_RSS_MB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_OptimiserFirstStart)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
