// The FDM slicer service: constructing it (every FDM setting and its own, and
// the printer remembered in the preferences), resetting its settings, and
// reading a setting by name, which allocates nothing. The per-user folder is a
// scratch folder so that nothing of the user's is read or written.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "../libfdm/tests/ServiceTestHelpers.h"

// The counting operator new below hands out malloc'ed blocks: gcc cannot see
// that the replaced operator delete pairs with it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<long> s_Allocations{0};

} // namespace

// Counts every allocation of the process, so that a benchmark can report how
// many its loop made.
void *operator new(std::size_t size)
{
  ++s_Allocations;
  if (void *p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

// A scratch home holding one printer, removed at exit.
service_test::ServiceScratch &scratch()
{
  static service_test::ServiceScratch s("fdm_service_bench");
  return s;
}

void BM_ConstructFilamentSlicer(benchmark::State &state)
{
  ApplicationServiceHost &application = scratch().application();
  for (auto _ : state) {
    FilamentSlicer service(&application);
    benchmark::DoNotOptimize(service.settingsMap().size());
  }
}
BENCHMARK(BM_ConstructFilamentSlicer)->Unit(benchmark::kMillisecond);

void BM_FilamentSlicerDefaults(benchmark::State &state)
{
  FilamentSlicer service(&scratch().application());
  for (auto _ : state) {
    service.setDefaults();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FilamentSlicerDefaults)->Unit(benchmark::kMillisecond);

// 1,000,000 reads by name per iteration.
void BM_GetFloatByName(benchmark::State &state)
{
  FilamentSlicer service(&scratch().application());
  const long before = s_Allocations.load();
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < 1000000; ++i) {
      sum += service.getFloat("support_print_speed_mm_per_sec");
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["allocations"] = double(s_Allocations.load() - before);
}
BENCHMARK(BM_GetFloatByName)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
