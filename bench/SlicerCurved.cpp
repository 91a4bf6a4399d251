// Curved layer offsets: the solve of a 50 mm dome at 0.1 mm pixels (a grid of
// 500 pixels a side) and of a terrain of 50 rectangular plateaus on a base,
// both in a 30 mm tall box, slope 1, filter 1 mm. The depth grids are built
// on the processor beforehand (not timed). Counters: the solve in seconds,
// the unknowns, the patches and the SparseLU seconds (analysis,
// factorisation and solve of the normal equations).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "CurvedOffsetSolver.h"

namespace {

using namespace CurvedOffsets;
using Box = Cadmo::Geometry::AAB<3, float>;

constexpr int k_W = 500;
constexpr double k_Pixel = 0.1;
constexpr float k_Height = 30.0f;

Box gridBox()
{
  Box b;
  b.mins = Box::t_Vec(0.0f, 0.0f, 0.0f);
  b.maxs = Box::t_Vec(50.0f, 50.0f, k_Height);
  return b;
}

uint32_t depthOf(double z)
{
  return uint32_t(std::llround((double(k_Height) - z) / double(k_Height) * double(1u << 24)));
}

// A half sphere of radius 25 mm on the grid's centre.
Grid<uint32_t> dome()
{
  Grid<uint32_t> g(k_W, k_W);
  for (int y = 0; y < k_W; ++y) {
    for (int x = 0; x < k_W; ++x) {
      const double dx = (x + 0.5) * k_Pixel - 25.0, dy = (y + 0.5) * k_Pixel - 25.0;
      const double r2 = dx * dx + dy * dy;
      g.at(x, y) = r2 < 625.0 ? depthOf(std::sqrt(625.0 - r2)) : k_NoMaterial;
    }
  }
  return g;
}

// A base 2 mm tall over the whole grid with 50 plateaus on it, each a
// rectangle of 3 to 8 mm a side, 1 to 10 mm tall (a fixed pseudo-random set).
Grid<uint32_t> terrain()
{
  Grid<uint32_t> g(k_W, k_W);
  g.fill(depthOf(2.0));
  std::srand(58);
  for (int k = 0; k < 50; ++k) {
    const int sx = 30 + std::rand() % 50, sy = 30 + std::rand() % 50;
    const int x0 = std::rand() % (k_W - sx), y0 = std::rand() % (k_W - sy);
    const double z = 3.0 + double(std::rand() % 90) / 10.0;
    for (int y = y0; y < y0 + sy; ++y) {
      for (int x = x0; x < x0 + sx; ++x) {
        g.at(x, y) = std::min(g.at(x, y), depthOf(z));
      }
    }
  }
  return g;
}

void solve(benchmark::State &state, const Grid<uint32_t> &input)
{
  SolveStats stats;
  double total = 0.0, lu = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    Grid<uint32_t> grid = input;
    Grid<uint8_t> mask(k_W, k_W);
    Grid<int32_t> snaps;
    std::ostringstream sink;
    std::streambuf *old = std::cerr.rdbuf(sink.rdbuf());
    state.ResumeTiming();
    solveCurvedOffsets(gridBox(), CurvedRegion{0, 0, k_W, k_W}, grid, mask, k_Pixel, 1.0, 1.0, snaps, true,
                       &stats);
    state.PauseTiming();
    std::cerr.rdbuf(old);
    total += stats.total_ms / 1000.0;
    lu += stats.factorize_ms / 1000.0;
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  state.counters["solve_s"] = total / n;
  state.counters["sparselu_s"] = lu / n;
  state.counters["unknowns"] = double(stats.unknowns);
  state.counters["patches"] = double(stats.patches);
  state.counters["planar"] = stats.planar ? 1.0 : 0.0;
}

void BM_CurvedOffsetsDome(benchmark::State &state)
{
  static const Grid<uint32_t> input = dome();
  solve(state, input);
}
BENCHMARK(BM_CurvedOffsetsDome)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CurvedOffsetsTerrain(benchmark::State &state)
{
  static const Grid<uint32_t> input = terrain();
  solve(state, input);
}
BENCHMARK(BM_CurvedOffsetsTerrain)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
