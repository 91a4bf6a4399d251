// The bridge optimiser on random overhang points over a 100 mm square at
// heights 5 to 50 mm (x, y in 0.001 mm units): steps to completion and the
// wall time per step (the directions are swept on several threads). The
// optimiser's messages are discarded. 3,000 points run for minutes (filter
// them out for a quick run).
#include <benchmark/benchmark.h>

#include <iostream>
#include <random>
#include <sstream>
#include <vector>

#include "BridgeOptimizer.h"

#include <algorithm>
#include <map>
#include <memory>

#include "../libfdm/tests/SupportsTestSupport.h"
#include "BridgeSupportsFDM.h"

namespace {

std::vector<BridgeRequiredPoint> randomPoints(int n)
{
  std::mt19937 random(1234);
  std::uniform_real_distribution<float> xy(0.0f, 100000.0f);
  std::uniform_real_distribution<float> z(5.0f, 50.0f);
  std::vector<BridgeRequiredPoint> points;
  for (int i = 0; i < n; ++i) {
    points.push_back({xy(random), xy(random), z(random), 1.0f, 0.0f});
  }
  return points;
}

void BM_BridgeOptimizerToCompletion(benchmark::State &state)
{
  const auto points = randomPoints(int(state.range(0)));
  std::ostringstream sink;
  auto *saved = std::cerr.rdbuf(sink.rdbuf());
  int64_t steps = 0;
  for (auto _ : state) {
    BridgeParameters::Ptr parameters(new BridgeParameters());
    parameters->unitScale = Cadmo::Math::v3f(0.001f, 0.001f, 1.0f);
    BridgeStructure::Ptr structure(new BridgeStructure(parameters));
    BridgeOptimizerHandle handle = createBridgeOptimizer(parameters, structure, points, {}, {});
    steps = 1;
    while (!stepBridgeOptimizer(handle)) {
      ++steps;
      sink.str("");
    }
    releaseBridgeOptimizer(handle);
    sink.str("");
  }
  std::cerr.rdbuf(saved);
  state.counters["steps"] = double(steps);
  state.counters["s_per_step"] =
      benchmark::Counter(double(steps) * double(state.iterations()), benchmark::Counter::kIsRate |
                                                                          benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_BridgeOptimizerToCompletion)->Arg(200)->Arg(500)->Arg(1000)->Arg(3000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

namespace {

// The slice pass: n random points (as above, each in the slice of its
// height; clearance 1 mm, below the connector room, so that the cradle
// search hands them all to the optimiser) over 200 empty slices of 0.25 mm.
// The structure is built once per point count, outside the timing (1,000
// points take minutes of optimisation first).
constexpr int e_PassSlices = 200;

struct BridgeScene
{
  explicit BridgeScene(int n) : plan(supports_test::plan(e_PassSlices, 0.25))
  {
    fixture.createService();
    std::vector<ToolpathNode::Ptr> slices(e_PassSlices);
    for (ToolpathNode::Ptr &s : slices) {
      s = supports_test::slice({});
    }
    std::vector<OverhangPoint> points;
    for (const BridgeRequiredPoint &p : randomPoints(n)) {
      points.push_back(supports_test::point(int(p.x), int(p.y), std::min(int(p.z / 0.25f), e_PassSlices - 1), 1.0f));
    }
    std::ostringstream sink;
    auto *saved = std::cerr.rdbuf(sink.rdbuf());
    bridges.setSettings(&fixture.service());
    bridges.setMetrics(&fixture.service());
    bridges.setup(slices, {}, points, *plan);
    while (!bridges.step()) {
      sink.str("");
    }
    bridges.printStatistics();
    std::cerr.rdbuf(saved);
  }

  supports_test::Fixture fixture{"fdm_bridges_bench"};
  std::unique_ptr<UniformSlicingPlan> plan;
  BridgeSupportsFDM bridges;
};

void BM_BridgeSlicePass(benchmark::State &state)
{
  static std::map<int64_t, std::unique_ptr<BridgeScene>> scenes;
  std::unique_ptr<BridgeScene> &scene = scenes[state.range(0)];
  if (scene == nullptr) {
    scene = std::make_unique<BridgeScene>(int(state.range(0)));
  }
  BridgeSupportsFDM &bridges = scene->bridges;
  size_t lines = 0, areas = 0;
  for (auto _ : state) {
    lines = areas = 0;
    for (int s = 0; s < e_PassSlices; ++s) {
      const auto &slice = scene->plan->m_Slices[size_t(s)];
      ClipperLib::Paths closed, open;
      bridges.generateSlicePaths(s, float(slice.first), float(slice.second), closed, open, {}, {});
      lines += open.size();
      areas += closed.size();
    }
    benchmark::DoNotOptimize(lines);
  }
  state.counters["bridges"] = double(bridges.bridges().size());
  state.counters["pillars"] = double(bridges.pillarSegments().size());
  state.counters["diagonals"] = double(bridges.diagonals().size());
  state.counters["feet"] = double(bridges.feet().size());
  state.counters["lines"] = double(lines);
  state.counters["areas"] = double(areas);
  state.counters["s_per_slice"] =
      benchmark::Counter(double(e_PassSlices) * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_BridgeSlicePass)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
