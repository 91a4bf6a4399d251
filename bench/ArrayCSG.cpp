// The array processor on a headless context: the evaluation pass of the CSG
// expression over lists of 256 x 256 pixels (lists drawn once), and process
// (the tight box at 128 x 128: lists drawn, box pass, reduction, read-back),
// for a union of 100 spheres (one CSG id) and a difference chain of 64
// spheres (64 CSG ids). Counters: the CSG ids, the records of the lists, the
// reduction passes and whether the programs were rebuilt inside the loop.
#include "ArrayCSGProcessor.h"

#include "engine.h"

#include "BenchContext.h"

#include "glimt/glimt.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;

namespace {

class BenchProcessor : public ArrayCSGProcessor
{
public:
  using ArrayCSGProcessor::evaluate;
};

Holder sphereAt(const v3f &c, float r)
{
  Holder s = makeSphere(r);
  s->setTransform(Cadmo::Math::translationMatrix(c) * s->transform());
  return s;
}

// 0: union of 100 spheres on a spiral; 1: the first of 64 spheres minus the
// 63 others, one at a time.
Holder scene(int kind)
{
  std::vector<Holder> spheres;
  const int n = kind == 0 ? 100 : 64;
  for (int k = 0; k < n; ++k) {
    const float a = 0.7f * float(k);
    const float r = kind == 0 ? 2.0f : (k == 0 ? 4.5f : 0.8f);
    const float d = kind == 0 ? 2.5f : 3.5f * float(k % 8) / 8.0f;
    spheres.push_back(sphereAt(v3f(5.0f + d * std::cos(a), 5.0f + d * std::sin(a), 5.0f + 0.04f * float(k)), r));
  }
  if (kind == 0) {
    return makeBrush(makeUnion(spheres), 0);
  }
  // ((s0 - s1) - s2) - ...: every sphere a CSG id of its own.
  Holder chain = spheres[0];
  for (int k = 1; k < n; ++k) {
    chain = makeOp(1, chain, spheres[size_t(k)]);
  }
  return makeBrush(chain, 0);
}

// The tight-box view of [0,10]^3: near 1, far -11.
Frustum boxView()
{
  Frustum f;
  f.setProjection(m4x4f(0.2f, 0, 0, -1, 0, 0.2f, 0, -1, 0, 0, 1.0f / 6.0f, -10.0f / 12.0f, 0, 0, 0, 1));
  f.updateProjectionKind();
  return f;
}

void BM_ArrayCSGEvaluation(benchmark::State &state)
{
  bench::ensureContext(16);
  BenchProcessor p;
  const int res[2] = {256, 256};
  p.init(res, 0);
  p.setScene(scene(int(state.range(0))));
  p.prepare();
  p.setViewMatrices(boxView());
  const bool ok = p.renderView(false);
  const unsigned program = p.m_RenderOpaque->shader().glId();
  for (auto _ : state) {
    p.prepare();
    p.evaluate();
    glFinish();
  }
  state.counters["ok"] = ok ? 1 : 0;
  state.counters["csg_ids"] = double(p.context().m_NumCSGIds);
  state.counters["records"] = double(p.readCounter());
  state.counters["rebuilt"] = p.m_RenderOpaque->shader().glId() != program ? 1 : 0;
}

void BM_ArrayCSGProcess(benchmark::State &state)
{
  bench::ensureContext(16);
  BenchProcessor p;
  const int res[2] = {16, 16};
  p.init(res, 0);
  p.setScene(scene(int(state.range(0))));
  p.prepare();
  Cadmo::Geometry::AAB<3, float> box;
  for (auto _ : state) {
    box = p.process(128);
    glFinish();
  }
  state.counters["csg_ids"] = double(p.context().m_NumCSGIds);
  state.counters["passes"] = p.lastReduction().passes;
  state.counters["width"] = double(box.maxs[0] - box.mins[0]);
}

} // namespace

BENCHMARK(BM_ArrayCSGEvaluation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArrayCSGProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
