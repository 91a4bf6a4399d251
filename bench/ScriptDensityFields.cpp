// The scene language's GPU field functions on the headless context: the
// cover, distance and overhang fields of a 10 mm and a 100 mm cube (the grid
// is 64^3 whatever the size, so the times should match; the overhang's
// neighbourhood is 343 reads a voxel above the sixth layer), and distribute's
// phases for a 19,800-triangle sphere (mesh path) and a union of 10 spheres
// (three views at 0.1 mm: the gather grows with the square of the side over
// 0.1), timed apart: gather, tree, 32 Lloyd iterations (ms per phase as
// counters).
#include "DensityFields.h"
#include "DistanceFieldContext.h"
#include "SceneFieldEngine.h"
#include "SurfacePointSampling.h"

#include "CSGTree_mesh.h"
#include "engine.h"

#include "BenchContext.h"
#include "SceneSpheres.h"

#include "glimt/glimt.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Holder = CSGTree::Holder;
using Cadmo::Math::v3f;
using Clock = std::chrono::steady_clock;

void ensureContext()
{
  bench::ensureContext(64);
  static bool fieldStarted = false;
  if (!fieldStarted) {
    initDistanceFieldContext();
    fieldStarted = true;
  }
}

double msSince(Clock::time_point t0)
{
  glFinish();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Field kind 0 cover, 1 distance, 2 overhang; cube side range(1) mm.
void BM_DensityField(benchmark::State &state)
{
  ensureContext();
  const float side = float(state.range(1));
  const Holder cube = makeBox(side, side, side, false);
  VoxelGrid grid;
  CSGTree::Box box;
  for (auto _ : state) {
    switch (state.range(0)) {
    case 0:
      coverDensityField(cube, 0, 1.0f, 2.0f, 20.0f, 100.0f, grid, box);
      break;
    case 1:
      distanceDensityField(cube, 0, 2.0f, 10.0f, 50.0f, false, false, grid, box);
      break;
    default:
      overhangField(cube, 20.0f, 100.0f, 45.0f, grid, box);
      break;
    }
    benchmark::DoNotOptimize(grid.data);
  }
  if (state.range(0) == 2) {
    state.counters["reads"] = benchmark::Counter(343.0 * 58 * 64 * 64, benchmark::Counter::kIsIterationInvariantRate);
  }
}
BENCHMARK(BM_DensityField)
  ->ArgsProduct({{0, 1, 2}, {10, 100}})
  ->ArgNames({"kind", "side"})
  ->Unit(benchmark::kMillisecond)
  ->Iterations(3);

// 0: a sphere of radius 20 as a 19,800-triangle mesh; 1: ten spheres of
// radius 5 in a row, 6 mm apart, as a union.
void BM_Distribute(benchmark::State &state)
{
  ensureContext();
  Holder shape;
  if (state.range(0) == 0) {
    shape = Holder(new CSGTree_mesh(bench::sphereMesh(100), "bench sphere", false, "bench-sphere"));
    shape->setTransform(Cadmo::Math::scaleMatrix(20.0f));
  } else {
    std::vector<Holder> spheres;
    for (int i = 0; i < 10; ++i) {
      Holder s(new CSGTree_mesh(bench::sphereMesh(32), "bench sphere", false, "bench-sphere"));
      s->setTransform(Cadmo::Math::translationMatrix(v3f(6.0f * float(i), 0, 0)) * Cadmo::Math::scaleMatrix(5.0f));
      spheres.push_back(s);
    }
    shape = makeUnion(spheres);
  }
  double gather = 0, tree = 0, iterations = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    std::unique_ptr<LibCellTex> context;
    if (state.range(0) == 0) {
      const t_MeshPtr mesh = meshOfRoot(*shape);
      context = std::make_unique<LibCellTex>(positionRenderer(*mesh), shape->bbox(), 1.0f, shape->transform());
    } else {
      CSGTree::Box box;
      std::vector<LibCellTex::InputFragmentBuffer> points;
      sampleSurfacePoints(shape, box, points);
      context = std::make_unique<LibCellTex>(box, 1.0f, points);
    }
    gather += msSince(t0);
    t0 = Clock::now();
    context->allocateBuffers();
    context->buildTree();
    tree += msSince(t0);
    t0 = Clock::now();
    for (int i = 0; i < 32; ++i) {
      context->iterate();
    }
    iterations += msSince(t0);
    benchmark::DoNotOptimize(context->numCentroids());
  }
  const double n = double(state.iterations());
  state.counters["gather_ms"] = gather / n;
  state.counters["tree_ms"] = tree / n;
  state.counters["iterations_ms"] = iterations / n;
}
BENCHMARK(BM_Distribute)->Arg(0)->Arg(1)->ArgName("shape")->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
