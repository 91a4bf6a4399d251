// The cellular infill's layer generation on the GPU (llvmpipe here): one
// layer's generate over 20, 100 and 200 mm squares at 0.08 mm pixels (nozzle
// 0.4 mm, multiplier 1), with cells of 2 mm, and its phases apart: draw and
// read-back, border tracing (CellularMap), clipping and simplification. The
// program is built once, before the timed loop.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../libfdm/tests/FDMTestSettings.h"
#include "gl/CellularInfiller.h"

#include "BenchContext.h"

namespace {

using Cadmo::Math::v3f;

// Square cells of 2 mm, each of its own colour.
const char *const CellsCode = "vec4 cellular(vec3 w) {\n"
                              "  vec2 c = floor(w.xy / 2.0);\n"
                              "  return vec4(mod(c.x, 251.0) / 255.0, mod(c.y, 251.0) / 255.0, 0.5, 1.0);\n"
                              "}\n";

// The scratch assets are declared before the metrics because the lambda builds the metrics from
// them. Function statics are destroyed in reverse order, so the metrics go first at exit. The
// benchmarks share this one object, so a change made through the reference would carry over into
// later ones.
MetricsFDM &metrics()
{
  static const fdm_test::ScratchAssets scratch("cellular_bench");
  static const std::unique_ptr<MetricsFDM> m = [] {
    auto made = scratch.makeMetrics();
    made->xy_mm_per_int = 0.001f;
    made->nozzle_diameter_mm[0] = 0.4f;
    made->celullar_infill_sampling_quality_multiplier = 1;
    made->brush(0).infill_percentage = 20.0f;
    return made;
  }();
  return *m;
}

// The using declarations make the layer phases public, so each benchmark can time one of them
// without the rest of generate. The pattern needs a single pass and depends on the position alone,
// so the pre-pass hook has nothing to set.
class BenchKind : public CellularInfiller
{
public:
  void setupContext_preCompile(CellularInfillerContext &context, int) override
  {
    // The shader turns the cell index into a colour: the point (5, 3) mm lies in cell (2, 1) and
    // gets red 2/255 and green 1/255, so adjacent cells differ. Colours repeat only after 251
    // cells, or 502 mm, more than the widest square here.
    context.m_Program.m_CustomSource = CellsCode;
  }
  int numPasses() override { return 1; }
  void setupContext_prePass(CellularInfillerContext &, int, int, float, int) override {}

  using CellularInfiller::clipBorders;
  using CellularInfiller::drawPass;
  using CellularInfiller::layerPicture;
  using CellularInfiller::traceBorders;
};

// Returns an infiller ready for slice 0. The OpenGL context has to exist before the infiller is
// prepared, and metrics, slice count and box are handed over before prepareInfill. Callers end
// with releaseContext(0), the same index as prepared here.
std::unique_ptr<BenchKind> preparedKind(float side)
{
  bench::ensureContext(16);
  auto kind = std::make_unique<BenchKind>();
  kind->setMetrics(&metrics());
  kind->setNumSlices(1);
  const v3f corner(0, 0, 0), size(side, side, 10);
  kind->setParameters(corner, size, corner, size, corner, size);
  kind->prepareInfill(0);
  return kind;
}

// A square of 'side' mm with a round hole of a quarter of its side.
ClipperLib::Paths surfaceOf(float side)
{
  // Clipper works in integers, here 0.001 mm each to match xy_mm_per_int in metrics(): 20 mm
  // becomes 20,000 units. Changing one of the two scales alone would change the real size of the
  // square.
  const ClipperLib::cInt s = ClipperLib::cInt(side * 1000.0f);
  ClipperLib::Paths paths = {{ClipperLib::IntPoint(0, 0), ClipperLib::IntPoint(s, 0), ClipperLib::IntPoint(s, s),
                              ClipperLib::IntPoint(0, s)}};
  ClipperLib::Path hole;
  // The circle is a 64-sided polygon around the middle of the square with radius s / 8, hence a
  // diameter of a quarter side. For 20 mm that is a radius of 2,500 units around (10,000, 10,000).
  // The casts drop the fractions.
  for (int k = 0; k < 64; ++k) {
    const double a = 2.0 * M_PI * k / 64.0;
    hole.emplace_back(ClipperLib::cInt(s / 2 + s / 8 * std::cos(a)), ClipperLib::cInt(s / 2 + s / 8 * std::sin(a)));
  }
  paths.push_back(hole);
  return paths;
}

void CellularGenerate(benchmark::State &state)
{
  const float side = float(state.range(0));
  auto kind = preparedKind(side);
  const ClipperLib::Paths surfaces = surfaceOf(side);
  size_t lines = 0;
  for (auto _ : state) {
    // Fresh groups in each iteration keep the lines of earlier layers out of the count; creating
    // and freeing them is part of the measured time.
    Infiller::OutlineGroups groups;
    kind->generate(0, 1.0f, 0.2, 0, surfaces, groups);
    lines = groups.empty() ? 0 : groups[0].size();
    benchmark::DoNotOptimize(groups);
  }
  state.counters["lines"] = double(lines);
  kind->releaseContext(0);
}

// The picture is laid out once before the loop, so the time covers drawPass alone. The labels
// vector lives outside the loop and is handed to every draw again.
void CellularDrawAndReadBack(benchmark::State &state)
{
  const float side = float(state.range(0));
  auto kind = preparedKind(side);
  CellularInfiller::Picture picture;
  kind->layerPicture(0, surfaceOf(side), picture);
  std::vector<int32_t> labels;
  for (auto _ : state) {
    kind->drawPass(picture, 0, 0, 1.0f, 0, labels);
    benchmark::DoNotOptimize(labels.data());
  }
  state.counters["pixels"] = double(picture.w) * double(picture.h);
  kind->releaseContext(0);
}

// One untimed draw supplies the labels, and each iteration traces that same input into an empty
// path list. The counter is thus the number of chains of a single trace, not a sum.
void CellularTraceBorders(benchmark::State &state)
{
  const float side = float(state.range(0));
  auto kind = preparedKind(side);
  CellularInfiller::Picture picture;
  kind->layerPicture(0, surfaceOf(side), picture);
  std::vector<int32_t> labels;
  kind->drawPass(picture, 0, 0, 1.0f, 0, labels);
  size_t chains = 0;
  for (auto _ : state) {
    ClipperLib::Paths borders;
    kind->traceBorders(picture, labels, borders);
    chains = borders.size();
    benchmark::DoNotOptimize(borders);
  }
  state.counters["chains"] = double(chains);
  kind->releaseContext(0);
}

// Runs the phases in their order of dependence: picture, labels, borders, then the timed clipping.
// The picture and the clipping get the same surfaces, and the borders are traced only once, so
// each iteration does identical work.
void CellularClipAndSimplify(benchmark::State &state)
{
  const float side = float(state.range(0));
  auto kind = preparedKind(side);
  const ClipperLib::Paths surfaces = surfaceOf(side);
  CellularInfiller::Picture picture;
  kind->layerPicture(0, surfaces, picture);
  std::vector<int32_t> labels;
  kind->drawPass(picture, 0, 0, 1.0f, 0, labels);
  ClipperLib::Paths borders;
  kind->traceBorders(picture, labels, borders);
  size_t lines = 0;
  for (auto _ : state) {
    ClipperLib::Paths inside;
    kind->clipBorders(picture, borders, surfaces, inside);
    lines = inside.size();
    benchmark::DoNotOptimize(inside);
  }
  state.counters["lines"] = double(lines);
  kind->releaseContext(0);
}

} // namespace

// The argument is the side in mm. The area, and with it the number of pixels, grows 25 times from
// 20 to 100 mm and 4 times more from 100 to 200 mm.
BENCHMARK(CellularGenerate)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(CellularDrawAndReadBack)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(CellularTraceBorders)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(CellularClipAndSimplify)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
