// Per-layer and field lookups of settings, as the toolpath stages call them
// many times per layer: by name at a height, through a handle, and a painted
// field sampled at points of its box. None of them allocates.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "EnumerableSettings.h"

// The counting operator new below is a replacement of the global one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

size_t g_Allocations = 0;

struct KeyedRegistry
{
  EnumerableSettings settings;
  float value = 0.0f;
  EnumerableSettings::NfoPtr nfo;
  KeyedRegistry()
  {
    nfo = settings.addFloatSetting(&value, "extrusion_width_multiplier_per_layer", "", "C", "", 0);
    for (int k = 0; k < 1000; ++k) {
      nfo->key_values.emplace_back(0.2 * k, 1.0 + 0.001 * k);
    }
  }
};

} // namespace

void *operator new(size_t n)
{
  ++g_Allocations;
  if (void *p = std::malloc(n ? n : 1)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

// Looks up at heights sweeping 0 to 210 mm, counting allocations on the way.
template <class Lookup> void sweepHeights(benchmark::State &state, Lookup lookup)
{
  double z = 0.0;
  const size_t before = g_Allocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lookup(z));
    z += 0.037;
    if (z > 210.0) {
      z = 0.0;
    }
  }
  state.counters["allocs"] = double(g_Allocations - before);
}

static void BM_GetFloatAtByName(benchmark::State &state)
{
  KeyedRegistry r;
  sweepHeights(state, [&r](double z) { return r.settings.getFloatAt("extrusion_width_multiplier_per_layer", z); });
}
BENCHMARK(BM_GetFloatAtByName);

static void BM_HandleValueAtHeight(benchmark::State &state)
{
  KeyedRegistry r;
  std::unique_ptr<EnumerableSettings::SettingInterface> handle(
      r.settings.getSetting("extrusion_width_multiplier_per_layer"));
  sweepHeights(state, [&handle](double z) { return handle->valueAtHeight(z); });
}
BENCHMARK(BM_HandleValueAtHeight);

static void BM_FieldValueAt(benchmark::State &state)
{
  EnumerableSettings settings;
  auto nfo = settings.addFieldSetting("infill_density_field", "", "C", "", 0);
  nfo->field.allocate(128, 128, 128);
  for (size_t k = 0; k < nfo->field.voxels.size(); ++k) {
    nfo->field.voxels[k][0] = (unsigned char)(k * 31);
  }
  nfo->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(64, 64, 64));
  float t = 0.0f;
  const size_t before = g_Allocations;
  for (auto _ : state) {
    const Cadmo::Math::v3f p(t, 64.0f - t, 0.5f * t);
    benchmark::DoNotOptimize(EnumerableSettings::fieldValueAt(p, nfo));
    t += 0.173f;
    if (t > 64.0f) {
      t = 0.0f;
    }
  }
  state.counters["allocs"] = double(g_Allocations - before);
}
BENCHMARK(BM_FieldValueAt);

BENCHMARK_MAIN();
