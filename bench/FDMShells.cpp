// The toolpath tree of a layer (grid 0.001 mm, nozzle 0.4 mm, W = 400 units):
// a 20 mm square with perimeter and 2 shells over 100 layers (covers on the
// first and last 6), a 100 x 100 mm plate pierced by 400 round holes (64
// vertices each), and 50 thin ribs 1.5 W wide filled as covers with single
// paths. Time per layer. Disc offsets cost about 36 points per contour vertex
// and ring plus a union; single paths cost one segment-tree probe per half
// width of the thin part's perimeter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "../libfdm/tests/FDMTestSettings.h"
#include "ToolpathNode.h"
#include "ToolpathProcessor.h"

namespace {

struct Setup
{
  Setup()
  {
    m_Metrics = m_Assets.makeMetrics();
    m_Processor = std::make_unique<ToolpathProcessor>(m_Metrics.get(), SupportStructure::Ptr(),
                                                      SupportStructure::Ptr(), Cavity::Ptr());
    m_Processor->m_Tolerance = 1.414;
    m_Processor->m_ZMiddle = 0.1;
  }

  fdm_test::ScratchAssets m_Assets{"fdm_shells_bench"};
  std::unique_ptr<MetricsFDM> m_Metrics;
  std::unique_ptr<ToolpathProcessor> m_Processor;
};

ClipperLib::Path box(long long x0, long long y0, long long x1, long long y1)
{
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

void BM_SquareTwoShells(benchmark::State &state)
{
  Setup s;
  s.m_Processor->m_NumShellsPerBrush[0] = 2.0f;
  const SliceRegions contours = {{0, {box(0, 0, 20000, 20000)}}};
  const ClipperLib::Paths none;
  const ClipperLib::Paths below = {box(0, 0, 20000, 20000)};
  for (auto _ : state) {
    for (int layer = 0; layer < 100; ++layer) {
      const bool cover = layer < 6 || layer >= 94;
      const ToolpathProcessingState::BrushRegions covers = {{0, cover ? contours.at(0) : none}};
      ToolpathNode::Ptr root = s.m_Processor->computeToolpaths(layer, contours, covers, {}, below);
      benchmark::DoNotOptimize(root->children.size());
      ToolpathNode::releaseTree(root);
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_SquareTwoShells)->Unit(benchmark::kMillisecond);

void BM_PlateWithHoles(benchmark::State &state)
{
  Setup s;
  s.m_Processor->m_NumShellsPerBrush[0] = 2.0f;
  ClipperLib::Paths contours = {box(0, 0, 100000, 100000)};
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      ClipperLib::Path hole;
      const double cx = 2500.0 + 5000.0 * i, cy = 2500.0 + 5000.0 * j;
      for (int k = 64; k-- > 0;) {
        const double a = 2.0 * M_PI * k / 64.0;
        hole.emplace_back(std::llround(cx + 1500.0 * std::cos(a)), std::llround(cy + 1500.0 * std::sin(a)));
      }
      contours.push_back(hole);
    }
  }
  const SliceRegions slice = {{0, contours}};
  const ToolpathProcessingState::BrushRegions covers = {{0, {}}};
  for (auto _ : state) {
    ToolpathNode::Ptr root = s.m_Processor->computeToolpaths(0, slice, covers, {}, {});
    benchmark::DoNotOptimize(root->children.size());
    ToolpathNode::releaseTree(root);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlateWithHoles)->Unit(benchmark::kMillisecond);

void BM_ThinRibsSinglePaths(benchmark::State &state)
{
  Setup s;
  s.m_Metrics->enable_fit_single_path = true;
  s.m_Metrics->brushes[0].print_perimeter = false;
  s.m_Processor->m_NumShellsPerBrush[0] = 0.0f;
  ClipperLib::Paths ribs;
  for (int i = 0; i < 50; ++i) {
    ribs.push_back(box(2000LL * i, 0, 2000LL * i + 600, 20000));
  }
  const SliceRegions slice = {{0, ribs}};
  const ToolpathProcessingState::BrushRegions covers = {{0, ribs}};
  for (auto _ : state) {
    ToolpathNode::Ptr root = s.m_Processor->computeToolpaths(0, slice, covers, {}, {});
    benchmark::DoNotOptimize(root->children.size());
    ToolpathNode::releaseTree(root);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThinRibsSinglePaths)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
