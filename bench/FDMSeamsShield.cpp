// Seams, shield and raft lines (grid 0.001 mm, nozzle 0.4 mm, w = 400
// units): placeSeams on 400 star-shaped perimeters of N vertices (linear in
// vertices), the shield of L layers of a 100 mm plate with 400 holes (a
// union and four offsets per layer, then the rings), and the raft lines of
// one 200 mm footprint at 1 mm spacing. Items: vertices, layers, segments.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "../libfdm/tests/FDMTestSettings.h"
#include "SlicingPlan.h"
#include "ToolpathProcessor.h"

namespace {

struct Setup
{
  Setup()
  {
    m_Metrics = m_Assets.makeMetrics();
    m_Metrics->shield_distance_to_part_mm = 2.0f;
    m_Metrics->shield_num_contours = 1;
    m_Metrics->shield_brim_num_contours = 3;
    m_Processor = std::make_unique<ToolpathProcessor>(m_Metrics.get(), SupportStructure::Ptr(),
                                                      SupportStructure::Ptr(), Cavity::Ptr());
    m_Processor->m_MaxNozzleWidth = 400.0f;
    m_Processor->m_Tolerance = 1.414;
  }
  fdm_test::ScratchAssets m_Assets{"fdm_seams_shield_bench"};
  std::unique_ptr<MetricsFDM> m_Metrics;
  std::unique_ptr<ToolpathProcessor> m_Processor;
};

// A closed star of n vertices (7 points) of radius about 2 mm at (cx, cy).
std::vector<v2i> star(int n, int cx, int cy)
{
  std::vector<v2i> v;
  for (int k = 0; k < n; ++k) {
    const double a = 2.0 * M_PI * k / n;
    const double r = 2000.0 + 600.0 * std::cos(7.0 * a);
    v.emplace_back(cx + int(r * std::cos(a)), cy + int(r * std::sin(a)));
  }
  v.push_back(v.front());
  return v;
}

void BM_PlaceSeams(benchmark::State &state)
{
  Setup s;
  const int n = int(state.range(0));
  ToolpathNode::Ptr root(new ToolpathNode), group(new ToolpathNode);
  group->extruder = 0;
  root->children.push_back(group);
  std::vector<v2i> above;
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      ToolpathNode::Ptr island(new ToolpathNode);
      island->paths.push_back(Path::Ptr(
          new Path(star(n, i * 6000, j * 6000), PathType::e_Perimeter | PathType::e_Visible, 0, 0, true)));
      group->children.push_back(island);
      above.emplace_back(i * 6000 + 2600, j * 6000);
    }
  }
  const ClipperLib::Paths support = {{{-5000, -5000}, {130000, -5000}, {130000, 130000}, {-5000, 130000}}};
  for (auto _ : state) {
    std::vector<v2i> zippers;
    s.m_Processor->placeSeams(5, false, v2f(0.0f, 0.0f), 1.0, root, above, support, zippers);
    benchmark::DoNotOptimize(zippers.data());
  }
  state.SetItemsProcessed(state.iterations() * 400 * int64_t(n));
}
BENCHMARK(BM_PlaceSeams)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_Shield(benchmark::State &state)
{
  Setup s;
  const int layers = int(state.range(0));
  std::unique_ptr<UniformSlicingPlan> plan = std::make_unique<UniformSlicingPlan>(0.0, 0.2);
  for (int k = 0; k < layers; ++k) {
    plan->m_Slices.emplace_back(0.2 * k, 0.2 * (k + 1));
  }
  // A 100 mm plate with 20 x 20 holes of 2 mm.
  ClipperLib::Paths plate = {{{0, 0}, {100000, 0}, {100000, 100000}, {0, 100000}}};
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      const ClipperLib::cInt x = 1500 + i * 5000, y = 1500 + j * 5000;
      plate.push_back({{x, y}, {x, y + 2000}, {x + 2000, y + 2000}, {x + 2000, y}});
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    ToolpathProcessingState st;
    st.plan = plan.get();
    st.num_slices = layers;
    for (int k = 0; k < layers; ++k) {
      ToolpathNode::Ptr root(new ToolpathNode), group(new ToolpathNode);
      group->extruder = 0;
      group->surface = plate;
      root->children.push_back(group);
      st.roots.push_back(root);
    }
    state.ResumeTiming();
    s.m_Processor->buildShield(st);
    benchmark::DoNotOptimize(st.shieldBase.data());
  }
  state.SetItemsProcessed(state.iterations() * layers);
}
BENCHMARK(BM_Shield)->Arg(50)->Arg(250)->Unit(benchmark::kMillisecond);

void BM_RaftLines(benchmark::State &state)
{
  Setup s;
  const ClipperLib::Paths footprint = {{{0, 0}, {200000, 0}, {200000, 200000}, {0, 200000}}};
  size_t segments = 0;
  for (auto _ : state) {
    std::vector<v2i> points;
    s.m_Processor->raftLines(footprint, false, 1.0f, points);
    segments = points.size() / 2;
    benchmark::DoNotOptimize(points.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(segments));
  state.counters["segments"] = double(segments);
}
BENCHMARK(BM_RaftLines)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
