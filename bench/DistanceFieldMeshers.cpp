// The distance field and the two meshers of a sphere of radius 20 mm
// (19,800 triangles) on the headless context, at grid sides 64 and 128: the
// field at a given resolution (its phases print their timers on the error
// stream), and each mesher's steps timed one by one (ms per step as
// counters), with the crossings, active cells, triangles and the peak RSS.
// Gather is linear in the fragments; the flood runs floor(log2 res) + 1
// passes of res^3 x 27 reads; the crossings and cells are ordered maps
// (n log n); the last mesher step is linear in the cells.
#include "CSGTreeDexelDistanceField.h"
#include "CSGTreeDexelDualContouring.h"
#include "CSGTreeDexelMarchingCube.h"
#include "DistanceFieldContext.h"

#include "CSGTree_mesh.h"
#include "engine.h"

#include "BenchContext.h"
#include "SceneSpheres.h"

#include "glimt/glimt.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <string>

namespace {

using Holder = CSGTree::Holder;
using Cadmo::Math::v3f;

// The shared headless context and, once, the distance-field context on it.
void ensureContext()
{
  bench::ensureContext(64);
  static bool fieldStarted = false;
  if (!fieldStarted) {
    initDistanceFieldContext();
    fieldStarted = true;
  }
}

double peakRssMB()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

Holder ball()
{
  return bench::sphereBrush(20, v3f(0, 0, 0), 100);
}

void BM_DistanceField(benchmark::State &state)
{
  ensureContext();
  const Holder shape = ball();
  for (auto _ : state) {
    VoxelGrid grid;
    Cadmo::Math::Matrix4x4<float> t;
    float vs = 0;
    int res = int(state.range(0));
    voxelize_distance_field({0, 0}, shape, 0, -1, grid, t, vs, res, 32.0f);
    benchmark::DoNotOptimize(grid.data);
  }
  state.counters["peak_rss_MB"] = peakRssMB();
}

template <class M>
void runMesher(benchmark::State &state)
{
  ensureContext();
  const Holder shape = ball();
  const int res = int(state.range(0));
  // m_Res = ceil(E / vs) + 2.
  const float vs = 40.0f / float(res - 2);
  double stepMs[6] = {0, 0, 0, 0, 0, 0};
  size_t crossings = 0, cells = 0, triangles = 0;
  for (auto _ : state) {
    M mesher;
    mesher.m_Step = 1;
    Holder result;
    bool done = false;
    while (!done) {
      const int step = mesher.m_Step;
      const auto t0 = std::chrono::steady_clock::now();
      done = mesher.mesh(shape, vs, result);
      stepMs[step - 1] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (step == 3) {
        crossings = mesher.m_Crossings.size();
        cells = mesher.m_ActiveCells.size();
      }
    }
    triangles = mesher.m_Triangles.size();
  }
  for (int s = 0; s < 6; ++s) {
    if (stepMs[s] > 0) {
      state.counters["step" + std::to_string(s + 1) + "_ms"] = stepMs[s] / double(state.iterations());
    }
  }
  state.counters["crossings"] = double(crossings);
  state.counters["cells"] = double(cells);
  state.counters["triangles"] = double(triangles);
  state.counters["peak_rss_MB"] = peakRssMB();
}

void BM_DistanceFieldMarchingCubes(benchmark::State &state)
{
  runMesher<CSGTreeDexelMarchingCube>(state);
}

void BM_DistanceFieldDualContouring(benchmark::State &state)
{
  runMesher<CSGTreeDexelDualContouring>(state);
}

BENCHMARK(BM_DistanceField)->Arg(64)->Arg(128)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistanceFieldMarchingCubes)->Arg(64)->Arg(128)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistanceFieldDualContouring)->Arg(64)->Arg(128)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
