// The editing contexts of the interactive view: the per-layer colour strip
// (texels plus keys), the write-back of the keys, the nearest support point of
// a hover, and colour map look-ups. A ViewUI without application on a headless
// context.
#include "BenchContext.h"

#include "ColorMaps.h"
#include "EnumerableSettingsInterface.h"
#include "PerLayerEditingContext.h"
#include "SupportPointsEditingContext.h"
#include "ViewUI.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

// The view shared by the benchmarks here, built on the first call. The context is made inside the
// same initialiser because it has to exist before the ViewUI does.
ViewUI &view()
{
  // Held by a pointer that is never deleted, so the view's destructor does not run among the
  // static destructors at exit.
  static ViewUI *v = [] {
    bench::ensureContext(64);
    auto *created = new ViewUI(nullptr);
    created->m_BoundingBox = View::Box(Cadmo::Math::v3f(0.0f), Cadmo::Math::v3f(10.0f));
    return created;
  }();
  return *v;
}

// A float setting with the given number of keys. The setting points at the member value, so this
// object must outlive each context that uses it, and a copy would still point into the original.
struct Setting
{
  explicit Setting(int keys) : setting(new ParameterNfo())
  {
    setting->type = KorvanInterface::EnumerableSettingsInterface::e_Float;
    setting->rawptr = &value;
    setting->num_values = 1;
    setting->name = "z_layer_height_mm";
    // Positions rise evenly from 0 and stay below 10, the top of the view's box: 100 keys give 0,
    // 0.1, up to 9.9, with values from 0.1 to 0.199.
    for (int i = 0; i < keys; ++i) {
      setting->key_values.emplace_back(10.0 * i / keys, 0.1 + 0.001 * i);
    }
  }
  float value = 0.2f;
  EditingContext::SettingPtr setting;
};

void BM_BindParameters(benchmark::State &state)
{
  Setting s(static_cast<int>(state.range(0)));
  PerLayerEditingContext context(nullptr, &view(), s.setting);
  for (auto _ : state) {
    context.bindParameters();
  }
  state.SetItemsProcessed(state.iterations() * (PerLayerEditingContext::e_TextureSize + state.range(0)));
}
BENCHMARK(BM_BindParameters)->Arg(2)->Arg(100)->Arg(10000);

void BM_WriteBack(benchmark::State &state)
{
  Setting s(10000);
  PerLayerEditingContext context(nullptr, &view(), s.setting);
  for (auto _ : state) {
    context.writeBack();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_WriteBack);

void BM_NearestSupportPoint(benchmark::State &state)
{
  EditingContext::SettingPtr setting(new ParameterNfo());
  const int count = 100000;
  for (int i = 0; i < count; ++i) {
    Cadmo::Math::Tuple<unsigned char, 28> record(static_cast<unsigned char>(0));
    // The first twelve bytes of a record are three 32-bit integers, the other sixteen stay zero.
    // Points fill rows of 317: i = 1000 gives column 49, row 3. With 0.1 mm per step the grid
    // spans about 31.6 x 31.5 mm, so the hover at (15, 15) falls inside it.
    const int32_t column = i % 317, row = i / 317, slice = 0;
    std::memcpy(record.data(), &column, 4);
    std::memcpy(record.data() + 4, &row, 4);
    std::memcpy(record.data() + 8, &slice, 4);
    setting->overhang_points.push_back(record);
  }
  // One zeroed slice, since each record above names slice 0.
  setting->overhang_slices.resize(1, Cadmo::Math::Tuple<unsigned char, 16>(static_cast<unsigned char>(0)));
  setting->overhang_xy_mm_per_int = 0.1f;
  SupportPointsEditingContext context(nullptr, &view(), setting);
  for (auto _ : state) {
    benchmark::DoNotOptimize(context.nearestPoint(Cadmo::Math::v3f(15.0f, 15.0f, 0.0f)));
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_NearestSupportPoint);

void BM_ColorMapLookup(benchmark::State &state)
{
  for (auto _ : state) {
    unsigned sum = 0;
    for (int i = 0; i < 1000000; ++i) {
      // The position runs from 0 to 0.999999, across the whole map. Summing one channel keeps the
      // look-ups from being optimised away.
      sum += colorMapLookup("viridis", static_cast<float>(i) * 1e-6f, false)[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_ColorMapLookup);

} // namespace

BENCHMARK_MAIN();
