// Thin features and support emission of the toolpath stages (grid 0.001 mm,
// nozzle 0.4 mm, W = 400 units). Thin features: stage 1 over layers of a
// 100 x 10 mm plate carrying 50 ribs 0.2 x 20 mm, about 400 probes per rib,
// each a logarithmic segment-tree query; time per run of 25 to 100 layers
// (linear in layers). Emission: 250 slices whose support structure returns a
// 1,000-vertex area and a 1,000-vertex line beside a 20 mm part (one offset
// and two differences per slice).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../libfdm/tests/FDMTestSettings.h"
#include "SlicingPlan.h"
#include "ToolpathNode.h"
#include "ToolpathProcessor.h"

namespace {

ClipperLib::Path box(long long x0, long long y0, long long x1, long long y1)
{
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

struct Setup
{
  Setup()
  {
    m_Metrics = m_Assets.makeMetrics();
    m_Metrics->process_thin_features = true;
  }
  fdm_test::ScratchAssets m_Assets{"fdm_thin_features_bench"};
  std::unique_ptr<MetricsFDM> m_Metrics;
};

// The plate with its ribs: one contour.
ClipperLib::Paths ribbedPlate()
{
  ClipperLib::Clipper clipper;
  clipper.AddPath(box(0, 0, 100000, 10000), ClipperLib::ptSubject, true);
  for (int r = 0; r < 50; ++r) {
    const long long x = 1000 + r * 2000;
    clipper.AddPath(box(x, 9000, x + 200, 30000), ClipperLib::ptClip, true);
  }
  ClipperLib::Paths out;
  clipper.Execute(ClipperLib::ctUnion, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  return out;
}

void BM_ThinRibsStage(benchmark::State &state)
{
  Setup s;
  ToolpathProcessor processor(s.m_Metrics.get(), SupportStructure::Ptr(), SupportStructure::Ptr(), Cavity::Ptr());
  const int layers = int(state.range(0));
  const SliceRegions slice = {{0, ribbedPlate()}};
  for (auto _ : state) {
    for (int layer = 0; layer < layers; ++layer) {
      SliceRegions work = slice;
      processor.thickenThinFeatures(work);
      benchmark::DoNotOptimize(work.at(0).size());
    }
  }
  state.SetItemsProcessed(state.iterations() * layers);
}
BENCHMARK(BM_ThinRibsStage)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

// Returns the same large outputs for every slice.
class LargeOutputSupports : public SupportStructure
{
public:
  LargeOutputSupports()
  {
    ClipperLib::Path area;
    ClipperLib::Path line;
    for (int k = 0; k < 1000; ++k) {
      const double a = 2.0 * M_PI * k / 1000.0;
      area.emplace_back(ClipperLib::cInt(15000 + 8000 * std::cos(a)), ClipperLib::cInt(10000 + 8000 * std::sin(a)));
      line.emplace_back(ClipperLib::cInt(-5000 + 30 * k), ClipperLib::cInt(25000 + 500 * std::sin(a * 8.0)));
    }
    m_Areas = {area};
    m_Lines = {line};
  }
  void setMetrics(const MetricsFDM *) override {}
  void setNumSlices(int) override {}
  void setOrigin(const float *) override {}
  void setCleanDistance(double) override {}
  void setSettings(const EnumerableSettings *) override {}
  void setup(const std::vector<ToolpathNode::Ptr> &, const std::vector<ClipperLib::Paths> &,
             const std::vector<OverhangPoint> &, const SlicingPlan &) override
  {
  }
  bool step() override { return true; }
  void printStatistics() override {}
  float progress() override { return 1.0f; }
  bool isInternal() const override { return false; }
  void generateSlicePaths(int, float, float, ClipperLib::Paths &areas, ClipperLib::Paths &lines,
                          const ClipperLib::Paths &, const ClipperLib::Paths &) override
  {
    areas.insert(areas.end(), m_Areas.begin(), m_Areas.end());
    lines.insert(lines.end(), m_Lines.begin(), m_Lines.end());
  }

private:
  ClipperLib::Paths m_Areas;
  ClipperLib::Paths m_Lines;
};

void BM_SupportEmission(benchmark::State &state)
{
  Setup s;
  s.m_Metrics->process_thin_features = false;
  const int n = 250;
  UniformSlicingPlan plan(0.0, 0.2);
  for (int k = 0; k < n; ++k) {
    plan.m_Slices.emplace_back(0.2 * k, 0.2 * (k + 1));
  }
  std::vector<SliceRegions> slices(size_t(n), SliceRegions{{0, {box(0, 0, 20000, 20000)}}});
  SupportStructure::Ptr supports(new LargeOutputSupports);
  ToolpathProcessor processor(s.m_Metrics.get(), supports, SupportStructure::Ptr(), Cavity::Ptr());
  const ToolpathProcessor::Box3 bounds(Cadmo::Math::v3f(-50.0f, -50.0f, -1.0f), Cadmo::Math::v3f(50.0f, 50.0f, 60.0f));
  ToolpathProcessingState *run = processor.setup(slices, bounds, bounds, plan);
  for (auto _ : state) {
    processor.emitSupports(*run, *supports);
    for (ToolpathNode::Ptr &root : run->roots) {
      benchmark::DoNotOptimize(root->children.size());
      ToolpathNode::releaseTree(root);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  processor.printTimings(run);
}
BENCHMARK(BM_SupportEmission)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
