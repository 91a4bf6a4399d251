// The dexel slicer on the headless context, a whole run: a 100 mm cube minus a
// 60 mm sphere at 0.1 mm pixels (1,000 a side), 500 slices of 0.2 mm, with one
// tile and with tiles of 20 and 50 mm. Counters: seconds of the tile stage
// (drawing, then resolve and edge extraction apart) and of contouring, edges
// per slice and the bytes the edge sets hold after the last tile.
#include "CSGTreeDexelSlicer.h"
#include "SlicingPlanner.h"

#include "engine.h"

#include "Cadmo/Math/Matrix4x4.h"

#include "BenchContext.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Box = Cadmo::Geometry::AAB<3, float>;

using bench::ensureContext;

CSGTree::Holder cubeMinusSphere()
{
  CSGTree::Holder sphere = makeSphere(30.0f);
  sphere->setTransform(Cadmo::Math::translationMatrix(Cadmo::Math::v3f(50, 50, 50)) * sphere->transform());
  return makeBrush(makeDifference({makeBox(100, 100, 100, false), sphere}), 0);
}

void BM_DexelSlicerRun(benchmark::State &state)
{
  ensureContext();
  const float tileMM = float(state.range(0));
  Box box;
  box.mins = Cadmo::Math::v3f(0, 0, 0);
  box.maxs = Cadmo::Math::v3f(100, 100, 100);
  const UniformSlicingPlanner planner(box, 0.2);
  const CSGTree::Holder scene = cubeMinusSphere();
  double rasterSeconds = 0.0, extractSeconds = 0.0, contourSeconds = 0.0;
  size_t edges = 0, contours = 0;
  int tiles = 0;
  for (auto _ : state) {
    CSGTreeDexelSlicer slicer;
    Slicer::Step *st = slicer.start(0.1f, planner.getPlan(), scene, box, box, false, 0, 0, false, 0, tileMM);
    CSGTreeDexelSlicer_Step *own = static_cast<CSGTreeDexelSlicer_Step *>(st);
    tiles = own->num_tiles * own->num_tiles;
    bool done = false;
    while (!done) {
      const int32_t stage = own->current;
      const auto t0 = std::chrono::steady_clock::now();
      done = slicer.step(st);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (stage == CSGTreeDexelSlicer_Step::e_Rasterize) {
        rasterSeconds += s;
      } else if (stage == CSGTreeDexelSlicer_Step::e_Extract) {
        extractSeconds += s;
        if (own->current == CSGTreeDexelSlicer_Step::e_Merge) {
          edges = 0;
          for (uint32_t k = 0; k < own->slice_edges.size(); ++k) {
            edges += own->slice_edges[k].size();
          }
        }
      } else {
        contourSeconds += s;
      }
    }
    slicer.deleteStep(st);
    contours = 0;
    for (uint32_t k = 0; k < slicer.m_Contours.size(); ++k) {
      contours += slicer.m_Contours[k].size();
    }
  }
  const double runs = double(state.iterations());
  const double slices = double(planner.getPlan()->numSlices());
  state.counters["tiles"] = tiles;
  state.counters["raster_s"] = rasterSeconds / runs;
  state.counters["extract_s"] = extractSeconds / runs;
  state.counters["tile_stage_s"] = (rasterSeconds + extractSeconds) / runs;
  state.counters["contour_s"] = contourSeconds / runs;
  state.counters["edges_per_slice"] = double(edges) / slices;
  state.counters["contours"] = double(contours);
  // A red-black tree node: three links, the colour word and the edge.
  state.counters["set_MB"] = double(edges) * double(3 * sizeof(void *) + 8 + sizeof(DexelEdge)) / (1024.0 * 1024.0);
}

} // namespace

BENCHMARK(BM_DexelSlicerRun)->Arg(0)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
