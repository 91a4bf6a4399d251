// Slice preparation of a run: slices of circle contours (1,000 points each)
// turned into the regions of the toolpath grid, then the toolpath processor
// set up; the arguments are the slice count and the points per contour.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "../libfdm/tests/ServiceTestHelpers.h"
#include "FilamentSlicerProcessor.h"

namespace {

service_test::ServiceScratch &scratch()
{
  static service_test::ServiceScratch s("fdm_slice_preparation_bench");
  return s;
}

SliceContours circles(int slices, int points)
{
  SliceContours c;
  c.mmPerInt = 0.001f;
  c.slices.allocate(uint32_t(slices));
  for (int s = 0; s < slices; ++s) {
    BrushContour contour;
    contour.brush = 0;
    for (int i = 0; i <= points; ++i) {
      const double a = 2.0 * M_PI * double(i % points) / double(points);
      contour.points.emplace_back(int(std::lround(10000.0 * std::cos(a))), int(std::lround(10000.0 * std::sin(a))));
    }
    c.slices[uint32_t(s)] = {contour};
  }
  return c;
}

void BM_PrepareSlice(benchmark::State &state)
{
  const int slices = int(state.range(0));
  const int points = int(state.range(1));
  FilamentSlicer service(&scratch().application());
  service.gen_supports = service.gen_inner_supports = service.gen_cavity = false;
  const FilamentSlicer::Box box(Cadmo::Math::v3f(-10, -10, 0), Cadmo::Math::v3f(10, 10, float(slices) * 0.2f));
  UniformSlicingPlanner planner(box, 0.2);
  const SliceContours contours = circles(slices, points);
  for (auto _ : state) {
    FilamentSlicerProcessor run(&service, planner.getPlan(), SlicingPlannerPtr(), box, box, "");
    run.prepareSlice(contours);
    benchmark::DoNotOptimize(run.m_SliceRegions.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * slices * points);
}
BENCHMARK(BM_PrepareSlice)->Args({1000, 250})->Args({1000, 1000})->Args({1000, 4000})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
