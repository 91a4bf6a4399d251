// Medial-axis cut lines of gear-shaped islands (w = 200 um, step 1.2 mm) with
// perimeters of about 400 mm and 4,000 mm, i.e. about 330 and 3,300 boundary
// samples: time per call, with the refinement rounds (each re-triangulates
// every sample), the samples after refinement and the inside nodes. Burning
// and tracing are linear in the nodes; smoothing visits, per node, the nodes
// within 4.5 mm.
//
// The network of thin walls over the same medial axis (line 0.4 mm, boundary
// sampled every 0.2 mm): honeycombs of 0.5 mm walls and 3 mm cells, 25 x 25
// and 100 x 100 mm, the whole region thin (about 2,200 and 35,000 boundary
// samples): time per layer, with the samples, medial-axis nodes, strokes and
// their points.
#include <benchmark/benchmark.h>

#include <cmath>

#include "PathTools.h"
#include "ThinWallNetwork.h"
#include "cavities/CavityVGraphMaker.h"
#include "cavities/MedialCutLines.h"

namespace {

// A gear of n square teeth of height h on a circle of radius r (micrometres):
// perimeter about 2 pi r + 2 n h.
ClipperLib::Paths gear(int n, double r, double h)
{
  ClipperLib::Path p;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < n; ++i) {
    const double a0 = 2.0 * pi * i / n, a1 = 2.0 * pi * (i + 0.5) / n;
    for (const auto &[a, rr] : {std::pair{a0, r}, std::pair{a0, r + h}, std::pair{a1, r + h}, std::pair{a1, r}}) {
      p.emplace_back(ClipperLib::cInt(std::llround(rr * std::cos(a))), ClipperLib::cInt(std::llround(rr * std::sin(a))));
    }
  }
  return {p};
}

void BM_MedialCutLines(benchmark::State &state)
{
  const double scale = double(state.range(0)); // 1: 400 mm, 10: 4,000 mm
  const ClipperLib::Paths island = gear(int(30 * scale), 40000.0 * scale, 2500.0);
  ClipperLib::Paths out;
  MedialCutStats stats;
  for (auto _ : state) {
    computeMedialCutLines(island, 1200.0f, 1000.0, 0.0, out, &stats);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["rounds"] = stats.rounds;
  state.counters["samples"] = stats.samples;
  state.counters["nodes"] = stats.nodes;
  state.counters["lines"] = double(out.size());
}
BENCHMARK(BM_MedialCutLines)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// Hexagonal cells of side 'side' with walls 'wall' thick filling a square of
// 'size' (micrometres): the cells grown by half a wall, less their holes.
ClipperLib::Paths honeycomb(double size, double side, double wall)
{
  const double pi = 3.14159265358979323846;
  const double dx = 1.5 * side, dy = std::sqrt(3.0) * side;
  ClipperLib::Paths cells, holes;
  for (int i = 0; i * dx + 2.0 * side <= size; ++i) {
    for (int j = 0; j * dy + dy + (i % 2 != 0 ? dy / 2.0 : 0.0) <= size; ++j) {
      const double cx = side + i * dx, cy = dy / 2.0 + j * dy + (i % 2 != 0 ? dy / 2.0 : 0.0);
      ClipperLib::Path cell, hole;
      const double inner = side - wall / std::sqrt(3.0);
      for (int k = 0; k < 6; ++k) {
        const double a = pi / 3.0 * k;
        cell.emplace_back(ClipperLib::cInt(std::llround(cx + side * std::cos(a))),
                          ClipperLib::cInt(std::llround(cy + side * std::sin(a))));
        hole.emplace_back(ClipperLib::cInt(std::llround(cx + inner * std::cos(a))),
                          ClipperLib::cInt(std::llround(cy + inner * std::sin(a))));
      }
      cells.push_back(cell);
      holes.push_back(hole);
    }
  }
  ClipperLib::Paths patch, grown, region;
  PathTools::unionContours(cells, {}, patch);
  PathTools::offsetContours(patch, float(wall / 2.0), grown, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  PathTools::differenceContours(grown, holes, region, ClipperLib::pftPositive);
  return region;
}

void BM_ThinWallNetwork(benchmark::State &state)
{
  const ClipperLib::Paths region = honeycomb(double(state.range(0)) * 1000.0, 3000.0, 500.0);
  ThinWallNetwork::Settings settings;
  settings.lineWidth = 400.0;
  settings.narrowest = 355.0;
  settings.step = 200.0;
  settings.tolerance = 5.0;
  std::vector<ThinWallNetwork::Stroke> strokes;
  std::vector<ThinWallNetwork::LeftOut> leftOut;
  for (auto _ : state) {
    ThinWallNetwork::build(region, {}, 240.0, settings, strokes, leftOut);
    benchmark::DoNotOptimize(strokes.data());
  }
  size_t points = 0;
  for (const ThinWallNetwork::Stroke &s : strokes) {
    points += s.points.size();
  }
  CavityVGraphMaker::Samples samples;
  CavityVGraphMaker::sampleBoundary(region, 200.0f, samples);
  const size_t sampled = samples.points.size();
  CavityVGraphMaker::Graph graph;
  CavityVGraphMaker::BuildStats built;
  CavityVGraphMaker::buildInsideGraph(samples, graph, &built);
  state.counters["rounds"] = built.rounds;
  state.counters["samples"] = double(sampled);
  state.counters["nodes"] = double(graph.positions.size());
  state.counters["strokes"] = double(strokes.size());
  state.counters["points"] = double(points);
}
BENCHMARK(BM_ThinWallNetwork)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
