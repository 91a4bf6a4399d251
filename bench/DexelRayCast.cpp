// The ray-cast primitives of the dexel lists on the headless context, drawn by
// a processor into lists emptied at every call (programs built before the
// loop): a sphere-traced mandelbulb at 256 x 256, a ray-marched 128^3 voxel
// volume (a ball) at 512 x 512, and a sphere-traced sphere at 256 x 256 as one
// frame, as progressive frames until complete, and as one still progressive
// frame once complete (only the finished pixels' early exits). Counters: the
// records of the lists, the pixels of the view and the progressive frames.
#include "DexelCSGProcessor.h"

#include "CSGProcessingContext.h"
#include "CSGTree_implicit.h"
#include "CSGTree_volume.h"
#include "engine.h"

#include "BenchContext.h"
#include "VoxelBall.h"

#include "glimt/glimt.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;
using Box = Cadmo::Geometry::AAB<3, float>;

class BenchProcessor : public DexelCSGProcessor
{
public:
  BenchProcessor() : DexelCSGProcessor(freshContext()) {}

  Box process(int) override { return Box(); }
  bool renderView(bool) override { return true; }
  int bindExtraImages(RenderProgram &, int unit, bool) override { return unit; }
  int unbindExtraImages(RenderProgram &, int unit, bool) override { return unit; }
  bool rebuildRenderProgram() override { return true; }
  void resetEvaluation() override {}

  // One call: the lists of every pending primitive, drawn to completion.
  bool frame(bool progressive)
  {
    const bool ok = renderPrimitives(ColorTargetRef(), progressive, true, -1.0f, 1.0f);
    glFinish();
    return ok;
  }

private:
  static std::unique_ptr<CSGProcessingContext> &freshContext()
  {
    static std::unique_ptr<CSGProcessingContext> c;
    c.reset(new CSGProcessingContext());
    return c;
  }
};

Box cube(float lo, float hi)
{
  Box b;
  b.mins = v3f(lo, lo, lo);
  b.maxs = v3f(hi, hi, hi);
  return b;
}

// The z-keeping orthographic view of the tight-box pass over b (nearest at
// its minimum z).
Frustum boxView(const Box &b)
{
  const float l = b.mins[0], r = b.maxs[0], bo = b.mins[1], t = b.maxs[1];
  const float n = 1.0f - b.mins[2], f = -b.maxs[2] - 1.0f;
  Frustum fr;
  fr.setProjection(m4x4f(2.0f / (r - l), 0, 0, -(r + l) / (r - l), 0, 2.0f / (t - bo), 0, -(t + bo) / (t - bo), 0, 0,
                         -2.0f / (f - n), -(f + n) / (f - n), 0, 0, 0, 1));
  fr.updateProjectionKind();
  return fr;
}

void setUp(BenchProcessor &p, const Holder &node, const Box &view, int side)
{
  const int res[2] = {side, side};
  p.init(res, 0);
  p.setScene(makeBrush(node, 0));
  p.prepare();
  p.setViewMatrices(boxView(view));
}

Holder ball128()
{
  CSGTree_volume::GridPtr grid = voxelBall128();
  return Holder(new CSGTree_volume(v3f(1, 1, 1), 0.5f, grid));
}

void BM_DexelRayCastMandelbulb(benchmark::State &state)
{
  bench::ensureContext();
  BenchProcessor p;
  setUp(p,
        Holder(new CSGTree_implicit(cube(-13, 13),
                                    "float distanceEstimator(vec3 p){return 10.0 * mandelbulb(p, 0.1, 8.0);}")),
        cube(-13, 13), 256);
  p.frame(false);
  for (auto _ : state) {
    p.frame(false);
  }
  state.counters["records"] = double(p.readCounter());
  state.counters["pixels"] = 256.0 * 256.0;
}

void BM_DexelRayCastVolume(benchmark::State &state)
{
  bench::ensureContext();
  BenchProcessor p;
  setUp(p, ball128(), cube(0, 128), 512);
  p.frame(false);
  for (auto _ : state) {
    p.frame(false);
  }
  state.counters["records"] = double(p.readCounter());
  state.counters["pixels"] = 512.0 * 512.0;
}

// 0: one non-progressive frame; 1: progressive frames from empty lists until
// a frame adds no record; 2: one progressive frame once complete.
void BM_DexelRayCastSphereFrames(benchmark::State &state)
{
  bench::ensureContext();
  const int mode = int(state.range(0));
  BenchProcessor p;
  setUp(p, Holder(new CSGTree_implicit(cube(-12, 12), "float distanceEstimator(vec3 p){return sphere(p, 10.0);}")),
        cube(-12, 12), 256);
  p.m_AllowProgressive = mode != 0;
  p.m_ReuseLists = mode != 0;
  auto untilComplete = [&p] {
    int frames = 0;
    uint32_t before = ~0u;
    for (;;) {
      p.frame(true);
      ++frames;
      const uint32_t now = p.readCounter();
      if (now == before || frames >= 64) {
        return frames;
      }
      before = now;
    }
  };
  int frames = 1;
  if (mode == 0) {
    p.frame(false);
  } else {
    frames = untilComplete();
  }
  for (auto _ : state) {
    if (mode == 0) {
      p.frame(false);
    } else if (mode == 1) {
      // The next call starts from empty lists.
      p.m_NeedsClear = true;
      frames = untilComplete();
    } else {
      p.frame(true);
    }
  }
  state.counters["records"] = double(p.readCounter());
  state.counters["frames"] = double(frames);
  state.counters["pixels"] = 256.0 * 256.0;
}

} // namespace

BENCHMARK(BM_DexelRayCastMandelbulb)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DexelRayCastVolume)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DexelRayCastSphereFrames)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
