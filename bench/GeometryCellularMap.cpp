// Cellular map of a 4096 x 4096 label image (Voronoi-like cells).
#include "geometry/CellularMap.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int k_Size = 4096;

// Cells of a jittered 64-pixel grid: each pixel takes the label of the
// nearest site, framed by a background label 0.
Cadmo::Memory::Array::Array2D<int32_t> cells()
{
  constexpr int step = 64, n = k_Size / step;
  std::mt19937 rng(6);
  std::uniform_int_distribution<int> jitter(0, step - 1);
  std::vector<v2i> sites(size_t(n) * n);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      // Site (i, j) stays inside its own grid cell, because the jitter ends at step - 1. The
      // search below relies on this to find sites by cell index.
      sites[size_t(i + j * n)] = v2i(i * step + jitter(rng), j * step + jitter(rng));
    }
  }
  Cadmo::Memory::Array::Array2D<int32_t> a(k_Size, k_Size);
  for (int y = 0; y < k_Size; ++y) {
    for (int x = 0; x < k_Size; ++x) {
      if (x == 0 || y == 0 || x == k_Size - 1 || y == k_Size - 1) {
        a.at(x, y) = 0;
        continue;
      }
      const int ci = x / step, cj = y / step;
      int best = 0;
      int64_t bestD = INT64_MAX;
      // Looks at the pixel's own grid cell and its neighbours only, at most nine sites instead of
      // all 4096.
      for (int dj = -1; dj <= 1; ++dj) {
        for (int di = -1; di <= 1; ++di) {
          const int i = ci + di, j = cj + dj;
          if (i < 0 || j < 0 || i >= n || j >= n) {
            continue;
          }
          const v2i s = sites[size_t(i + j * n)];
          const int64_t dx = s.x() - x, dy = s.y() - y;
          const int64_t d = dx * dx + dy * dy;
          // The strict comparison keeps the first site visited when two are equally near.
          if (d < bestD) {
            bestD = d;
            // The added 1 keeps label 0 free for the frame. A site in cell (1, 1) gets 1 + 1 + 1 *
            // 64 = 66.
            best = 1 + i + j * n;
          }
        }
      }
      a.at(x, y) = best;
    }
  }
  return a;
}

void BM_CellularMap(benchmark::State &state)
{
  const auto labels = cells();
  size_t paths = 0;
  for (auto _ : state) {
    // A new map per iteration keeps results from carrying over; its destruction is timed too.
    CellularMap m;
    m.compute(labels);
    paths = m.m_Paths.size();
    benchmark::DoNotOptimize(paths);
  }
  state.counters["paths"] = double(paths);
  state.SetItemsProcessed(state.iterations() * int64_t(k_Size) * k_Size);
}
BENCHMARK(BM_CellularMap)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
