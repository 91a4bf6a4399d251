// Material mixing, micro-layers: 100 layers (0.2 mm) of five micro-layers
// each (five base filaments) over a grid of 2 mm islands, each a closed
// perimeter with one infill line (P coloured paths a layer, 200 by default;
// the islands overlap past 800), inside a 400-vertex circular shield of
// radius 40 mm; grid 0.001 mm, nozzle 0.4 mm. Shares blend the five micro-layers along x (threshold 0.07), so
// pieces are cut where a micro-layer's share falls to 0. Stages timed apart:
// the stacking order (120 orderings a layer), the pieces of every micro-layer
// and coloured path (items: samples walked), and the planning of every layer
// (ordering every piece of a micro-layer, then each cluster; counter
// pieces_per_micro_layer).
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "../libfdm/tests/FDMTestSettings.h"
#include "MaterialMixing/MaterialMixing.h"
#include "QuietStreams.h"
#include "SettingFieldGrid.h"

namespace {

// The count drives each loop over layers and the divisors of the counters. With layers 0.2 mm
// thick the stack ends at 20 mm, the height of the box passed to fieldTransform, so the two must
// change together.
constexpr int e_Layers = 100;
// One number serves as both the filament count and the micro-layer count, which lets each
// micro-layer of a layer hold one pure filament.
constexpr int e_Filaments = 5;
using t_Ratios = MaterialMixing::t_Ratios;

// The first corner is repeated as a fifth point, so the outline itself closes the loop.
std::vector<v2i> square(int32_t x0, int32_t y0, int32_t side)
{
  return {v2i(x0, y0), v2i(x0 + side, y0), v2i(x0 + side, y0 + side), v2i(x0, y0 + side), v2i(x0, y0)};
}

// All set-up happens in the constructor, so a benchmark builds one Print before its loop and times
// a single stage of m_Mixing. m_Contours holds the address of the member m_Slice, so the object
// has to stay where it was built.
struct Print
{
  explicit Print(int paths)
  {
    m_Metrics = m_Assets.makeMetrics();
    m_Metrics->xy_mm_per_int = 0.001f;
    m_Metrics->nozzle_diameter_mm[0] = 0.4f;
    m_Metrics->mixing_ratio_min_threshold = 0.07f;
    m_Metrics->mixing_wipe_length_mm = 1.0f;
    m_Metrics->extruder_count = 1;
    m_Metrics->m_MultiMaterial = true;
    m_Metrics->enable_z_lift = false;
    m_Metrics->retract_inwards_perimeter_end = true;
    m_Metrics->retract_perimeter_safety_distance_mm = 0.3f;

    std::vector<v2i> shield;
    // The loop runs to 400 inclusive and k % 400 brings the last angle back to 0, so the last
    // point equals the first exactly, (65000, 25000), with no rounding gap.
    for (int k = 0; k <= 400; ++k) {
      const double a = 2.0 * M_PI * double(k % 400) / 400.0;
      shield.emplace_back(int32_t(std::lround(25000.0 + 40000.0 * std::cos(a))),
                          int32_t(std::lround(25000.0 + 40000.0 * std::sin(a))));
    }
    // An island takes two of the requested paths, its perimeter and its infill line: 200 paths
    // give 100 islands, 10 a row at a pitch of 5000 units. At 3200 paths there are 1600 islands,
    // 40 a row, and the pitch of 1250 is less than the 2000 unit side. The argument must be at
    // least 2, or perRow is 0 and the division below fails.
    const int islands = paths / 2;
    const int perRow = int(std::ceil(std::sqrt(double(islands))));
    const int32_t pitch = 50000 / perRow;
    m_Slice = {{0, {{{0, 0}, {50000, 0}, {50000, 50000}, {0, 50000}}}}};
    for (int L = 0; L < e_Layers; ++L) {
      Layer::Ptr layer(new Layer(L, 0.2 * (L + 1), 0.2 * L, 0.0, false));
      layer->pushPath(Path::Ptr(new Path(shield, PathType::e_Shield, 0, -1, true)));
      for (int i = 0; i < islands; ++i) {
        const int32_t x = (i % perRow) * pitch, y = (i / perRow) * pitch;
        // The perimeter and the infill line of an island both carry its number i, while the shield
        // and the travel pass -1 in that place.
        layer->pushPath(Path::Ptr(new Path(square(x, y, 2000), PathType::e_Perimeter, 0, i, true)));
        // The line runs at mid-height and stops 400 units, one nozzle width, short of the left and
        // right sides.
        layer->pushPath(
            Path::Ptr(new Path({v2i(x + 400, y + 1000), v2i(x + 1600, y + 1000)}, PathType::e_Infill, 0, i, false)));
      }
      layer->pushPath(Path::Ptr(new Path({v2i(0, 0), v2i(100, 100)}, PathType::e_Travel, 0, -1, false)));
      m_Layers.push_back(layer);
      // This copies the list of pointers before any planning touches the layer; restore() hands it
      // back later.
      m_Paths.push_back(layer->getPaths());
      m_Contours.push_back(&m_Slice);
    }

    const Cadmo::Geometry::AAB<3, float> box(Cadmo::Math::v3f(0.0f), Cadmo::Math::v3f(50.0f, 50.0f, 20.0f));
    m_Mixing = std::make_unique<MaterialMixing>(
        e_Filaments, m_Grid, MaterialMixing::fieldTransform(box, Cadmo::Math::v2f(0.0f, 0.0f), 0.0));
    // The micro-layer count is set ahead of setup(), and the loop below needs the records that
    // setup() leaves in m_Layers. There, record.paths must follow the order of the layer's own
    // paths, since j indexes both.
    m_Mixing->m_NumMicroLayers = e_Filaments;
    m_Mixing->setup(*m_Metrics, m_Layers, m_Contours);
    // Pure filaments, in an order turning from layer to layer; shares blended
    // along x.
    for (int L = 0; L < e_Layers; ++L) {
      MaterialMixing::MixingLayer &record = m_Mixing->m_Layers[size_t(L)];
      record.num_micro_layers = e_Filaments;
      record.mixtures.assign(e_Filaments, t_Ratios(0.0f));
      for (int k = 0; k < e_Filaments; ++k) {
        // Micro-layer k of layer L is all filament (k + L) % 5: on layer 7, micro-layer 0 is
        // filament 2 and micro-layer 4 is filament 1.
        record.mixtures[size_t(k)][(k + L) % e_Filaments] = 1.0f;
      }
      const std::vector<Path::Ptr> &paths = m_Layers[size_t(L)]->getPaths();
      for (size_t j = 0; j < record.paths.size(); ++j) {
        MaterialMixing::MixingPath &p = record.paths[j];
        if (!p.uses_mixing) {
          continue;
        }
        const std::vector<v2i> &o = paths[j]->outline();
        // The ratios are rebuilt from empty, so mix_ratios ends with one entry for each sample, in
        // the same order.
        p.mix_ratios.clear();
        for (const MaterialMixing::Sample &s : p.samples) {
          // The modulo wraps the end index, so a segment that starts at the last point of the
          // outline ends at point 0.
          const v2i &a = o[size_t(s.segment) % o.size()];
          const v2i &b = o[(size_t(s.segment) + 1) % o.size()];
          // s.t interpolates along the segment, 0.001 turns units into millimetres, and each layer
          // shifts the pattern by another 0.3 mm, so the cuts do not stack at the same x.
          const double x = (a[0] + s.t * (b[0] - a[0])) * 0.001 + 0.3 * L;
          t_Ratios r(0.0f);
          for (int k = 0; k < e_Filaments; ++k) {
            // Each filament has a triangular weight centred at 5, 15, 25, 35 or 45 mm that reaches
            // 0 at a distance of 12 mm. At x = 10 the first two filaments are both 5 mm away and
            // get 0.58, while the third is 15 mm away and is clamped to 0.
            r[k] = float(std::max(0.0, 1.0 - std::fabs(std::fmod(x, 50.0) - (5.0 + 10.0 * k)) / 12.0));
          }
          MaterialMixing::normalizeRatios(m_Metrics->mixing_ratio_min_threshold, r, e_Filaments, true);
          p.mix_ratios.push_back(r);
        }
        // Only mixing paths are counted here. BM_MicroLayerPieces multiplies the sum by the number
        // of micro-layers, because each of them walks the samples again.
        m_Samples += int64_t(p.samples.size());
      }
    }
  }

  // Planning changes the layers' path lists, so without this a second pass would plan the output
  // of the first. The mixing records are left as they are.
  void restore()
  {
    for (size_t L = 0; L < m_Layers.size(); ++L) {
      m_Layers[L]->setPaths(m_Paths[L]);
    }
  }

  fdm_test::ScratchAssets m_Assets{"fdm_micro_layers_bench"};
  std::unique_ptr<MetricsFDM> m_Metrics;
  SettingFieldGrid m_Grid;
  SliceRegions m_Slice;
  std::vector<Layer::Ptr> m_Layers;
  std::vector<std::vector<Path::Ptr>> m_Paths;
  std::vector<const SliceRegions *> m_Contours;
  std::unique_ptr<MaterialMixing> m_Mixing;
  int64_t m_Samples = 0;
};

void BM_MicroLayerOrdering(benchmark::State &state)
{
  Print print(200);
  for (auto _ : state) {
    print.m_Mixing->solveOrdering();
  }
  // An iteration counts 99 layers of 120 orderings, 11,880 items; 120 is 5!, the number of ways to
  // stack five micro-layers.
  state.SetItemsProcessed(state.iterations() * (e_Layers - 1) * 120);
  state.counters["orderings_per_layer"] = 120;
}
BENCHMARK(BM_MicroLayerOrdering)->Unit(benchmark::kMillisecond);

void BM_MicroLayerPieces(benchmark::State &state)
{
  Print print(int(state.range(0)));
  MaterialMixing &mixing = *print.m_Mixing;
  int64_t pieces = 0;
  for (auto _ : state) {
    // Starting again from 0 makes the counter describe one pass, however many iterations run.
    pieces = 0;
    for (int L = 0; L < e_Layers; ++L) {
      const Layer &layer = *print.m_Layers[size_t(L)];
      const MaterialMixing::MixingLayer &record = mixing.m_Layers[size_t(L)];
      for (int b = 0; b < record.num_micro_layers; ++b) {
        // One vector gathers the pieces of all mixing paths of a micro-layer and is counted once
        // after the path loop. It is then dropped, so the layers stay unchanged and this benchmark
        // needs no restore().
        std::vector<Path::Ptr> out;
        for (size_t j = 0; j < record.paths.size(); ++j) {
          if (record.paths[j].uses_mixing) {
            mixing.microLayerPieces(*print.m_Metrics, false, layer, L, b, *layer.getPaths()[j], record.paths[j],
                                    out);
          }
        }
        pieces += int64_t(out.size());
      }
    }
    benchmark::DoNotOptimize(pieces);
  }
  state.SetItemsProcessed(state.iterations() * print.m_Samples * e_Filaments);
  state.counters["pieces_per_micro_layer"] = double(pieces) / double(e_Layers * e_Filaments);
}
BENCHMARK(BM_MicroLayerPieces)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_MicroLayerPlanning(benchmark::State &state)
{
  Print print(int(state.range(0)));
  int64_t pieces = 0;
  for (auto _ : state) {
    // Putting the paths back is set-up for the next pass, so the clock is stopped around it.
    state.PauseTiming();
    print.restore();
    state.ResumeTiming();
    {
      // The inner scope ends the silencing right after the planning, before the clock stops for
      // the count.
      QuietStreams quiet;
      print.m_Mixing->planMicroLayerPaths(*print.m_Metrics, print.m_Layers);
    }
    state.PauseTiming();
    pieces = 0;
    for (const Layer::Ptr &layer : print.m_Layers) {
      for (const Path::Ptr &path : layer->getPaths()) {
        // The planned layers can also hold paths that are not pieces, so only paths flagged with
        // ratios are counted.
        pieces += path->m_HasRatios ? 1 : 0;
      }
    }
    state.ResumeTiming();
  }
  state.counters["pieces_per_micro_layer"] = double(pieces) / double(e_Layers * e_Filaments);
  state.SetItemsProcessed(state.iterations() * pieces);
}
BENCHMARK(BM_MicroLayerPlanning)->Arg(50)->Arg(200)->Arg(800)->Arg(3200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
