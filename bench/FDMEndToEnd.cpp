// Whole prints with the bundled "Generic" printer at 0.2 mm layers, from
// launch (GPU boxes, planner) to the last line of the G-code file: a 20 mm
// mesh cube, and a CSG part of 10,000 facets (a latitude-longitude sphere
// mesh of 10,000 triangles minus a box). Besides the total, each run reports
// the time of its phases (launch, slicing, toolpaths, the hand-over of the
// layers with the writer's start, writing) and of every toolpath stage, per
// iteration in ms, and the process's peak resident memory.
// The per-user folder is a scratch folder; the printers are copied from the
// repository's data folder. Runs on the headless OpenGL context.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../libfdm/tests/ServiceTestHelpers.h"
#include "BenchContext.h"
#include "CSGTree.h"
#include "FilamentSlicerProcessor.h"
#include "engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using Cadmo::Math::v3f;
using Cadmo::Math::v3i;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double peakMegabytes()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// A sphere of radius r centred at c, counter-clockwise from outside:
// sectors * (2 * stacks - 2) triangles.
CSGTree::Holder uvSphere(float r, v3f c, int stacks, int sectors)
{
  std::vector<v3f> points{c + v3f(0, 0, -r), c + v3f(0, 0, r)};
  for (int i = 1; i < stacks; ++i) {
    const double phi = M_PI * double(i) / double(stacks) - M_PI / 2;
    for (int j = 0; j < sectors; ++j) {
      const double th = 2 * M_PI * double(j) / double(sectors);
      points.push_back(c + v3f(float(r * std::cos(phi) * std::cos(th)), float(r * std::cos(phi) * std::sin(th)),
                               float(r * std::sin(phi))));
    }
  }
  auto ring = [&](int i, int j) { return 2 + (i - 1) * sectors + (j % sectors); };
  std::vector<v3i> triangles;
  for (int j = 0; j < sectors; ++j) {
    triangles.emplace_back(0, ring(1, j + 1), ring(1, j));
    triangles.emplace_back(1, ring(stacks - 1, j), ring(stacks - 1, j + 1));
  }
  for (int i = 1; i + 1 < stacks; ++i) {
    for (int j = 0; j < sectors; ++j) {
      triangles.emplace_back(ring(i, j), ring(i, j + 1), ring(i + 1, j + 1));
      triangles.emplace_back(ring(i, j), ring(i + 1, j + 1), ring(i + 1, j));
    }
  }
  return makePolyhedron(points, triangles);
}

CSGTree::Holder cube20() { return makeBrush(makeBox(20.0f, 20.0f, 20.0f, false), 0); }

// 100 sectors x (2 x 51 - 2) = 10,000 facets, minus a 12 mm box through a corner.
CSGTree::Holder csgPart()
{
  const CSGTree::Holder sphere = uvSphere(12.0f, v3f(12.0f, 12.0f, 12.0f), 51, 100);
  return makeBrush(makeDifference({sphere, makeBox(12.0f, 12.0f, 12.0f, false)}), 0);
}

void runPrint(benchmark::State &state, CSGTree::Holder (*part)())
{
  bench::ensureContext();
  service_test::ServiceScratch scratch("bench_end_to_end");
  std::filesystem::copy(std::filesystem::path(ZZ_SOURCE_DIR) / "data" / "korvan-printers",
                        std::filesystem::path(scratch.assetFolder()) / "korvan-printers",
                        std::filesystem::copy_options::recursive);
  std::unique_ptr<FilamentSlicer> service = scratch.makeService();
  service->selectPrinter("Generic");
  service->z_layer_height_mm = 0.2f;
  const std::string out = (scratch.folder() / "c.gcode").string();
  const CSGTree::Holder scene = part();
  size_t layers = 0;
  // Phase and toolpath-stage times, summed over the iterations.
  std::map<std::string, double> times;
  for (auto _ : state) {
    Clock::time_point t = Clock::now();
    ApplicationService::ProcessorPtr run = service->launch(scene, out);
    times["launch_ms"] += msSince(t);
    while (!run->isDone() && !run->hasError()) {
      const int32_t phase = run->current();
      const std::string stage = phase == ApplicationServiceProcessor::e_Processing ? run->stageName() : "";
      t = Clock::now();
      run->step();
      const double ms = msSince(t);
      switch (phase) {
      case ApplicationServiceProcessor::e_Slicing:
        times["slicing_ms"] += ms;
        break;
      case ApplicationServiceProcessor::e_Processing:
        // The step that ends the toolpath stages also hands the layers over
        // and starts the writer (the printer profile's Lua set-up): counted
        // on its own, not as the last stage's time.
        if (run->current() != ApplicationServiceProcessor::e_Processing) {
          times["handover_ms"] += ms;
          break;
        }
        times["toolpaths_ms"] += ms;
        times["stage " + stage] += ms;
        break;
      default:
        times["writing_ms"] += ms;
        break;
      }
    }
    if (run->hasError()) {
      state.SkipWithError(run->errorMessage().c_str());
      break;
    }
    layers = dynamic_cast<FilamentSlicerProcessor &>(*run).m_Layers.size();
  }
  for (const auto &[name, ms] : times) {
    state.counters[name] = benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
  }
  state.counters["layers"] = double(layers);
  state.counters["gcode_bytes"] = double(std::filesystem::exists(out) ? std::filesystem::file_size(out) : 0);
  state.counters["peak_MB"] = peakMegabytes();
}

void BM_FDMEndToEnd_Cube20(benchmark::State &state) { runPrint(state, &cube20); }
BENCHMARK(BM_FDMEndToEnd_Cube20)->Unit(benchmark::kMillisecond);

void BM_FDMEndToEnd_CSGPart10kFacets(benchmark::State &state) { runPrint(state, &csgPart); }
BENCHMARK(BM_FDMEndToEnd_CSGPart10kFacets)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
