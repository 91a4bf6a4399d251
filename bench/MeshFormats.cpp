// The text and native mesh formats on a 1,000,000-triangle grid (written once
// by the benchmark into the temporary folder): OBJ with positions, texture
// coordinates and normals, the native ".mesh" file, OFF and PLY, and a 3D
// Studio file of as many triangles in 16 meshes (a 3DS mesh holds at most
// 65,535 faces). Loads report the peak memory they add ("peak_MB") besides
// their time.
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

// 3D Studio chunks, little-endian: id, size (header included), content.
void put16(std::string &s, uint32_t v)
{
  s += char(v & 0xff);
  s += char((v >> 8) & 0xff);
}
void put32(std::string &s, uint32_t v)
{
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
void putFloat(std::string &s, float f)
{
  uint32_t bits;
  memcpy(&bits, &f, 4);
  put32(s, bits);
}
std::string chunk3ds(uint32_t id, const std::string &content)
{
  std::string s;
  put16(s, id);
  put32(s, uint32_t(6 + content.size()));
  return s + content;
}

// 16 meshes of 250 x 125 quads (62,500 triangles each, 1,000,000 in all)
// with texture coordinates, all faces in one material.
const std::string &file3ds()
{
  static std::string path;
  if (!path.empty()) {
    return path;
  }
  path = scratchPath("cadmo_bench_1M_grid.3ds");
  const uint32_t qx = 250, qy = 125, nx = qx + 1;
  std::string colour;
  for (float c : {0.8f, 0.5f, 0.2f}) {
    putFloat(colour, c);
  }
  std::string mdata = chunk3ds(0xAFFF, chunk3ds(0xA000, std::string("grey") + '\0') +
                                           chunk3ds(0xA020, chunk3ds(0x0010, colour)));
  for (uint32_t m = 0; m < 16; ++m) {
    std::string points, texels, faces, group = std::string("grey") + '\0';
    put16(points, nx * (qy + 1));
    put16(texels, nx * (qy + 1));
    for (uint32_t y = 0; y <= qy; ++y) {
      for (uint32_t x = 0; x <= qx; ++x) {
        putFloat(points, float(x + 250 * (m % 4)));
        putFloat(points, float(y + 125 * (m / 4)));
        putFloat(points, float((x * 7 + y * 13) % 17) * 0.1f);
        putFloat(texels, float(x) / qx);
        putFloat(texels, float(y) / qy);
      }
    }
    put16(faces, 2 * qx * qy);
    put16(group, 2 * qx * qy);
    for (uint32_t y = 0; y < qy; ++y) {
      for (uint32_t x = 0; x < qx; ++x) {
        const uint32_t c0 = x + y * nx, c1 = c0 + 1, c2 = c1 + nx, c3 = c0 + nx;
        for (uint32_t v : {c0, c1, c2, 0u, c0, c2, c3, 0u}) {
          put16(faces, v);
        }
      }
    }
    for (uint32_t f = 0; f < 2 * qx * qy; ++f) {
      put16(group, f);
    }
    const std::string body = chunk3ds(0x4110, points) + chunk3ds(0x4140, texels) +
                             chunk3ds(0x4120, faces + chunk3ds(0x4130, group));
    mdata += chunk3ds(0x4000, "band" + std::to_string(m) + '\0' + chunk3ds(0x4100, body));
  }
  std::string version;
  put32(version, 3);
  std::ofstream(path, std::ios::binary) << chunk3ds(0x4D4D, chunk3ds(0x0002, version) + chunk3ds(0x3D3D, mdata));
  return path;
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
  const std::string messages = scratchPath("cadmo_bench_load_messages.txt");
  for (auto _ : state) {
    malloc_trim(0); // memory freed by earlier runs must not hide this one's
    resetPeak();
    const long long before = statusKB("VmRSS");
    // The readers' progress lines go to the error stream: keep them out, in a
    // scratch file.
    fflush(stderr);
    const int saved = dup(2);
    const int quiet = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(quiet, 2);
    close(quiet);
    std::unique_ptr<TriangleMesh> m(loadTriangleMesh(path.c_str()));
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    benchmark::DoNotOptimize(m->numTriangles());
    m.reset();
    peak = std::max(peak, statusKB("VmHWM") - before);
  }
  std::filesystem::remove(messages);
  state.counters["peak_MB"] = double(peak) / 1024.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}

void BM_MeshObjLoad(benchmark::State &state)
{
  benchLoad(state, gridFile("obj"));
}
BENCHMARK(BM_MeshObjLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Mesh3dsLoad(benchmark::State &state)
{
  benchLoad(state, file3ds());
}
BENCHMARK(BM_Mesh3dsLoad)->Unit(benchmark::kMillisecond);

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
