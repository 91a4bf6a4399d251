// Lloyd iterations of the centroids on the headless context: the mesh path
// for a 20 mm cube and a sphere of about 20,000 triangles (densities 1 and
// 3), and the point-buffer path for 1 and 4 million points on a sphere. The
// tree is built once outside the timing; an iteration is the clear, the
// accumulation and the update, and nothing is read back between iterations.
// "iterations" counts them; items are iterations, so 32 of them take
// 32 / items_per_second.
#include "CentroidShapes.h"

#include <benchmark/benchmark.h>

namespace {

using namespace centroidBench;

void iterateRepeatedly(benchmark::State &state, LibCellTex &cells)
{
  cells.allocateBuffers();
  cells.buildTree();
  glFinish();
  for (auto _ : state) {
    cells.iterate();
    glFinish();
  }
  state.counters["centroids"] = cells.numCentroids();
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_CentroidLloydMeshCube(benchmark::State &state)
{
  ensureContext();
  LibCellTex cells(cube(), Box, float(state.range(0)), m4x4f::identity());
  iterateRepeatedly(state, cells);
}
BENCHMARK(BM_CentroidLloydMeshCube)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CentroidLloydMeshSphere(benchmark::State &state)
{
  ensureContext();
  LibCellTex cells(sphere(), Box, float(state.range(0)), m4x4f::identity());
  iterateRepeatedly(state, cells);
}
BENCHMARK(BM_CentroidLloydMeshSphere)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CentroidLloydPoints(benchmark::State &state)
{
  ensureContext();
  LibCellTex cells(Box, 1.0f, {spherePoints(int(state.range(0)))});
  iterateRepeatedly(state, cells);
}
BENCHMARK(BM_CentroidLloydPoints)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
