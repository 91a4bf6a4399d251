// Wing supports: the cradle search over many points in one slab (quadratic
// per orientation and step), the wing descent over 200 slices from 500 seed
// wings (tree queries per wing and slice), and the printed paths of each
// slice. Grid 0.001 mm, nozzle 0.4 mm, 0.25 mm slices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <random>
#include <vector>

#include "../libfdm/tests/SupportsTestSupport.h"
#include "Cradles.h"
#include "WingsSupportsFDM.h"

namespace {

supports_test::Fixture &fixture()
{
  static supports_test::Fixture f("fdm_wings_bench");
  if (f.m_Service == nullptr) {
    f.createService();
  }
  return f;
}

OverhangPoint highPoint(int x, int y, int slice)
{
  OverhangPoint p;
  p.x = x;
  p.y = y;
  p.slice = slice;
  p.tangentX = 1.0f;
  p.clearance = FLT_MAX;
  p.required = true;
  return p;
}

// The whole cradle search over the points in each iteration, without model
// surfaces; its steps and cradles as counters.
void searchAll(benchmark::State &state, const SlicingPlan &plan, const std::vector<OverhangPoint> &points,
               float maxConnectorHeight)
{
  const std::vector<ClipperLib::Paths> surfaces(size_t(plan.numSlices()));
  int64_t steps = 0;
  size_t cradles = 0;
  for (auto _ : state) {
    std::vector<OverhangPoint> work = points;
    std::vector<Cradle> bars;
    std::vector<Pillar::Ptr> pillars;
    CradleParameters::Ptr parameters(new CradleParameters());
    parameters->maxConnectorHeight = maxConnectorHeight;
    Cradles::Holder search = Cradles::create(parameters, 0.001f, plan, surfaces, work, bars, pillars);
    steps = 1;
    while (!search->step()) {
      ++steps;
    }
    Cradles::finish(search);
    cradles = bars.size();
  }
  state.counters["steps"] = double(steps);
  state.counters["cradles"] = double(cradles);
  state.SetItemsProcessed(int64_t(state.iterations()) * steps);
}

// n random points over 60 x 60 mm in slices 40 to 43: one slab.
void BM_CradleSearch(benchmark::State &state)
{
  const int n = int(state.range(0));
  auto plan = supports_test::plan(80, 0.25);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> xy(0, 60000), slice(40, 43);
  std::vector<OverhangPoint> points;
  for (int i = 0; i < n; ++i) {
    points.push_back(highPoint(xy(random), xy(random), slice(random)));
  }
  searchAll(state, *plan, points, 6.0f);
}
BENCHMARK(BM_CradleSearch)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// The underside of a 210 x 210 mm plate: 6000 random points in slice 40, the
// connectors as the wing supports set them (2 to 8 mm). Every step searches
// one slab that loses a cradle's points at a time.
void BM_CradlePlate(benchmark::State &state)
{
  auto plan = supports_test::plan(80, 0.25);
  std::mt19937 random(11);
  std::uniform_int_distribution<int> xy(0, 210000);
  std::vector<OverhangPoint> points;
  for (int i = 0; i < 6000; ++i) {
    points.push_back(highPoint(xy(random), xy(random), 40));
  }
  searchAll(state, *plan, points, 8.0f);
}
BENCHMARK(BM_CradlePlate)->Unit(benchmark::kMillisecond)->Iterations(3);

// 200 slices; a 60 x 60 mm block fills slices 0 to 49; 500 points on a 5 mm
// grid in the top slice, too far apart for cradles, each seeding a wing.
struct WingScene
{
  WingScene()
  {
    plan = supports_test::plan(200, 0.25);
    for (int s = 0; s < 200; ++s) {
      trees.push_back(s < 50 ? supports_test::slice({supports_test::rect(20000, 20000, 80000, 80000)})
                             : supports_test::slice({}));
    }
    for (int i = 0; i < 25; ++i) {
      for (int j = 0; j < 20; ++j) {
        points.push_back(highPoint(2000 + 5000 * i, 2000 + 5000 * j, 199));
      }
    }
  }
  // Set up and run the cradle search (which seeds the wings).
  void start(WingsSupportsFDM &wings) const
  {
    FilamentSlicer &service = fixture().service();
    wings.setSettings(&service);
    wings.setMetrics(&service);
    // The clean distance the toolpath pipeline hands over.
    wings.setCleanDistance(std::max(1.414, double(service.xy_max_deviation_mm) / double(service.xy_mm_per_int)));
    wings.setup(trees, {}, points, *plan);
    while (wings.searching()) {
      wings.step();
    }
  }
  std::unique_ptr<UniformSlicingPlan> plan;
  std::vector<ToolpathNode::Ptr> trees;
  std::vector<OverhangPoint> points;
};

void BM_WingDescent(benchmark::State &state)
{
  const WingScene scene;
  size_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WingsSupportsFDM wings;
    scene.start(wings);
    state.ResumeTiming();
    while (!wings.step()) {
    }
    state.PauseTiming();
    total = 0;
    for (int s = 0; s < 200; ++s) {
      total += wings.wings(s).size();
    }
    state.ResumeTiming();
  }
  state.counters["wings"] = double(total);
  // Items: wings made by the descent (one wing and slice each).
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(total));
}
BENCHMARK(BM_WingDescent)->Unit(benchmark::kMillisecond)->Iterations(3);

// Slices [first, last): slice 0 alone adds the anchor rings.
void BM_WingSlicePaths(benchmark::State &state)
{
  const int first = int(state.range(0));
  const int last = int(state.range(1));
  const WingScene scene;
  WingsSupportsFDM wings;
  scene.start(wings);
  while (!wings.step()) {
  }
  size_t areas = 0, lines = 0, here = 0;
  for (int s = first; s < last; ++s) {
    here += wings.wings(s).size();
  }
  for (auto _ : state) {
    areas = lines = 0;
    for (int s = first; s < last; ++s) {
      ClipperLib::Paths a, l;
      wings.generateSlicePaths(s, float(s) * 0.25f, float(s + 1) * 0.25f, a, l, {}, {});
      areas += a.size();
      lines += l.size();
    }
  }
  state.counters["wings"] = double(here);
  state.counters["areas"] = double(areas);
  state.counters["lines"] = double(lines);
  state.SetItemsProcessed(int64_t(state.iterations()) * (last - first));
}
BENCHMARK(BM_WingSlicePaths)->Args({0, 1})->Args({1, 200})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
