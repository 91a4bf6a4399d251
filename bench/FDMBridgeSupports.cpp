// The bridge optimiser on random overhang points over a 100 mm square at
// heights 5 to 50 mm (x, y in 0.001 mm units): steps to completion and the
// time per step. The optimiser's messages are discarded. Steps grow about
// with the cube of the points per line: 1,000 and 3,000 points run for many
// minutes (filter them out for a quick run).
#include <benchmark/benchmark.h>

#include <iostream>
#include <random>
#include <sstream>
#include <vector>

#include "BridgeOptimizer.h"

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

BENCHMARK(BM_BridgeOptimizerToCompletion)->Arg(200)->Arg(500)->Arg(1000)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
