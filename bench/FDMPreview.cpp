// The deposition preview on the headless context: constructing a previewer
// (which every slicing run does at the hand-over of its layers), an off-screen
// redraw of about 100,000 track instances at 256 x 256 pixels, a still frame
// that only puts the last image on the screen, and at full size the tracks of
// 1,000,000 segments: built and uploaded, then drawn whole (two instanced
// draws, whatever the number of layers).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Cadmo/GLHelpers/Screen.h"
#include "Cadmo/GLHelpers/SimpleUI.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "glimt/glimt.h"

#include "Layer.h"
#include "MetricsFDM.h"
#include "Path.h"
#include "PathsPreviewers/DepositionTrackRendering.h"
#include "PathsPreviewers/FilamentSlicerPreviewer.h"
#include "SupportStructure.h"

#include "../libfdm/tests/FDMTestSettings.h"

namespace {

using Cadmo::Math::v2i;
using Cadmo::Math::v3f;
typedef Cadmo::Math::Matrix4x4<float> m4;

struct Fixture
{
  Fixture()
  {
    SimpleUI::init(64, 64, "bench", 0, 0, false, false, false);
    metrics = assets.makeMetrics();
    box.mins = v3f(0, 0, 0);
    box.maxs = v3f(100, 100, 20);
    // 100 layers of 0.2 mm, each one open infill zigzag of 334 segments:
    // 3 instances a segment, 100,200 in all.
    for (int k = 0; k < 100; ++k) {
      Layer::Ptr layer(new Layer(k, 0.2 * (k + 1), 0.2 * k, 0.0, false));
      std::vector<v2i> outline;
      for (int i = 0; i <= 334; ++i) {
        outline.emplace_back(i * 250 + 5000, (i % 2) * 80000 + 10000);
      }
      layer->pushPath(Path::Ptr(new Path(outline, PathType::e_Infill, 0, -1, false)));
      full.push_back(layer);
    }
    single.push_back(Layer::Ptr(new Layer(0, 0.2, 0.0, 0.0, false)));
    // 1,000 layers of 0.1 mm, each one zigzag of 1,000 segments.
    for (int k = 0; k < 1000; ++k) {
      Layer::Ptr layer(new Layer(k, 0.1 * (k + 1), 0.1 * k, 0.0, false));
      std::vector<v2i> outline;
      for (int i = 0; i <= 1000; ++i) {
        outline.emplace_back(i * 80 + 10000, (i % 2) * 80000 + 10000);
      }
      layer->pushPath(Path::Ptr(new Path(outline, PathType::e_Infill, 0, -1, false)));
      million.push_back(layer);
    }
  }

  std::unique_ptr<FilamentSlicerPreviewer> make(const std::vector<Layer::Ptr> &layers)
  {
    return std::make_unique<FilamentSlicerPreviewer>(&layers, SupportStructure::Ptr(), metrics.get(), box, 0.0f);
  }

  fdm_test::ScratchAssets assets{"fdm_preview_bench"};
  std::unique_ptr<MetricsFDM> metrics;
  Cadmo::Geometry::AAB<3, float> box;
  std::vector<Layer::Ptr> full;
  std::vector<Layer::Ptr> single;
  std::vector<Layer::Ptr> million;
};

Fixture &fixture()
{
  static Fixture f;
  return f;
}

m4 perspective(float fovyDegrees, float n, float f)
{
  const float t = 1.0f / std::tan(fovyDegrees * 3.14159265f / 360.0f);
  return m4(t, 0, 0, 0, 0, t, 0, 0, 0, 0, (f + n) / (n - f), 2 * f * n / (n - f), 0, 0, -1, 0);
}

const m4 Projection = perspective(60.0f, 1.0f, 500.0f);
const m4 View = Cadmo::Math::translationMatrix(v3f(-46.0f, -50.0f, -120.0f));

void BM_Construct(benchmark::State &state)
{
  Fixture &f = fixture();
  for (auto _ : state) {
    auto preview = f.make(f.single);
    glFinish();
    benchmark::DoNotOptimize(preview.get());
  }
}
BENCHMARK(BM_Construct)->Unit(benchmark::kMillisecond);

// Draws one frame of a 256 x 256 previewer of the 100 layers into 'screen';
// with 'redraw' the off-screen passes run again.
void frames(benchmark::State &state, bool redraw)
{
  Fixture &f = fixture();
  auto preview = f.make(f.full);
  preview->resize(v2i(0, 0), v2i(256, 256));
  preview->setLayerRange(0, 99);
  Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::v4b> screen(256, 256);
  screen.bind();
  preview->render(Projection, View, false, false); // builds the tracks
  glFinish();
  for (auto _ : state) {
    if (redraw) {
      preview->setProgress(100.0f);
    }
    preview->render(Projection, View, false, false);
    glFinish();
  }
  screen.unbind();
  state.counters["instances"] =
    double(preview->tracks().sphere().numInstances + preview->tracks().cylinder().numInstances);
}

void BM_Redraw100kInstances(benchmark::State &state) { frames(state, true); }
BENCHMARK(BM_Redraw100kInstances)->Unit(benchmark::kMillisecond);

void BM_StillFrame(benchmark::State &state) { frames(state, false); }
BENCHMARK(BM_StillFrame)->Unit(benchmark::kMicrosecond);

// Builds the tracks of the 1,000,000 segments (3,000,000 instances) and
// uploads them, as the first frame does.
void BM_BuildMillionSegments(benchmark::State &state)
{
  Fixture &f = fixture();
  auto preview = f.make(f.million);
  DepositionTrackRendering &store = preview->tracks();
  for (auto _ : state) {
    store.reset();
    preview->buildSupportTracks();
    preview->buildPathTracks();
    store.bindInstanceAttributes(1, 2, 3, 4, 5, 6, 7);
    glFinish();
  }
  state.counters["instances"] = double(store.sphere().numInstances + store.cylinder().numInstances);
  state.counters["segments/s"] =
    benchmark::Counter(double(store.cylinder().numInstances), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildMillionSegments)->Unit(benchmark::kMillisecond)->Iterations(2);

// One off-screen redraw of all 1,000 layers of the 3,000,000 instances at 256 x 256.
void BM_DrawMillionSegments(benchmark::State &state)
{
  Fixture &f = fixture();
  auto preview = f.make(f.million);
  preview->resize(v2i(0, 0), v2i(256, 256));
  preview->setLayerRange(0, 999);
  Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::v4b> screen(256, 256);
  screen.bind();
  preview->render(Projection, View, false, false); // builds the tracks
  glFinish();
  for (auto _ : state) {
    preview->setProgress(100.0f);
    preview->render(Projection, View, false, false);
    glFinish();
  }
  screen.unbind();
}
BENCHMARK(BM_DrawMillionSegments)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
