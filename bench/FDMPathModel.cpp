// The FDM path model: subdividing a long closed path with every built-in
// per-vertex array, reversing a layer's worth of paths, and copying a large
// plugin path into a layer (linear in vertices).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Layer.h"
#include "Path.h"
#include "PluginPath.h"

namespace {

// A closed polygon of n corners on a circle of radius 10^6 units, with flow,
// z offsets and three slopes.
Path circle(int n)
{
  std::vector<v2i> outline;
  // One more than n, for the closing vertex added after the loop.
  outline.reserve(n + 1);
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * i / n;
    outline.emplace_back(int(std::lround(1e6 * std::cos(a))), int(std::lround(1e6 * std::sin(a))));
  }
  outline.push_back(outline.front());
  Path p(outline, PathType::e_Perimeter, 0, -1, true);
  // The count is taken after the closing vertex is in, so each per-vertex array has n + 1 entries,
  // one for each outline point.
  const size_t count = outline.size();
  p.flow().assign(count, 1.0f);
  // The list holds pointers to the path's own arrays, so the writes below land in p. The values
  // cycle from 0 to 0.096, which gives neighbouring vertices different values to interpolate
  // between.
  for (auto *array : {&p.zOffset(), &p.slopeA(), &p.slopeB(), &p.slopeC()}) {
    array->resize(count);
    for (size_t i = 0; i < count; ++i) {
      (*array)[i] = 0.001 * double(i % 97);
    }
  }
  return p;
}

// Averages over the size - 1 edges between successive points; the closing edge is included because
// the outline repeats its first point. The path needs at least two points, or the division has no
// valid divisor.
double meanEdge(const Path &p)
{
  double total = 0.0;
  for (size_t i = 0; i + 1 < p.outline().size(); ++i) {
    total += std::hypot(double(p.outline()[i + 1][0] - p.outline()[i][0]),
                        double(p.outline()[i + 1][1] - p.outline()[i][1]));
  }
  return total / double(p.outline().size() - 1);
}

void BM_SubdivideClosedPath(benchmark::State &state)
{
  const Path source = circle(100000);
  // With 100,000 corners on a radius of 10^6 an edge is about 63 units long, so the step is about
  // 6.3 and an edge is cut into roughly ten parts.
  const double step = meanEdge(source) / 10.0;
  size_t vertices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // subdivide() changes the path in place, so each pass needs a fresh copy, made while the clock
    // is stopped.
    Path p(source);
    state.ResumeTiming();
    p.subdivide(step);
    vertices = p.outline().size();
    benchmark::DoNotOptimize(p.outline().data());
  }
  state.counters["vertices_out"] = double(vertices);
  // Items are the vertices after subdivision, not those of the source.
  state.SetItemsProcessed(state.iterations() * int64_t(vertices));
}
BENCHMARK(BM_SubdivideClosedPath)->Unit(benchmark::kMillisecond);

void BM_ReversePaths(benchmark::State &state)
{
  std::vector<Path::Ptr> paths;
  // 99 corners plus the closing vertex make 100 vertices a path, the 100 used in the item count
  // below.
  const Path one = circle(99);
  for (int i = 0; i < 10000; ++i) {
    paths.push_back(Path::Ptr(new Path(one)));
  }
  for (auto _ : state) {
    // The paths are reversed in place and not restored: the next pass turns them back, which is
    // the same amount of work.
    reversePaths(paths);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 10000 * 100);
}
BENCHMARK(BM_ReversePaths)->Unit(benchmark::kMillisecond);

// A plugin's open path of n vertices with two custom per-vertex attributes.
KorvanInterface::Path pluginPath(int n)
{
  KorvanInterface::Path p;
  std::vector<KorvanInterface::IPath::t_Vertex> vertices;
  vertices.reserve(n);
  for (int i = 0; i < n; ++i) {
    vertices.emplace_back(i, (i * 7) % 1000, 0);
  }
  // The vertices go in first because the attribute values below are set by vertex index.
  p.setVertices(vertices, false);
  // The returned index identifies the attribute in the calls that set its values.
  const int a = p.addPerVertexAttribute("width");
  const int b = p.addPerVertexAttribute("temperature");
  for (int i = 0; i < n; ++i) {
    p.setPerVertexAttributeValue(a, i, 0.4 + 0.001 * (i % 10));
    p.setPerVertexAttributeValue(b, i, 200.0 + (i % 20));
  }
  return p;
}

void BM_LayerAddPluginPath(benchmark::State &state)
{
  const int n = int(state.range(0));
  const KorvanInterface::Path source = pluginPath(n);
  for (auto _ : state) {
    state.PauseTiming();
    Layer layer(0, 0.2, 0.0, 0.0, false);
    // The layer gets its own copy of the plugin path in each pass, made outside the timing, and
    // source stays intact for the next.
    KorvanInterface::ILayer::t_PathPtr given(new KorvanInterface::Path(source));
    state.ResumeTiming();
    layer.addPath(given);
    benchmark::DoNotOptimize(layer.getPaths().data());
    state.PauseTiming();
    // Both the plugin path and the layer's path are released while the clock is stopped, so
    // freeing up to a million vertices does not count as copying.
    given = KorvanInterface::ILayer::t_PathPtr();
    layer.getPaths().clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n));
  state.SetComplexityN(n);
}
// The sizes are 10,000, 100,000 and 1,000,000 vertices, and the timings are fitted to a linear
// cost.
BENCHMARK(BM_LayerAddPluginPath)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
