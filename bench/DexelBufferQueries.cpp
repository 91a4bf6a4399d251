// The dexel buffer's queries on the headless context: createForScene with the
// tight box of a 100 mm part (a sphere of diameter 100, 9,940 triangles) at
// 1024 pixels; rasterizeSceneAtVoxelSize at 0.1 mm (V = 1001) and then the
// volume pass; the solid along the lines through 130^3 cells around a 128 mm
// cube, three views of 130^2 pixels; one opaque frame (first-hit and normal
// targets, shading) at 256^2. The tight box is a reduction of V^2 boxes over
// log V passes; the volume pass and the lines are linear in the fragments.
#include "DexelBuffer.h"
#include "DexelSolidLines.h"

#include "CSGTree_mesh.h"
#include "engine.h"

#include "BenchContext.h"
#include "SceneSpheres.h"

#include "glimt/glimt.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using Holder = CSGTree::Holder;
using Mat = Cadmo::Math::Matrix4x4<float>;
using Box = Cadmo::Geometry::AAB<3, float>;
using Cadmo::Math::v3f;

using bench::ensureContext;

Holder part()
{
  return bench::sphereBrush(50, v3f(50, 50, 50), 71);
}

void BM_DexelBufferCreateForScene(benchmark::State &state)
{
  ensureContext();
  const Holder scene = part();
  for (auto _ : state) {
    Box tight;
    Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> b = createForScene(scene, tight);
    glFinish();
    benchmark::DoNotOptimize(tight);
  }
}

void BM_DexelBufferTightBox(benchmark::State &state)
{
  ensureContext();
  Box tight;
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> b = createForScene(part(), tight);
  b->setStaxelRes(unsigned(state.range(0)));
  b->staxelizeScene(false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(b->computeTightBox());
    glFinish();
  }
  state.counters["V"] = double(b->getStaxelRes());
}

void BM_DexelBufferRasterizeAtVoxelSize(benchmark::State &state)
{
  ensureContext();
  const Holder scene = part();
  for (auto _ : state) {
    Box tight;
    Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> b = rasterizeSceneAtVoxelSize(scene, 0.1f, tight);
    glFinish();
    state.counters["V"] = double(b->getStaxelRes());
  }
}

void BM_DexelBufferVolume(benchmark::State &state)
{
  ensureContext();
  Box tight;
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> b = rasterizeSceneAtVoxelSize(part(), 0.1f, tight);
  const double fragments = b->readNumInserted();
  DexelBuffer::VolumeAndCenter v;
  for (auto _ : state) {
    v = b->computeVolumeAndCenterOfMass();
    glFinish();
  }
  state.counters["V"] = double(b->getStaxelRes());
  state.counters["fragments"] = fragments;
  state.counters["volume_mm3"] = v.volume;
  state.counters["fragments_per_s"] =
    benchmark::Counter(fragments * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DexelBufferSolidLines(benchmark::State &state)
{
  ensureContext();
  // The box [0,128]^3 over 130 cells of 1 mm along each axis (one beyond it
  // on each side): 16,900 lines a view, three views.
  Holder cube = makeBox(128, 128, 128, false);
  Box tight;
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> b = createForScene(makeBrush(cube, 0), tight);
  Box grid;
  grid.mins = v3f(-1, -1, -1);
  grid.maxs = v3f(129, 129, 129);
  const int cells[3] = {130, 130, 130};
  size_t intervals = 0;
  for (auto _ : state) {
    intervals = 0;
    for (int axis = 0; axis < 3; ++axis) {
      intervals += solidLinesAlongAxis(*b, axis, grid, cells).ends.size() / 2;
    }
  }
  state.counters["intervals"] = double(intervals);
}

void BM_DexelBufferOpaqueFrame(benchmark::State &state)
{
  ensureContext();
  DexelBuffer b;
  b.init(256, 0);
  const float f = 1.0f / std::tan(22.5f * 3.14159265f / 180.0f);
  b.setProjectionMatrix(Mat(f, 0, 0, 0, 0, f, 0, 0, 0, 0, -301.0f / 299.0f, -600.0f / 299.0f, 0, 0, -1, 0));
  b.setViewMatrix(Cadmo::Math::translationMatrix(v3f(-50, -50, -200)));
  b.setLight(0, v3f(0, 0, 300), v3f(1, 1, 1), 20);
  b.setLight(1, v3f(300, 0, 0), v3f(0.3f, 0.3f, 0.3f), 10);
  b.setLight(2, v3f(0, 300, 0), v3f(0.3f, 0.3f, 0.3f), 10);
  b.context().m_Root = part();
  b.prepareScene();
  b.staxelizeScene(true);
  Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::v4f> fb(256, 256);
  for (auto _ : state) {
    b.renderImageTargets();
    fb.bind();
    b.drawShaded();
    fb.unbind();
    glFinish();
  }
}

BENCHMARK(BM_DexelBufferCreateForScene)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DexelBufferTightBox)->Arg(256)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DexelBufferRasterizeAtVoxelSize)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DexelBufferVolume)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DexelBufferSolidLines)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DexelBufferOpaqueFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
