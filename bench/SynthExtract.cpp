// Surface synthesis on the headless context: extraction of the surface cells of
// a 20,000-triangle sphere (whole call, the read-back and the sort and shuffle
// apart), and one optimize2 dispatch over an N^3 block of voxels with 124
// neighbours each.
#include "OGLWrappers/Buffer.h"
#include "SurfaceVoxelExtractor.h"
#include "SynthesisPrograms.h"
#include "SynthesisRecords.h"

#include "BenchContext.h"
#include "SynthMeshes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using bench::ensureContext;
using SynthBench::sphere;

// One extractor serves all iterations, so building it stays outside the timed loop. The state
// argument is the grid resolution R, and the cell count comes from the last iteration.
void BM_SynthExtract(benchmark::State &state)
{
  ensureContext();
  SurfaceVoxelExtractor extractor;
  const int R = int(state.range(0));
  size_t cells = 0;
  for (auto _ : state)
    cells = extractor.extract(sphere(), R).size();
  state.counters["cells"] = double(cells);
  state.counters["triangles"] = double(sphere().numTriangles());
}
BENCHMARK(BM_SynthExtract)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

// The single extraction before the loop fills voxelList and gives the count n, so each iteration
// times only the download of those n records.
void BM_SynthExtractReadBack(benchmark::State &state)
{
  ensureContext();
  SurfaceVoxelExtractor extractor;
  const size_t n = extractor.extract(sphere(), int(state.range(0))).size();
  for (auto _ : state)
    benchmark::DoNotOptimize(extractor.voxelList().download(n));
  state.counters["cells"] = double(n);
}
BENCHMARK(BM_SynthExtractReadBack)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_SynthExtractOrder(benchmark::State &state)
{
  ensureContext();
  SurfaceVoxelExtractor extractor;
  const std::vector<SurfaceVoxel> voxels = extractor.extract(sphere(), int(state.range(0)));
  for (auto _ : state) {
    // Ordering works in place, so each iteration needs a fresh copy; a second pass over the same
    // vector would get input that is already ordered. The time therefore includes the copying.
    std::vector<SurfaceVoxel> copy = voxels;
    orderSurfaceVoxels(copy);
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["cells"] = double(voxels.size());
}
BENCHMARK(BM_SynthExtractOrder)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

// One dispatch of optimize2 over an N^3 block; every voxel has the 124 voxels
// of its 5 x 5 x 5 neighbourhood (wrapping around the block) as neighbours.
void BM_SynthOptimize2(benchmark::State &state)
{
  ensureContext();
  using namespace Synthesis;
  const int N = int(state.range(0)), count = N * N * N;
  SynthesisPrograms programs;
  std::vector<Voxel2> voxels(count);
  std::vector<VoxelState> states(count);
  // The array opens with a pair per voxel, the neighbour count and the start of its list, and the
  // lists follow. For N = 8 the pairs fill 1,024 entries, so voxel 0's list starts at 1024 and
  // voxel 1's at 1148.
  std::vector<int32_t> neighbors(2 * size_t(count));
  for (int id = 0; id < count; ++id) {
    const int x = id % N, y = (id / N) % N, z = id / N / N;
    // The small term keeps l above zero at the block's centre. There the same term in z gives the
    // normal (0, 0, 1) instead of a division of zero by zero.
    const float l = std::sqrt(float((x - N / 2) * (x - N / 2) + (y - N / 2) * (y - N / 2) + (z - N / 2) * (z - N / 2))) + 1e-3f;
    voxels[id] = Voxel2{{(x - N / 2) / l, (y - N / 2) / l, (z - N / 2 + 1e-3f) / l}, id};
    // The two indices wrap at 26 and 16384, the numbers of planes and layers built below, so they
    // stay in range for any block size.
    states[id] = VoxelState{{id % 26, id % 16384}, uint32_t(id + 1), 0};
    neighbors[2 * id] = 124;
    neighbors[2 * id + 1] = int32_t(neighbors.size());
    for (int k = 0; k < 125; ++k) {
      // k = 62 is 2 + 5 * 2 + 25 * 2, the offset (0, 0, 0), which is the voxel itself.
      if (k == 62)
        continue;
      // Adding N before the remainder keeps the operand from going negative: for N = 8, x = 0 and
      // k = 0 the result is (0 - 2 + 8) % 8 = 6.
      const int nx = (x + k % 5 - 2 + N) % N, ny = (y + (k / 5) % 5 - 2 + N) % N, nz = (z + k / 25 - 2 + N) % N;
      neighbors.push_back(nx + N * (ny + N * nz));
    }
  }
  std::vector<Plane> planes;
  // The 26 directions from a cell to its surrounding cells, scaled to unit length: (1, 1, 0)
  // becomes about (0.707, 0.707, 0).
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x)
        if (x || y || z) {
          const float l = std::sqrt(float(x * x + y * y + z * z));
          planes.push_back(Plane{{x / l, y / l, z / l}, -1.0f});
        }
  std::vector<Layer> layers;
  // 16 x 16 cell centres with 64 angles each make 16,384 layers. The first centre lies at 0.5 / 16
  // = 0.03125.
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      for (int k = 0; k < 64; ++k)
        layers.push_back(Layer{{(j + 0.5f) / 16.0f, (i + 0.5f) / 16.0f}, float(k * 2.0 * M_PI / 64.0), 0.0f});
  std::vector<float> orientations(4 * size_t(count), 0.0f);

  Buffer<Voxel2> bVoxels;
  Buffer<VoxelState> bStates;
  Buffer<int32_t> bNeighbors;
  Buffer<Plane> bPlanes;
  Buffer<Layer> bLayers;
  Buffer<float> bOrientations;
  auto load = [](auto &b, const auto &v, GLuint binding) {
    b.setTarget(GL_SHADER_STORAGE_BUFFER);
    b.resize(v.size());
    b.upload(v);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, b.id());
  };
  load(bVoxels, voxels, 0);
  load(bStates, states, 1);
  load(bNeighbors, neighbors, 3);
  load(bPlanes, planes, 4);
  load(bLayers, layers, 5);
  load(bOrientations, orientations, 7);

  // A 64 x 64 exemplar and feature map.
  GLuint textures[2];
  glGenTextures(2, textures);
  std::vector<unsigned char> rgb(64 * 64 * 3);
  std::vector<float> fill(64 * 64);
  for (size_t i = 0; i < fill.size(); ++i) {
    // The casts keep the low eight bits, so the channels repeat at different rates: at i = 37 red
    // is 259 - 256 = 3.
    rgb[3 * i] = (unsigned char)(i * 7), rgb[3 * i + 1] = (unsigned char)(i * 13), rgb[3 * i + 2] = (unsigned char)i;
    fill[i] = float(i % 64) / 64.0f;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, textures[1]);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, 64, 64, 0, GL_RED, GL_FLOAT, fill.data());
  // Only level 0 is uploaded. The default minification filter expects mipmaps and would leave the
  // texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, textures[0]);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 64, 64, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);

  auto &o = programs.optimize2;
  o.program.begin();
  o.u_offset.set(0);
  o.u_size.set(count);
  o.u_exemplar.set(0);
  o.u_examplarFill.set(1);
  o.u_textureScale.set(Cadmo::Math::v2f(1.0f, 1.0f));
  // This count and the layer count below must equal planes.size() and layers.size().
  o.u_planeCount.set(26);
  o.u_layerCount.set(16384);
  o.u_resolution.set(N);
  o.u_normalDeviationAngle.set(0.8f);
  // The driver's default weights, normalised.
  o.u_colorImpact.set(0.0909f);
  // The six weights add up to 1: 20, 100, 50, 10, 40 and 0 are each divided by their sum 220, so
  // 100 becomes 0.4545.
  o.u_featureDistanceImpact.set(0.4545f);
  o.u_orientationImpact.set(0.2273f);
  o.u_borderImpact.set(0.0455f);
  o.u_normalImpact.set(0.1818f);
  o.u_histogramImpact.set(0.0f);
  o.u_borderSize.set(0.05f);
  for (auto _ : state) {
    o.program.run(Cadmo::Math::v3i(count, 1, 1));
    // Dispatches are queued, so without this wait the loop would time little more than their
    // submission.
    glFinish();
  }
  o.program.end();
  glDeleteTextures(2, textures);
  state.counters["voxels"] = double(count);
}
BENCHMARK(BM_SynthOptimize2)->Arg(8)->Arg(16)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
