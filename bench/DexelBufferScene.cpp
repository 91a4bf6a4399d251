// The dexel buffer on the headless context, with the compilation, the drawing
// and the resolve timed apart: a union of 100 spheres of 9,940 triangles each
// at 256 and 512 pixels a side, and difference chains of N = 32, 128 and 512
// boxes at 256. Counters: fragments of the raw lists and N. The compilation
// is timed with one resolve after it (subtract the resolve's time).
// A camera move (new projection, prepareScene, draw) must not recompile.
#include "DexelBuffer.h"

#include "CSGTree_mesh.h"
#include "CSGTree_op.h"
#include "engine.h"

#include "BenchContext.h"
#include "SceneSpheres.h"

#include "glimt/glimt.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Holder = CSGTree::Holder;
using Mat = Cadmo::Math::Matrix4x4<float>;
using Cadmo::Math::v3f;

using bench::ensureContext;
using bench::sphereMesh;

Mat ortho(float x0, float x1, float y0, float y1, float z0, float z1)
{
  return Mat(2 / (x1 - x0), 0, 0, -(x1 + x0) / (x1 - x0), 0, 2 / (y1 - y0), 0, -(y1 + y0) / (y1 - y0), 0, 0,
             2 / (z1 - z0), -(z1 + z0) / (z1 - z0), 0, 0, 0, 1);
}

// 100 overlapping spheres of radius 6 on a 10 x 10 grid over [0,100]^2.
Holder sphereUnion()
{
  const t_MeshPtr mesh = sphereMesh(71);
  std::vector<Holder> spheres;
  for (int k = 0; k < 100; ++k) {
    Holder s(new CSGTree_mesh(mesh, "bench sphere", false, "bench-sphere"));
    s->setTransform(Cadmo::Math::translationMatrix(v3f(5.0f + 10.0f * float(k % 10), 5.0f + 10.0f * float(k / 10),
                                                       10.0f + float(k % 7))) *
                    Cadmo::Math::scaleMatrix(6.0f));
    spheres.push_back(s);
  }
  return makeBrush(makeUnion(spheres), 0);
}

Holder box(float x0, float y0, float z0, float x1, float y1, float z1)
{
  Holder b = makeBox(x1 - x0, y1 - y0, z1 - z0, false);
  b->setTransform(Cadmo::Math::translationMatrix(v3f(x0, y0, z0)) * b->transform());
  return b;
}

// The slab [0,100]^2 x [0,20] minus n - 1 boxes, one difference after the
// other: n CSG identifiers.
Holder differenceChain(int n)
{
  Holder d = box(0, 0, 0, 100, 100, 20);
  const int side = int(std::ceil(std::sqrt(double(n - 1))));
  const float cell = 100.0f / float(side);
  for (int k = 0; k < n - 1; ++k) {
    const float x = cell * float(k % side), y = cell * float(k / side);
    d = makeOp(CSGTree_op::e_Difference, d, box(x + 0.2f * cell, y + 0.2f * cell, 5, x + 0.8f * cell,
                                                y + 0.8f * cell, 15));
  }
  return makeBrush(d, 0);
}

const Mat e_View = ortho(-1, 101, -1, 101, -1, 31);

struct Scene
{
  DexelBuffer buffer;

  Scene(const Holder &root, unsigned v)
  {
    buffer.init(v, 0);
    buffer.setProjectionMatrix(e_View);
    buffer.context().m_Root = root;
    buffer.prepareScene();
    buffer.staxelizeScene(false);
    // Once more: the first draw includes building the renderer's code.
    draw();
  }
  void draw()
  {
    buffer.clear();
    buffer.staxelizeScene(false);
    glFinish();
  }
};

Holder sceneOf(int kind)
{
  return kind == 0 ? sphereUnion() : differenceChain(kind);
}

// range(0): 0 for the spheres, else N of the difference chain; range(1): V.
void BM_DexelBufferCompile(benchmark::State &state)
{
  ensureContext();
  Scene s(sceneOf(int(state.range(0))), unsigned(state.range(1)));
  Cadmo::GLHelpers::GLTexBuffer out;
  // The renderer builds a program's code at its first draw: the time is the
  // compilation plus one resolve (run with MESA_SHADER_CACHE_DISABLE=true
  // so that no cached build is reused).
  for (auto _ : state) {
    s.buffer.compileBrushExpressions();
    s.buffer.resolveInto(0.001f, out);
    glFinish();
  }
  state.counters["N"] = s.buffer.getNumCSGIds();
}

void BM_DexelBufferDraw(benchmark::State &state)
{
  ensureContext();
  Scene s(sceneOf(int(state.range(0))), unsigned(state.range(1)));
  for (auto _ : state) {
    s.draw();
  }
  const double fragments = s.buffer.readNumInserted();
  state.counters["N"] = s.buffer.getNumCSGIds();
  state.counters["fragments"] = fragments;
  state.counters["fragments_per_s"] =
    benchmark::Counter(fragments * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DexelBufferResolve(benchmark::State &state)
{
  ensureContext();
  Scene s(sceneOf(int(state.range(0))), unsigned(state.range(1)));
  const double fragments = s.buffer.readNumInserted();
  Cadmo::GLHelpers::GLTexBuffer out;
  // The renderer builds its code for the program at the first draw.
  s.buffer.resolveInto(0.001f, out);
  glFinish();
  for (auto _ : state) {
    s.buffer.resolveInto(0.001f, out);
    glFinish();
  }
  state.counters["N"] = s.buffer.getNumCSGIds();
  state.counters["fragments"] = fragments;
  state.counters["fragments_x_N_per_s"] = benchmark::Counter(
    fragments * double(s.buffer.getNumCSGIds()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The camera moves: prepareScene sees no change (no recompilation), the
// lists are redrawn.
void BM_DexelBufferCameraMove(benchmark::State &state)
{
  ensureContext();
  Scene s(sceneOf(int(state.range(0))), unsigned(state.range(1)));
  int k = 0;
  for (auto _ : state) {
    s.buffer.setProjectionMatrix(ortho(-1.0f - 0.01f * float(k % 2), 101, -1, 101, -1, 31));
    ++k;
    s.buffer.prepareScene();
    s.buffer.staxelizeScene(false);
    glFinish();
  }
}

#define DEXEL_SCENES                                                                                    \
  Args({0, 256})->Args({0, 512})->Args({32, 256})->Args({128, 256})->Args({512, 256})->UseRealTime()->Unit( \
    benchmark::kMillisecond)

BENCHMARK(BM_DexelBufferCompile)->DEXEL_SCENES;
BENCHMARK(BM_DexelBufferDraw)->DEXEL_SCENES;
BENCHMARK(BM_DexelBufferResolve)->DEXEL_SCENES;
BENCHMARK(BM_DexelBufferCameraMove)->Args({0, 256})->Args({128, 256})->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
