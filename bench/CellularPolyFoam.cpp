// The foam infill: the cone cell and its neighbour ordering on the processor
// for cone angles 30/45/60 degrees and shapes 0.1/0.5/0.9, and one layer of
// the foam on the GPU (llvmpipe here; set LP_NUM_THREADS to compare thread
// counts) over 20 and 50 mm squares at 20 % and 50 %, 0.08 mm pixels:
// the whole layer (generate) and, apart, the draw with read-back and the
// tracing and clipping on the processor.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "../libfdm/tests/FDMTestSettings.h"
#include "ConeCell.h"
#include "gl/PolyFoamInfiller.h"

#include "BenchContext.h"
#include "CellularOpen.h"
#include "QuietStreams.h"

namespace {

using Cadmo::Math::v3f;

void CellularPolyFoamConeAndOrdering(benchmark::State &state)
{
  const float theta = float(state.range(0));
  const float alpha = float(state.range(1)) / 10.0f;
  size_t entries = 0, boxes = 0;
  for (auto _ : state) {
    ConeCell cell;
    std::ostringstream log;
    ConeCell::create(theta, 360, alpha, cell, log);
    std::vector<ConeCell::OrderingEntry> ordering;
    ConeCell::cellOrdering(cell, ordering, float(2.0 / cell.m_Lambda), false);
    entries = ordering.size();
    boxes = size_t(cell.m_SearchMax[0] - cell.m_SearchMin[0] + 1) *
            size_t(cell.m_SearchMax[1] - cell.m_SearchMin[1] + 1) *
            size_t(cell.m_SearchMax[2] - cell.m_SearchMin[2] + 1);
    benchmark::DoNotOptimize(ordering.data());
  }
  state.counters["boxes"] = double(boxes);
  state.counters["entries"] = double(entries);
}

const fdm_test::ScratchAssets &scratch()
{
  static const fdm_test::ScratchAssets s("cellular_polyfoam_bench");
  return s;
}

using Open = OpenCellular<PolyFoamInfiller>;
using Prepared = PreparedCellular;

Prepared prepare(float side, float percent)
{
  bench::ensureContext(16);
  Prepared p;
  p.metrics = scratch().makeMetrics();
  p.metrics->xy_mm_per_int = 0.001f;
  p.metrics->nozzle_diameter_mm[0] = 0.4f;
  p.metrics->celullar_infill_sampling_quality_multiplier = 1;
  p.metrics->brush(0).infill_percentage = percent;
  p.kind = std::make_unique<Open>();
  p.prepareSquare(side);
  return p;
}

void CellularPolyFoamLayer(benchmark::State &state)
{
  // The pass preparation logs its cell size and cone.
  QuietStreams quiet;
  Prepared p = prepare(float(state.range(0)), float(state.range(1)));
  p.timeLayers(state, 5.0f);
}

void CellularPolyFoamDraw(benchmark::State &state)
{
  // The pass preparation logs its cell size and cone.
  QuietStreams quiet;
  Prepared p = prepare(float(state.range(0)), float(state.range(1)));
  std::vector<int32_t> labels;
  for (auto _ : state) {
    p.as<Open>().layerPicture(0, p.surfaces, p.picture);
    p.as<Open>().drawPass(p.picture, 0, 0, 5.0f, 0, labels);
    benchmark::DoNotOptimize(labels.data());
  }
  state.counters["pixels"] = double(p.picture.w) * double(p.picture.h);
  p.kind->releaseContext(0);
}

void CellularPolyFoamTraceClip(benchmark::State &state)
{
  // The pass preparation logs its cell size and cone.
  QuietStreams quiet;
  Prepared p = prepare(float(state.range(0)), float(state.range(1)));
  std::vector<int32_t> labels;
  p.as<Open>().layerPicture(0, p.surfaces, p.picture);
  p.as<Open>().drawPass(p.picture, 0, 0, 5.0f, 0, labels);
  size_t lines = 0;
  for (auto _ : state) {
    ClipperLib::Paths borders, inside;
    p.as<Open>().traceBorders(p.picture, labels, borders);
    p.as<Open>().clipBorders(p.picture, borders, p.surfaces, inside);
    lines = inside.size();
  }
  state.counters["lines"] = double(lines);
  p.kind->releaseContext(0);
}

void layers(benchmark::internal::Benchmark *b)
{
  for (int side : {20, 50}) {
    for (int percent : {20, 50}) {
      b->Args({side, percent});
    }
  }
  b->ArgNames({"mm", "pct"})->Unit(benchmark::kMillisecond)->Iterations(2);
}

} // namespace

BENCHMARK(CellularPolyFoamConeAndOrdering)
    ->ArgsProduct({{30, 45, 60}, {1, 5, 9}})
    ->ArgNames({"theta", "alpha10"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CellularPolyFoamLayer)->Apply(layers);
BENCHMARK(CellularPolyFoamDraw)->Apply(layers);
BENCHMARK(CellularPolyFoamTraceClip)->Apply(layers);
BENCHMARK_MAIN();
