// Loading a 1,000,000-facet binary STL (about 50 MB, written once by the
// benchmark into the temporary folder), its bounding box and vertex welding.
#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/MeshFormat_stl.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Cadmo::Mesh;

namespace {

// A vertex of a position alone, used to build the grid and to ask for typed loads.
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
  // A binary STL is an 80-byte header, a 4-byte count and 50 bytes per facet: 50,000,084 bytes
  // here. A file of another size, such as one cut short, is written again. A changed height
  // function keeps the size, so the old file must then be deleted by hand.
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == 84 + 50ull * n) {
    return path;
  }
  // Heights run from 0 to 1.6 in steps of 0.1: at (1, 1), 20 % 17 = 3 gives 0.3.
  auto height = [](uint32_t x, uint32_t y) { return float(((x * 7 + y * 13) % 17)) * 0.1f; };
  const uint32_t nx = GridX + 1;
  // The grid shares its 1001 * 501 = 501,501 vertices, but STL stores three corners per facet, so
  // the file holds 3,000,000.
  TriangleMesh_generic<t_VertexData> grid(nx * (GridY + 1), n, 0, TriangleMesh::MVFPtr());
  for (uint32_t y = 0; y <= GridY; ++y) {
    for (uint32_t x = 0; x <= GridX; ++x) {
      grid.vertex(x + y * nx).pos = Cadmo::Math::Tuple<float, 3>(float(x), float(y), height(x, y));
    }
  }
  uint32_t t = 0;
  for (uint32_t y = 0; y < GridY; ++y) {
    for (uint32_t x = 0; x < GridX; ++x) {
      // Corners go counter-clockwise seen from +z: the first quad gives (0, 1, 1002) and (0, 1002,
      // 1001).
      const uint32_t c0 = x + y * nx, c1 = c0 + 1, c2 = c1 + nx, c3 = c0 + nx;
      grid.triangle(t++) = TriangleMesh_generic<t_VertexData>::Triangle(c0, c1, c2);
      grid.triangle(t++) = TriangleMesh_generic<t_VertexData>::Triangle(c0, c2, c3);
    }
  }
  saveTriangleMesh(path.c_str(), grid);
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
    // The same file as in BM_MeshStlLoad, but with the vertex type chosen by the caller. The mesh
    // is freed at the end of each pass, within the measured time.
    std::unique_ptr<TriangleMesh> m(loadTriangleMesh<t_VertexData>(path.c_str()));
    benchmark::DoNotOptimize(m->numTriangles());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_MeshStlLoadTyped)->Unit(benchmark::kMillisecond);

void BM_MeshBBox(benchmark::State &state)
{
  // Loaded once before the loop, so that only the box is timed.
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
    // Welding changes the mesh in place, so each pass needs a fresh copy, made with the clock
    // stopped; a second weld of the same mesh would find its duplicates already gone.
    std::unique_ptr<TriangleMesh> m(source->clone());
    state.ResumeTiming();
    m->mergeVertices();
    benchmark::DoNotOptimize(m->numVertices());
  }
  // Counts the vertices before welding, taken from the untouched source.
  state.SetItemsProcessed(int64_t(state.iterations()) * source->numVertices());
}
BENCHMARK(BM_MeshMergeVertices)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
