// Voxel volumes of scripts: the GPU voxeliser of an implicit sphere at 128^3
// and 256^3 voxels (linear in the voxels: one compute invocation and one byte
// read back each); smoothing a 256^3 grid at kernel widths 3 and 31 (running
// sums: the same cost whatever the width); the cavity fill of a 512 x 512 x 300
// grid holding one hollow block (linear in the voxels); and the mapping of a
// 10,000-line compile log to code lines (linear in the log).
#include "CSGTree_implicit.h"
#include "CSGTree_volume.h"
#include "luabindings.h"

#include "BenchContext.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

using Cadmo::Math::v3f;

namespace {

CSGTree_implicit_solid sphere()
{
  CSGTree::Box domain;
  domain.mins = v3f(-1, -1, -1);
  domain.maxs = v3f(1, 1, 1);
  return CSGTree_implicit_solid(domain, "float solid(vec3 p){return length(p)-1.0;}");
}

} // namespace

static void BM_VoxelizeImplicit(benchmark::State &state)
{
  bench::ensureContext();
  const int n = int(state.range(0));
  CSGTree_implicit_solid node = sphere();
  std::streambuf *out = std::cout.rdbuf(nullptr);
  std::streambuf *err = std::cerr.rdbuf(nullptr);
  for (auto _ : state) {
    CSGTree::Holder volume = lua_voxelize_implicit(node, 2.0 / n, false);
    benchmark::DoNotOptimize(volume.raw());
  }
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  state.SetItemsProcessed(state.iterations() * int64_t(n) * n * n);
}
BENCHMARK(BM_VoxelizeImplicit)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

static void BM_SmoothVoxels256(benchmark::State &state)
{
  VoxelGrid grid;
  unsigned char *data = grid.allocate(256, 256, 256);
  for (uint32_t i = 0; i < grid.size; ++i) {
    data[i] = (unsigned char)((i * 2654435761u) >> 24);
  }
  for (auto _ : state) {
    grid.smooth(int(state.range(0)));
    benchmark::DoNotOptimize(grid.data);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(grid.size));
}
BENCHMARK(BM_SmoothVoxels256)->Arg(3)->Arg(31)->Unit(benchmark::kMillisecond);

static void BM_SetThreshold512x512x300(benchmark::State &state)
{
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  unsigned char *data = grid->allocate(512, 512, 300);
  std::fill_n(data, grid->size, (unsigned char)255);
  // A solid block with a hollow inside: one cavity to fill.
  for (uint32_t z = 50; z < 250; ++z) {
    for (uint32_t y = 100; y < 400; ++y) {
      for (uint32_t x = 100; x < 400; ++x) {
        const bool wall = z < 60 || z >= 240 || y < 110 || y >= 390 || x < 110 || x >= 390;
        grid->at(x, y, z) = wall ? 0 : 255;
      }
    }
  }
  CSGTree_volume volume(v3f(1, 1, 1), 0.5f, grid);
  std::streambuf *err = std::cerr.rdbuf(nullptr);
  for (auto _ : state) {
    volume.setThreshold(0.5f);
    benchmark::DoNotOptimize(volume.currentGrid().raw());
  }
  std::cerr.rdbuf(err);
  state.SetItemsProcessed(state.iterations() * int64_t(grid->size));
}
BENCHMARK(BM_SetThreshold512x512x300)->Unit(benchmark::kMillisecond)->Iterations(2);

static void BM_MapShaderErrors(benchmark::State &state)
{
  std::string source(39, '\n');
  source += "// explicit or implicit\n";
  const std::string code(200, '\n');
  std::ostringstream log;
  for (int i = 0; i < state.range(0); ++i) {
    log << "0(" << 40 + i % 300 << ") : error C0000: syntax error, unexpected token\n";
  }
  const std::string text = log.str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(CSGTree_implicit::mapShaderErrors(text, source, code));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapShaderErrors)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
