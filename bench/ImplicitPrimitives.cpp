// The ray-marched and sphere-traced primitives of the dexel buffer on the
// headless context: one staxelizeScene (lists emptied first, the programs
// built once before the loop) of a traced sphere of radius 10 at 256 and 512
// pixels a side, a mandelbulb at 256, a 128^3 voxel volume (a ball) at 256
// and a 20 mm implicit solid (a gyroid slab) of step 0.1 at 256. Counters:
// fragments of the lists, the pixels of the primitive's rectangle and, for
// the marched kinds, the cells a ray walks (the steps per pixel).
#include "DexelBuffer.h"

#include "CSGTree_implicit.h"
#include "CSGTree_volume.h"
#include "engine.h"

#include "BenchContext.h"
#include "VoxelBall.h"

#include "glimt/glimt.h"

#include <benchmark/benchmark.h>

namespace {

using Holder = CSGTree::Holder;
using Mat = Cadmo::Math::Matrix4x4<float>;
using Cadmo::Math::v3f;

Mat ortho(float x0, float x1, float y0, float y1, float z0, float z1)
{
  return Mat(2 / (x1 - x0), 0, 0, -(x1 + x0) / (x1 - x0), 0, 2 / (y1 - y0), 0, -(y1 + y0) / (y1 - y0), 0, 0,
             2 / (z1 - z0), -(z1 + z0) / (z1 - z0), 0, 0, 0, 1);
}

CSGTree::Box domain(float lo, float hi)
{
  CSGTree::Box b;
  b.mins = v3f(lo, lo, lo);
  b.maxs = v3f(hi, hi, hi);
  return b;
}

enum Kind { Sphere, Mandelbulb, Voxels, Solid };

struct Setup
{
  Holder node;
  Mat view;
  double cellsPerRay;
};

Setup makeSetup(int kind)
{
  switch (kind) {
  case Sphere:
    return {Holder(new CSGTree_implicit(domain(-12, 12), "float distance(vec3 p){return sphere(p,10.0);}")),
            ortho(-12, 12, -12, 12, -13, 13), 0.0};
  case Mandelbulb:
    return {Holder(new CSGTree_implicit(domain(-13, 13),
                                        "float distance(vec3 p){return 10.0 * mandelbulb(p, 0.1, 8.0);}")),
            ortho(-13, 13, -13, 13, -14, 14), 0.0};
  case Voxels: {
    CSGTree_volume::GridPtr grid = voxelBall128();
    return {Holder(new CSGTree_volume(v3f(1, 1, 1), 0.5f, grid)), ortho(0, 128, 0, 128, -1, 129), 128.0};
  }
  default: {
    auto *s = new CSGTree_implicit_solid(
      domain(0, 20), "float solid(vec3 p){vec3 q = p * 0.8; return sin(q.x)*cos(q.y)+sin(q.y)*cos(q.z)+sin(q.z)*cos(q.x);}");
    s->setStep(v3f(0.1f, 0.1f, 0.1f));
    s->setSolidThreshold(0.0f);
    return {Holder(s), ortho(0, 20, 0, 20, -1, 21), 200.0};
  }
  }
}

void BM_ImplicitStaxelize(benchmark::State &state)
{
  bench::ensureContext();
  const Setup setup = makeSetup(int(state.range(0)));
  const unsigned res = unsigned(state.range(1));
  DexelBuffer b;
  b.init(res, 0);
  b.setProjectionMatrix(setup.view);
  b.context().m_Root = makeBrush(setup.node, 0);
  b.prepareScene();
  // Grows the table and builds the programs.
  b.staxelizeScene(false);
  glFinish();
  for (auto _ : state) {
    b.clear();
    b.staxelizeScene(false);
    glFinish();
  }
  state.counters["fragments"] = double(b.readNumInserted());
  state.counters["pixels"] = double(res) * double(res);
  if (setup.cellsPerRay > 0.0) {
    state.counters["cells_per_ray"] = setup.cellsPerRay;
  }
}

} // namespace

BENCHMARK(BM_ImplicitStaxelize)
  ->Args({Sphere, 256})
  ->Args({Sphere, 512})
  ->Args({Mandelbulb, 256})
  ->Args({Voxels, 256})
  ->Args({Solid, 256})
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
