// The Default Renderer on a headless context at 256 and 512 pixels, a union
// of 50 spheres under a perspective camera: a first frame (fragment lists
// drawn, evaluated, normals and shading), a still frame (an empty list pass,
// then the two full-screen passes) and computeBoxes (tight box at 128).
#include "ArrayCSGRenderer.h"

#include "engine.h"

#include "Cadmo/GLHelpers/SimpleUI.h"

#include "glimt/glimt.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;

namespace {

// The scene holder, once the context exists.
Holder withContext()
{
  static bool started = false;
  if (!started) {
    SimpleUI::init(512, 512, "bench", 0, 0, false, false, false);
    started = true;
  }
  return Holder();
}

Holder spheres()
{
  std::vector<Holder> list;
  for (int k = 0; k < 50; ++k) {
    const float a = 0.7f * float(k);
    const float d = 3.0f * float(k % 10) / 10.0f;
    Holder s = makeSphere(1.5f);
    s->setTransform(Cadmo::Math::translationMatrix(v3f(5.0f + d * std::cos(a), 5.0f + d * std::sin(a),
                                                       5.0f + 0.05f * float(k))) *
                    s->transform());
    list.push_back(s);
  }
  return makeBrush(makeUnion(list), 0);
}

m4x4f projection()
{
  const float c = 1.0f / std::tan(30.0f * 3.14159265f / 360.0f);
  const float n = 1.0f, f = 100.0f;
  return m4x4f(c, 0, 0, 0, 0, c, 0, 0, 0, 0, (f + n) / (n - f), 2.0f * f * n / (n - f), 0, 0, -1, 0);
}

m4x4f view()
{
  return Cadmo::Math::translationMatrix(v3f(-5, -5, -30));
}

struct Setup
{
  explicit Setup(int side) : renderer(nullptr, withContext())
  {
    renderer.init(side, side);
    renderer.setScene(spheres());
    renderer.prepareScene();
    glViewport(0, 0, side, side);
  }
  void frame()
  {
    std::function<void()> callback = [] {};
    renderer.renderScene(projection(), view(), 1.0f, callback);
    glFinish();
  }
  ArrayCSGRenderer renderer;
};

void BM_RendererFirstFrame(benchmark::State &state)
{
  Setup s(int(state.range(0)));
  for (auto _ : state) {
    s.renderer.processor()->m_NeedsClear = true;
    s.frame();
  }
  state.counters["records"] = double(s.renderer.processor()->numRecords());
}

void BM_RendererStillFrame(benchmark::State &state)
{
  Setup s(int(state.range(0)));
  s.frame();
  for (auto _ : state) {
    s.frame();
  }
}

void BM_RendererComputeBoxes(benchmark::State &state)
{
  Setup s(int(state.range(0)));
  SceneRenderer::Box viewBox, tightBox, sceneBox;
  for (auto _ : state) {
    s.renderer.computeBoxes(viewBox, tightBox, sceneBox);
    glFinish();
  }
}

} // namespace

BENCHMARK(BM_RendererFirstFrame)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RendererStillFrame)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RendererComputeBoxes)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
