// The text and native mesh formats on a 1,000,000-triangle grid (written once
// by the benchmark into the temporary folder): OBJ with positions, texture
// coordinates and normals, the native ".mesh" file, OFF and PLY. Loads report
// the peak memory they add ("peak_MB") besides their time.
#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/MeshFormat_OBJ.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace Cadmo::Mesh;

namespace {

typedef MeshFormat_OBJ::t_VertexData Vertex;
typedef TriangleMesh_generic<Vertex> GridMesh;

const uint32_t GridX = 1000, GridY = 500; // 2 * 1000 * 500 = 1,000,000 triangles

std::string scratchPath(const char *name)
{
  return (std::filesystem::temp_directory_path() / name).string();
}

// A wavy height field of GridX x GridY quads, two triangles each, with
// normals and texture coordinates.
std::unique_ptr<GridMesh> makeGrid()
{
  const uint32_t nx = GridX + 1;
  std::unique_ptr<GridMesh> grid(new GridMesh(nx * (GridY + 1), 2 * GridX * GridY, 0,
                                              TriangleMesh::MVFPtr(MVF::newPositionNormalTexCoord())));
  for (uint32_t y = 0; y <= GridY; ++y) {
    for (uint32_t x = 0; x <= GridX; ++x) {
      Vertex &v = grid->vertex(x + y * nx);
      v.pos = Cadmo::Math::Tuple<float, 3>(float(x), float(y), float((x * 7 + y * 13) % 17) * 0.1f);
      v.normal = Cadmo::Math::Tuple<float, 3>(0.0f, 0.0f, 1.0f);
      v.texcoord = Cadmo::Math::Tuple<float, 2>(float(x) / GridX, float(y) / GridY);
    }
  }
  uint32_t t = 0;
  for (uint32_t y = 0; y < GridY; ++y) {
    for (uint32_t x = 0; x < GridX; ++x) {
      const uint32_t c0 = x + y * nx, c1 = c0 + 1, c2 = c1 + nx, c3 = c0 + nx;
      grid->triangle(t++) = GridMesh::Triangle(c0, c1, c2);
      grid->triangle(t++) = GridMesh::Triangle(c0, c2, c3);
    }
  }
  return grid;
}

// The grid saved once in each format read by the benchmarks.
const std::string &gridFile(const char *extension)
{
  static std::string obj, mesh, off;
  if (obj.empty()) {
    obj = scratchPath("cadmo_bench_1M_grid.obj");
    mesh = scratchPath("cadmo_bench_1M_grid.mesh");
    off = scratchPath("cadmo_bench_1M_grid.off");
    std::unique_ptr<GridMesh> grid = makeGrid();
    for (const std::string *path : {&obj, &mesh, &off}) {
      saveTriangleMesh(path->c_str(), *grid);
    }
  }
  return strcmp(extension, "obj") == 0 ? obj : strcmp(extension, "mesh") == 0 ? mesh : off;
}

// A "VmRSS" or "VmHWM" line of /proc/self/status, in kB.
long long statusKB(const char *key)
{
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') {
      return std::stoll(line.substr(n + 1));
    }
  }
  return -1;
}

// Resets the peak resident size to the current one (Linux "clear_refs" 5).
void resetPeak()
{
  FILE *f = fopen("/proc/self/clear_refs", "w");
  if (f) {
    fputs("5", f);
    fclose(f);
  }
}

// Times loading 'path' and reports the peak memory the load adds.
void benchLoad(benchmark::State &state, const std::string &path)
{
  if (!TriangleMeshFormatManager::instance().hasPlugin("obj")) {
    state.SkipWithError("the mesh formats are not registered in this binary");
    return;
  }
  long long peak = 0;
  for (auto _ : state) {
    malloc_trim(0); // memory freed by earlier runs must not hide this one's
    resetPeak();
    const long long before = statusKB("VmRSS");
    // The readers' progress lines go to the error stream: keep them out.
    fflush(stderr);
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
    std::unique_ptr<TriangleMesh> m(loadTriangleMesh(path.c_str()));
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    benchmark::DoNotOptimize(m->numTriangles());
    m.reset();
    peak = std::max(peak, statusKB("VmHWM") - before);
  }
  state.counters["peak_MB"] = double(peak) / 1024.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}

void BM_MeshObjLoad(benchmark::State &state)
{
  benchLoad(state, gridFile("obj"));
}
BENCHMARK(BM_MeshObjLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MeshNativeLoad(benchmark::State &state)
{
  benchLoad(state, gridFile("mesh"));
}
BENCHMARK(BM_MeshNativeLoad)->Unit(benchmark::kMillisecond);

void BM_MeshOffLoad(benchmark::State &state)
{
  benchLoad(state, gridFile("off"));
}
BENCHMARK(BM_MeshOffLoad)->Unit(benchmark::kMillisecond);

// Saving the grid; 'extension' chooses the format.
void benchSave(benchmark::State &state, const char *extension)
{
  std::unique_ptr<GridMesh> grid = makeGrid();
  const std::string path = scratchPath((std::string("cadmo_bench_1M_saved.") + extension).c_str());
  for (auto _ : state) {
    saveTriangleMesh(path.c_str(), *grid);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
  std::filesystem::remove(path);
}

void BM_MeshNativeSave(benchmark::State &state)
{
  benchSave(state, "mesh");
}
BENCHMARK(BM_MeshNativeSave)->Unit(benchmark::kMillisecond);

void BM_MeshPlySave(benchmark::State &state)
{
  benchSave(state, "ply");
}
BENCHMARK(BM_MeshPlySave)->Unit(benchmark::kMillisecond);

void BM_MeshObjSave(benchmark::State &state)
{
  benchSave(state, "obj");
}
BENCHMARK(BM_MeshObjSave)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
