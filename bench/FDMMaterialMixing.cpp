// Material mixing over 100 layers (0.2 mm) of a 50 mm square: per layer a
// closed perimeter, two closed shells and 20 % infill lines (2 mm apart,
// alternating direction), grid 0.001 mm, nozzle 0.4 mm. The painted field is
// a 64^3 gradient over the print's box. Stages timed apart: the set-up (colour
// samples every 0.4 mm: an inside test over the layer's contours, maybe a
// perimeter query, a field read) and the base mixtures with their shares
// (one least-squares solve per sample; with the optimizer a PCA and the
// envelope search, at most 32,770 subsets a layer), for 3 and 5 filaments.
// Items: colour samples.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "../libfdm/tests/FDMTestSettings.h"
#include "MaterialMixing/MaterialMixing.h"
#include "QuietStreams.h"
#include "SettingFieldGrid.h"

namespace {

constexpr int e_Layers = 100;
constexpr int32_t e_Side = 50000;

std::vector<v2i> square(int32_t inset)
{
  const int32_t a = inset, b = e_Side - inset;
  return {v2i(a, a), v2i(b, a), v2i(b, b), v2i(a, b), v2i(a, a)};
}

struct Print
{
  Print()
  {
    m_Metrics = m_Assets.makeMetrics();
    m_Metrics->xy_mm_per_int = 0.001f;
    m_Metrics->nozzle_diameter_mm[0] = 0.4f;
    m_Metrics->mixing_ratio_min_threshold = 0.07f;
    m_Grid.allocate(64, 64, 64);
    for (uint32_t z = 0; z < 64; ++z) {
      for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
          m_Grid.at(x, y, z) = Cadmo::Math::v4b(uint8_t(x * 100 / 63), uint8_t(y * 80 / 63), uint8_t(z * 40 / 63),
                                                uint8_t(x * y * 30 / (63 * 63)));
        }
      }
    }
    m_Slice = {{0, {{{0, 0}, {e_Side, 0}, {e_Side, e_Side}, {0, e_Side}}}}};
    for (int L = 0; L < e_Layers; ++L) {
      Layer::Ptr layer(new Layer(L, 0.2 * (L + 1), 0.2 * L, 0.0, false));
      layer->pushPath(Path::Ptr(new Path(square(200), PathType::e_Perimeter, 0, -1, true)));
      layer->pushPath(Path::Ptr(new Path(square(600), PathType::e_Shell, 0, -1, true)));
      layer->pushPath(Path::Ptr(new Path(square(1000), PathType::e_Shell, 0, -1, true)));
      for (int32_t c = 2000; c < e_Side - 1000; c += 2000) {
        const std::vector<v2i> line = (L % 2 == 0) ? std::vector<v2i>{v2i(1200, c), v2i(e_Side - 1200, c)}
                                                   : std::vector<v2i>{v2i(c, 1200), v2i(c, e_Side - 1200)};
        layer->pushPath(Path::Ptr(new Path(line, PathType::e_Infill, 0, -1, false)));
      }
      m_Layers.push_back(layer);
      m_Contours.push_back(&m_Slice);
    }
  }

  std::unique_ptr<MaterialMixing> solver(int n) const
  {
    const Cadmo::Geometry::AAB<3, float> box(Cadmo::Math::v3f(0.0f), Cadmo::Math::v3f(50.0f, 50.0f, 20.0f));
    auto mixing = std::make_unique<MaterialMixing>(
        n, m_Grid, MaterialMixing::fieldTransform(box, Cadmo::Math::v2f(0.0f, 0.0f), 0.0));
    mixing->m_NumMicroLayers = n;
    return mixing;
  }

  int64_t samples(const MaterialMixing &mixing) const
  {
    int64_t count = 0;
    for (const MaterialMixing::MixingLayer &layer : mixing.m_Layers) {
      for (const MaterialMixing::MixingPath &path : layer.paths) {
        count += int64_t(path.samples.size());
      }
    }
    return count;
  }

  fdm_test::ScratchAssets m_Assets{"fdm_mixing_bench"};
  std::unique_ptr<MetricsFDM> m_Metrics;
  SettingFieldGrid m_Grid;
  SliceRegions m_Slice;
  std::vector<Layer::Ptr> m_Layers;
  std::vector<const SliceRegions *> m_Contours;
};

void BM_MixingSetup(benchmark::State &state)
{
  const Print print;
  const auto mixing = print.solver(int(state.range(0)));
  for (auto _ : state) {
    mixing->setup(*print.m_Metrics, print.m_Layers, print.m_Contours);
  }
  state.SetItemsProcessed(state.iterations() * print.samples(*mixing));
}
BENCHMARK(BM_MixingSetup)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_MixingBaseMixtures(benchmark::State &state)
{
  const Print print;
  print.m_Metrics->material_mixing_enable_optimizer = state.range(1) != 0;
  const auto mixing = print.solver(int(state.range(0)));
  mixing->setup(*print.m_Metrics, print.m_Layers, print.m_Contours);
  int64_t micro = 0;
  for (auto _ : state) {
    QuietStreams quiet;
    mixing->solveBaseMixtures(*print.m_Metrics);
  }
  for (const MaterialMixing::MixingLayer &layer : mixing->m_Layers) {
    micro += layer.num_micro_layers;
  }
  state.counters["micro_layers"] = double(micro);
  state.SetItemsProcessed(state.iterations() * print.samples(*mixing));
}
BENCHMARK(BM_MixingBaseMixtures)
    ->Args({3, 0})
    ->Args({3, 1})
    ->Args({5, 0})
    ->Args({5, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
