// Building the centroid tree on the headless context: the mesh path for a
// 20 mm cube and a sphere of about 20,000 triangles (densities 1 and 3), and
// the point-buffer path for 1 and 4 million points on a sphere. One pass per
// build; the buffers are cleared outside the timing.
#include "CentroidShapes.h"

#include <benchmark/benchmark.h>

namespace {

using namespace centroidBench;

void buildRepeatedly(benchmark::State &state, LibCellTex &cells, int64_t items)
{
  for (auto _ : state) {
    state.PauseTiming();
    cells.allocateBuffers();
    glFinish();
    state.ResumeTiming();
    cells.buildTree();
  }
  state.counters["centroids"] = cells.numCentroids();
  state.SetItemsProcessed(int64_t(state.iterations()) * items);
}

void BM_CentroidTreeMeshCube(benchmark::State &state)
{
  ensureContext();
  LibCellTex cells(cube(), Box, float(state.range(0)), m4x4f::identity());
  buildRepeatedly(state, cells, 12);
}
BENCHMARK(BM_CentroidTreeMeshCube)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CentroidTreeMeshSphere(benchmark::State &state)
{
  ensureContext();
  LibCellTex cells(sphere(), Box, float(state.range(0)), m4x4f::identity());
  buildRepeatedly(state, cells, 19800);
}
BENCHMARK(BM_CentroidTreeMeshSphere)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CentroidTreePoints(benchmark::State &state)
{
  ensureContext();
  const int n = int(state.range(0));
  LibCellTex cells(Box, 1.0f, {spherePoints(n)});
  buildRepeatedly(state, cells, n);
}
BENCHMARK(BM_CentroidTreePoints)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
