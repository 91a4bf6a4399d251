// Infill path planning and the bridge and ironing fills (grid 0.001 mm, nozzle
// 0.4 mm). Tours and planned paths over a square grid of segments in a 100 mm
// region (about 10,000 and 100,000 segments: ordered maps, n log n); bridge
// lines and zigzag and ring ironing over a 100 mm square (linear in lines plus
// one clipping).
#include <benchmark/benchmark.h>

#include <memory>

#include "../libfdm/tests/FDMTestSettings.h"
#include "CellularInfillPathPlanner.h"
#include "PathType.h"
#include "ToolpathNode.h"
#include "ToolpathProcessor.h"

namespace {

// The processor is given a raw pointer to the metrics, so m_Metrics has to stay declared before
// m_Processor: members are destroyed in reverse order, and the processor goes first.
struct Setup
{
  Setup()
  {
    m_Metrics = m_Assets.makeMetrics();
    // One grid unit is a micrometre, so the 100000 used for coordinates below means 100 mm.
    m_Metrics->xy_mm_per_int = 0.001f;
    m_Metrics->gen_bridges = true;
    m_Processor = std::make_unique<ToolpathProcessor>(m_Metrics.get(), SupportStructure::Ptr(),
                                                      SupportStructure::Ptr(), Cavity::Ptr());
    m_Processor->m_Tolerance = 1.414;
    m_Processor->m_ZMiddle = 0.1;
  }

  fdm_test::ScratchAssets m_Assets{"fdm_infill_fills_bench"};
  std::unique_ptr<MetricsFDM> m_Metrics;
  std::unique_ptr<ToolpathProcessor> m_Processor;
};

// Counter-clockwise when x0 < x1 and y0 < y1. The first point is not repeated, as Clipper treats a
// polygon as closed.
ClipperLib::Path box(long long x0, long long y0, long long x1, long long y1)
{
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// The segments between neighbours of an n x n grid over 100 mm.
ClipperLib::Paths grid(int n)
{
  ClipperLib::Paths paths;
  // Integer division, so the grid may end just short of 100 mm: n = 71 gives a step of 1428 and a
  // side of 99,960. n must be at least 2.
  const long long step = 100000 / (n - 1);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j + 1 < n; ++j) {
      // One vertical and one horizontal segment per pass, 2n(n - 1) in all: 9,940 for n = 71 and
      // 99,904 for n = 224. Neighbours share exactly equal integer end points.
      paths.push_back({{i * step, j * step}, {i * step, (j + 1) * step}});
      paths.push_back({{j * step, i * step}, {(j + 1) * step, i * step}});
    }
  }
  return paths;
}

void BM_BuildTours(benchmark::State &state)
{
  const ClipperLib::Paths paths = grid(int(state.range(0)));
  for (auto _ : state) {
    CellularInfillPathPlanner::Tours tours;
    CellularInfillPathPlanner::buildTours(paths, tours);
    benchmark::DoNotOptimize(tours.size());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(paths.size()));
}
BENCHMARK(BM_BuildTours)->Arg(71)->Arg(224)->Unit(benchmark::kMillisecond);

// The tours are built once, outside the loop, so only the planning is timed. Each iteration gets a
// new node, so paths do not pile up from one to the next.
void BM_PlanPaths(benchmark::State &state)
{
  Setup s;
  const ClipperLib::Paths paths = grid(int(state.range(0)));
  CellularInfillPathPlanner::Tours tours;
  CellularInfillPathPlanner::buildTours(paths, tours);
  for (auto _ : state) {
    ToolpathNode::Ptr node(new ToolpathNode);
    CellularInfillPathPlanner::planPaths(tours, *s.m_Metrics, 3, 0.2, node, 0, ClipperLib::Paths());
    benchmark::DoNotOptimize(node->paths.size());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(paths.size()));
}
BENCHMARK(BM_PlanPaths)->Arg(71)->Arg(224)->Unit(benchmark::kMillisecond);

ToolpathNode::Ptr squareNode(uint32_t type)
{
  ToolpathNode::Ptr node(new ToolpathNode);
  node->type = type;
  node->brush = 0;
  node->extruder = 0;
  node->surface = {box(0, 0, 100000, 100000)};
  return node;
}

void BM_FillBridge(benchmark::State &state)
{
  Setup s;
  // Reaches 5 mm past the square on each side, so the whole bridge surface lies within it.
  const ClipperLib::Paths below = {box(-5000, -5000, 105000, 105000)};
  for (auto _ : state) {
    // The fill leaves its paths in the node, so a new one is made per iteration; its small cost is
    // part of the time.
    const ToolpathNode::Ptr node = squareNode(PathType::e_Bridge);
    benchmark::DoNotOptimize(s.m_Processor->fillBridge(3, below, node, 0, 0.3f));
    state.counters["paths"] = double(node->paths.size());
  }
}
BENCHMARK(BM_FillBridge)->Unit(benchmark::kMillisecond);

void BM_FillIroning(benchmark::State &state)
{
  Setup s;
  s.m_Metrics->brushes[0].ironing_type = int32_t(state.range(0));
  // At 0.1 mm spacing, parallel lines across the 100 mm square number about 1,000.
  s.m_Metrics->brushes[0].ironing_line_spacing_mm = 0.1f;
  size_t paths = 0;
  for (auto _ : state) {
    const ToolpathNode::Ptr node = squareNode(PathType::e_Ironing | PathType::e_NoRetract);
    s.m_Processor->fillIroning(4, node, 0, node->surface);
    paths = node->paths.size();
  }
  state.counters["paths"] = double(paths);
}
// 0 zigzag, 1 rings.
BENCHMARK(BM_FillIroning)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
