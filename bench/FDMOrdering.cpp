// Ordering and travel of a layer (grid 0.001 mm, nozzle 0.4 mm, w = 400
// units): nearest-first ordering of 2,000 short lines (quadratic by design:
// each choice scans every path left), 1,000 routed travels across a 20 x 20
// grid of 3 mm square pillars 6 mm apart, and the walk, travel insertion and
// routing of that layer (one island per pillar). Items: paths or travels.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "../libfdm/tests/FDMTestSettings.h"
#include "PathOrdering.h"
#include "SlicingPlan.h"
#include "ToolpathProcessor.h"

namespace {

// Holds what the three benchmarks share: scratch assets, metrics and a processor prepared by hand.
// The processor gets a raw pointer to the metrics, so the member order matters: members are
// destroyed in reverse, which removes the processor first, then the metrics, then the scratch
// folder.
struct Setup
{
  Setup()
  {
    m_Metrics = m_Assets.makeMetrics();
    m_Processor = std::make_unique<ToolpathProcessor>(m_Metrics.get(), SupportStructure::Ptr(),
                                                      SupportStructure::Ptr(), Cavity::Ptr());
    // Both limits come from the same 400 unit nozzle width, 0.4 mm on this grid, and have to be
    // changed together.
    m_Processor->m_MaxNozzleWidth = 400.0f;
    m_Processor->m_NearLimit = nearDistanceLimit(400.0f);
  }
  fdm_test::ScratchAssets m_Assets{"fdm_ordering_bench"};
  std::unique_ptr<MetricsFDM> m_Metrics;
  std::unique_ptr<ToolpathProcessor> m_Processor;
};

// One root with a group holding 400 pillar islands, each with its perimeter.
ToolpathNode::Ptr pillars()
{
  ToolpathNode::Ptr root(new ToolpathNode);
  ToolpathNode::Ptr group(new ToolpathNode);
  group->extruder = 0;
  root->children.push_back(group);
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      const int x = i * 6000, y = j * 6000;
      ToolpathNode::Ptr island(new ToolpathNode);
      island->type = PathType::e_Perimeter;
      island->extruder = 0;
      // The outline repeats its first corner to close the loop. A side of 3000 at a pitch of 6000
      // leaves 3 mm gaps for travels to pass through, and the last pillar ends at 117,000 units.
      std::vector<v2i> v = {v2i(x, y), v2i(x + 3000, y), v2i(x + 3000, y + 3000), v2i(x, y + 3000), v2i(x, y)};
      island->paths.push_back(Path::Ptr(new Path(v, PathType::e_Perimeter | PathType::e_Visible, 0, 0, true)));
      group->children.push_back(island);
    }
  }
  return root;
}

void BM_OrderPaths2000(benchmark::State &state)
{
  Setup s;
  // The fixed seed keeps the input the same from run to run, so timings can be compared.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(0, 100000);
  std::vector<Path::Ptr> source;
  for (int i = 0; i < 2000; ++i) {
    const v2i a(coord(rng), coord(rng));
    source.push_back(Path::Ptr(new Path(std::vector<v2i>{a, v2i(a[0] + 1000, a[1])}, PathType::e_Infill, 0, 0, false)));
  }
  for (auto _ : state) {
    // Each pass works on its own copy of the list, so source keeps its random order. The copy is
    // part of the measured time, and the Path objects themselves are shared between passes.
    std::vector<Path::Ptr> paths = source;
    benchmark::DoNotOptimize(s.m_Processor->orderPaths(*s.m_Metrics, true, 0, paths, CurrentPos()));
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_OrderPaths2000)->Unit(benchmark::kMillisecond);

void BM_FindTravelPath1000(benchmark::State &state)
{
  Setup s;
  TravelObstacles obstacles;
  // The obstacles are built once, outside the loop, so only the routing is timed.
  s.m_Processor->buildObstacles(pillars(), {}, obstacles);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> cell(0, 19);
  std::vector<std::pair<v2i, v2i>> moves;
  for (int k = 0; k < 1000; ++k) {
    // Adding 1500 puts both ends at pillar centres, so cell 19 gives 115,500. The two ends are
    // drawn independently, and now and then a travel starts and ends in the same pillar.
    moves.emplace_back(v2i(cell(rng) * 6000 + 1500, cell(rng) * 6000 + 1500),
                       v2i(cell(rng) * 6000 + 1500, cell(rng) * 6000 + 1500));
  }
  std::vector<v2i> route;
  for (auto _ : state) {
    for (const auto &[a, b] : moves) {
      benchmark::DoNotOptimize(s.m_Processor->findTravelPath(0, a, b, obstacles, route));
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FindTravelPath1000)->Unit(benchmark::kMillisecond);

void BM_OrderPillarLayer(benchmark::State &state)
{
  Setup s;
  size_t paths = 0, travels = 0;
  for (auto _ : state) {
    // The tree, the obstacles and the layer are made anew in each pass and their cost is included,
    // since the steps below fill the layer and the lists.
    ToolpathNode::Ptr root = pillars();
    TravelObstacles obstacles;
    s.m_Processor->buildObstacles(root, {}, obstacles);
    Layer layer(0, 0.2, 0.0, 0.0, false);
    ToolpathProcessor::ExportList exported;
    std::vector<TravelRequest> requests;
    // The order of the calls is fixed by their data: walkNode fills exported and returns the end
    // position, insertPaths takes both and fills the layer and requests, and resolveTravels then
    // routes those requests. The walk starts at the group, while the obstacles were built from the
    // root.
    const CurrentPos end = s.m_Processor->walkNode(layer, false, root->children[0], CurrentPos(), exported);
    s.m_Processor->insertPaths(UniformSlicingPlan(0.0, 0.2), layer, end, exported, false, obstacles, requests);
    // The count is taken before routing, so it is the number of travels requested, whatever
    // resolveTravels does with the list.
    travels = requests.size();
    s.m_Processor->resolveTravels(layer, obstacles, requests);
    paths = layer.getPaths().size();
  }
  state.counters["paths"] = double(paths);
  state.counters["routed"] = double(travels);
}
BENCHMARK(BM_OrderPillarLayer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
