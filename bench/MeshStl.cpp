// Loading a 1,000,000-facet binary STL (about 50 MB, written once by the
// benchmark into the temporary folder), its bounding box and vertex welding.
#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/MeshFormat_stl.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Cadmo::Mesh;

namespace {

struct t_VertexData
{
  Cadmo::Math::Tuple<float, 3> pos;
};

const uint32_t GridX = 1000, GridY = 500; // 2 * 1000 * 500 = 1,000,000 facets

// A wavy height field of GridX x GridY quads, two facets each.
const std::string &stlFile()
{
  static std::string path;
  if (!path.empty()) {
    return path;
  }
  path = (std::filesystem::temp_directory_path() / "cadmo_bench_1M.stl").string();
  const uint32_t n = 2 * GridX * GridY;
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == 84 + 50ull * n) {
    return path;
  }
  FILE *f = fopen(path.c_str(), "wb");
  char header[80] = {};
  fwrite(header, 1, 80, f);
  fwrite(&n, 4, 1, f);
  auto height = [](uint32_t x, uint32_t y) { return float(((x * 7 + y * 13) % 17)) * 0.1f; };
  std::vector<unsigned char> row((size_t)GridX * 2 * 50);
  for (uint32_t y = 0; y < GridY; ++y) {
    unsigned char *p = row.data();
    for (uint32_t x = 0; x < GridX; ++x) {
      const float c[4][3] = {{float(x), float(y), height(x, y)},
                             {float(x + 1), float(y), height(x + 1, y)},
                             {float(x + 1), float(y + 1), height(x + 1, y + 1)},
                             {float(x), float(y + 1), height(x, y + 1)}};
      const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
      for (const auto &t : tris) {
        float rec[12] = {0, 0, 1};
        for (int k = 0; k < 3; ++k) {
          memcpy(rec + 3 + 3 * k, c[t[k]], 12);
        }
        memcpy(p, rec, 48);
        p[48] = p[49] = 0;
        p += 50;
      }
    }
    fwrite(row.data(), 1, row.size(), f);
  }
  fclose(f);
  return path;
}

void BM_MeshStlLoad(benchmark::State &state)
{
  // The format plugins must have been linked in whole.
  if (!TriangleMeshFormatManager::instance().hasPlugin("stl")) {
    state.SkipWithError("the \"stl\" format is not registered in this binary");
    return;
  }
  const std::string &path = stlFile();
  for (auto _ : state) {
    std::unique_ptr<TriangleMesh> m(loadTriangleMesh(path.c_str()));
    benchmark::DoNotOptimize(m->numTriangles());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_MeshStlLoad)->Unit(benchmark::kMillisecond);

void BM_MeshStlLoadTyped(benchmark::State &state)
{
  const std::string &path = stlFile();
  for (auto _ : state) {
    std::unique_ptr<TriangleMesh> m(loadTriangleMesh<t_VertexData>(path.c_str()));
    benchmark::DoNotOptimize(m->numTriangles());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_MeshStlLoadTyped)->Unit(benchmark::kMillisecond);

void BM_MeshBBox(benchmark::State &state)
{
  std::unique_ptr<TriangleMesh> m(loadTriangleMesh(stlFile().c_str()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(m->computeBBox());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * m->numVertices());
}
BENCHMARK(BM_MeshBBox)->Unit(benchmark::kMillisecond);

void BM_MeshMergeVertices(benchmark::State &state)
{
  std::unique_ptr<TriangleMesh> source(loadTriangleMesh<t_VertexData>(stlFile().c_str()));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TriangleMesh> m(source->clone());
    state.ResumeTiming();
    m->mergeVertices();
    benchmark::DoNotOptimize(m->numVertices());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * source->numVertices());
}
BENCHMARK(BM_MeshMergeVertices)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
