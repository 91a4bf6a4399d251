// The cellular infill kinds per layer on the GPU (llvmpipe here), at 0.08 mm
// pixels (nozzle 0.4 mm, multiplier 1) over 20 and 50 mm squares (250^2 and
// 625^2 pixels): a shader infiller of stripes 2 mm wide (one pass) and the
// varying infiller at 0 % (a painted field of 0: d = 0.1, four density steps
// per pixel) and at 100 % (d = 1: about forty steps), three passes each.
// Rows: the whole layer (generate), the draw with read-back of all passes,
// and tracing, clipping and simplification of all passes on the processor.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../libfdm/tests/FDMTestSettings.h"
#include "gl/CustomInfiller.h"
#include "gl/VaryingInfiller.h"

#include "BenchContext.h"
#include "CellularOpen.h"

namespace {

using Cadmo::Math::v3f;

enum Kind
{
  e_Stripes = 0,
  e_Varying0 = 1,
  e_Varying100 = 2,
};

const char *const StripesShader =
  "vec4 cellular(vec3 p){ return vec4(mod(floor(p.x / 2.0), 2.0), 0.0, 0.0, 1.0); }\n";

const fdm_test::ScratchAssets &scratch()
{
  static const fdm_test::ScratchAssets s("cellular_kinds_bench");
  return s;
}

std::unique_ptr<MetricsFDM> metricsFor(Kind kind)
{
  auto m = scratch().makeMetrics();
  m->xy_mm_per_int = 0.001f;
  m->nozzle_diameter_mm[0] = 0.4f;
  m->celullar_infill_sampling_quality_multiplier = 1;
  m->brush(0).infill_percentage = kind == e_Varying100 ? 100.0f : 20.0f;
  if (kind == e_Varying0) {
    const EnumerableSettings::NfoPtr density = m->findSettingData("infill_percentage_0");
    density->field.allocate(64, 64, 64);
    density->field_box = Cadmo::Geometry::AAB<3, float>(v3f(0, 0, 0), v3f(50, 50, 10));
  }
  return m;
}

template <class T> using Open = OpenCellular<T>;
using Prepared = PreparedCellular;

Prepared prepare(Kind kind, float side)
{
  bench::ensureContext(16);
  static bool written = false;
  if (!written) {
    scratch().addShaderInfiller("stripes", StripesShader);
    written = true;
  }
  Prepared p;
  p.metrics = metricsFor(kind);
  if (kind == e_Stripes) {
    p.kind = std::make_unique<Open<CustomInfiller>>(scratch().assetFolder() + "/korvan-infillers/stripes");
  } else {
    p.kind = std::make_unique<Open<VaryingInfiller>>();
  }
  p.prepareSquare(side);
  return p;
}

// Draw and read back every pass of the layer.
template <class T> void drawAll(Prepared &p, std::vector<std::vector<int32_t>> &labels)
{
  auto &open = p.as<Open<T>>();
  open.layerPicture(0, p.surfaces, p.picture);
  labels.resize(size_t(open.numPasses()));
  for (int pass = 0; pass < open.numPasses(); ++pass) {
    open.drawPass(p.picture, pass, 0, 1.0f, 0, labels[size_t(pass)]);
  }
}

template <class T> size_t traceClipAll(Prepared &p, const std::vector<std::vector<int32_t>> &labels)
{
  auto &open = p.as<Open<T>>();
  size_t lines = 0;
  for (const std::vector<int32_t> &pass : labels) {
    ClipperLib::Paths borders, inside;
    open.traceBorders(p.picture, pass, borders);
    open.clipBorders(p.picture, borders, p.surfaces, inside);
    lines += inside.size();
  }
  return lines;
}

void CellularKindLayer(benchmark::State &state)
{
  const Kind kind = Kind(state.range(0));
  Prepared p = prepare(kind, float(state.range(1)));
  p.timeLayers(state, 1.0f);
}

template <class T> void drawBench(benchmark::State &state, Prepared &p)
{
  std::vector<std::vector<int32_t>> labels;
  for (auto _ : state) {
    drawAll<T>(p, labels);
    benchmark::DoNotOptimize(labels.data());
  }
  state.counters["pixels"] = double(p.picture.w) * double(p.picture.h) * double(labels.size());
}

void CellularKindDrawAndReadBack(benchmark::State &state)
{
  const Kind kind = Kind(state.range(0));
  Prepared p = prepare(kind, float(state.range(1)));
  if (kind == e_Stripes) {
    drawBench<CustomInfiller>(state, p);
  } else {
    drawBench<VaryingInfiller>(state, p);
  }
  p.kind->releaseContext(0);
}

template <class T> void traceBench(benchmark::State &state, Prepared &p)
{
  std::vector<std::vector<int32_t>> labels;
  drawAll<T>(p, labels);
  size_t lines = 0;
  for (auto _ : state) {
    lines = traceClipAll<T>(p, labels);
  }
  state.counters["lines"] = double(lines);
}

void CellularKindTraceClipSimplify(benchmark::State &state)
{
  const Kind kind = Kind(state.range(0));
  Prepared p = prepare(kind, float(state.range(1)));
  if (kind == e_Stripes) {
    traceBench<CustomInfiller>(state, p);
  } else {
    traceBench<VaryingInfiller>(state, p);
  }
  p.kind->releaseContext(0);
}

// Arguments: kind (0 stripes, 1 varying 0 %, 2 varying 100 %), side (mm).
void kinds(benchmark::internal::Benchmark *b)
{
  for (int kind : {0, 1, 2}) {
    for (int side : {20, 50}) {
      b->Args({kind, side});
    }
  }
  b->ArgNames({"kind", "mm"})->Unit(benchmark::kMillisecond)->Iterations(2);
}

} // namespace

BENCHMARK(CellularKindLayer)->Apply(kinds);
BENCHMARK(CellularKindDrawAndReadBack)->Apply(kinds);
BENCHMARK(CellularKindTraceClipSimplify)->Apply(kinds);

BENCHMARK_MAIN();
