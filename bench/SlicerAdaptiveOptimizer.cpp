// Adaptive slicing optimiser: the error table and the dynamic programme for
// spheres of 20 and 100 mm sampled at 0.25 mm, base height 0.0025 mm,
// thicknesses 0.05 to 0.4 mm (20 to 160 steps). The fragment lists the GPU
// sampling would leave are built on the processor beforehand (not timed).
// The table runs on 1, 2 and 8 threads; the programme without a step limit
// and with a limit of one step. Counters: seconds, the table's megabytes,
// layer counts, and the process's peak resident set in megabytes.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "AdaptiveSlicingTables.h"

namespace {

using Box = Cadmo::Geometry::AAB<3, float>;

constexpr float k_Voxel = 0.25f;
constexpr float k_Base = 0.0025f;

struct Sphere
{
  std::vector<uint32_t> words;
  AdaptiveSlicingSamples samples;
};

// A sphere of the diameter, resting on z = 0, in a buffer 1 mm taller.
const Sphere &sphere(int diameter)
{
  static std::map<int, std::unique_ptr<Sphere>> cache;
  std::unique_ptr<Sphere> &s = cache[diameter];
  if (s) {
    return *s;
  }
  s = std::make_unique<Sphere>();
  const double r = diameter / 2.0;
  const int v = int(std::ceil(double(diameter) / double(k_Voxel)));
  const double zminB = -0.5, zmaxB = double(diameter) + 0.5;
  const auto depth = [&](double z) { return uint32_t(std::llround((zmaxB - z) / (zmaxB - zminB) * 16777216.0)); };
  s->words.assign(size_t(v) * size_t(v), 0u);
  for (int y = 0; y < v; ++y) {
    for (int x = 0; x < v; ++x) {
      const double dx = (x + 0.5) * k_Voxel - r, dy = (y + 0.5) * k_Voxel - r;
      const double h2 = r * r - dx * dx - dy * dy;
      if (h2 <= 0.0) {
        continue;
      }
      const double h = std::sqrt(h2);
      const uint32_t first = uint32_t(s->words.size());
      s->words[size_t(x) + size_t(v) * size_t(y)] = first;
      s->words.insert(s->words.end(), {first + 3u, depth(r - h) * 2u + 1u, 0u, 0u, depth(r + h) * 2u, 0u});
    }
  }
  s->samples.words = s->words.data();
  s->samples.numWords = s->words.size();
  s->samples.resolution = v;
  s->samples.objectBox.mins = Box::t_Vec(0.0f, 0.0f, 0.0f);
  s->samples.objectBox.maxs = Box::t_Vec(float(diameter), float(diameter), float(diameter));
  s->samples.bufferBox.mins = Box::t_Vec(0.0f, 0.0f, float(zminB));
  s->samples.bufferBox.maxs = Box::t_Vec(float(diameter), float(diameter), float(zmaxB));
  return *s;
}

double peakRssMB()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// Progress bars go to a string while timed.
struct Quiet
{
  std::ostringstream sink;
  std::streambuf *old = std::cerr.rdbuf(sink.rdbuf());
  ~Quiet() { std::cerr.rdbuf(old); }
};

void BM_AdaptiveErrorTable(benchmark::State &state)
{
  const Sphere &s = sphere(int(state.range(0)));
  const unsigned threads = unsigned(state.range(1));
  std::unique_ptr<ErrorTable> table;
  for (auto _ : state) {
    Quiet quiet;
    table = computeAdaptiveErrors(s.samples, k_Base, 20, 160, threads, nullptr);
  }
  state.counters["table_MB"] = double(table->sizeBytes) / 1048576.0;
  state.counters["rows"] = double(table->rows());
  state.counters["peak_rss_MB"] = peakRssMB();
}
BENCHMARK(BM_AdaptiveErrorTable)
    ->ArgsProduct({{20, 100}, {1, 2, 8}})
    ->ArgNames({"diameter", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_AdaptiveProgramme(benchmark::State &state)
{
  const Sphere &s = sphere(int(state.range(0)));
  std::unique_ptr<ErrorTable> table;
  {
    Quiet quiet;
    table = computeAdaptiveErrors(s.samples, k_Base, 20, 160, 8, nullptr);
  }
  std::unique_ptr<LayerSolution> solution;
  for (auto _ : state) {
    Quiet quiet;
    solution = solveAdaptiveLayers(*table, int(state.range(1)), nullptr);
  }
  state.counters["layer_counts"] = double(solution->bestEnd.size());
  state.counters["choices_MB"] = double(solution->encodedBytes) / 1048576.0;
  state.counters["unencoded_MB"] = double(solution->rawBytes) / 1048576.0;
  state.counters["peak_rss_MB"] = peakRssMB();
}
BENCHMARK(BM_AdaptiveProgramme)
    ->ArgsProduct({{20, 100}, {-1, 1}})
    ->ArgNames({"diameter", "max_step_change"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
