// Throughput of the scene functions that read meshes, images and outlines, and
// of the change test of a script's tracked files: vertex normals of large
// meshes, outlines of large images, the nesting sort of many squares, the
// convex hull of a union of spheres and needsReload over many files.
#include "CSGTree_script.h"
#include "KorvanScriptHost.h"
#include "engine.h"
#include "luabindings.h"

#include "Cadmo/Image/Image.h"

#include <benchmark/benchmark.h>
#include <luabind/luabind.hpp>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using Cadmo::Math::v3f;
using Cadmo::Math::v3i;

namespace {

// A script that ran once: its Lua state serves the native calls.
struct RunningScript
{
  std::unique_ptr<Script> script;

  RunningScript()
  {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Script is given its path.
    std::ofstream("bench_script_mesh.lua") << "emit(sphere(1),0)\n";
    script = std::make_unique<Script>("bench_script_mesh.lua", Script::HostRef(new KorvanScriptHost(nullptr)));
    // With a null buffer, writes to std::cerr are dropped. The old buffer must go back after the
    // run, or the whole process would stay mute.
    std::streambuf *old = std::cerr.rdbuf(nullptr);
    script->run();
    std::cerr.rdbuf(old);
  }
  lua_State *L() const { return script->luaState(); }
};

// A grid of n x n quads, two triangles each, in the plane z = 0.
CSGTree::Holder gridMesh(int n)
{
  std::vector<v3f> points;
  std::vector<v3i> triangles;
  // Both bounds are inclusive, as n quads need n + 1 vertices a side. Rows follow one another, so
  // vertex (x, y) has index y * (n + 1) + x.
  for (int y = 0; y <= n; ++y) {
    for (int x = 0; x <= n; ++x) {
      // The height cycles through 0, 1 and 2, so the surface is bumpy: vertex (1, 2) lies at z =
      // 2.
      points.emplace_back(float(x), float(y), float((x * y) % 3));
    }
  }
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Index of the quad's corner at (x, y). For n = 128, quad (0, 1) has a = 129 and its other
      // corners are 130, 259 and 258.
      const int a = y * (n + 1) + x;
      triangles.emplace_back(a, a + 1, a + n + 2);
      triangles.emplace_back(a, a + n + 2, a + n + 1);
    }
  }
  return makePolyhedron(points, triangles);
}

void BM_MeshNormals(benchmark::State &state)
{
  RunningScript run;
  const int n = int(state.range(0));
  // Built once, outside the timed loop. It is given a raw pointer to the script, so it is declared
  // after run and destroyed before it.
  lua_Shape shape(run.script.get(), gridMesh(n));
  for (auto _ : state) {
    luabind::object normals = lua_mesh_normals(run.L(), &shape);
    benchmark::DoNotOptimize(normals);
  }
  // Items are triangles: n = 708 gives 2 * 708 * 708 = 1,002,528 an iteration.
  state.SetItemsProcessed(state.iterations() * int64_t(2) * n * n);
}
// 2 n^2 triangles: 32K to 1M.
BENCHMARK(BM_MeshNormals)->Arg(128)->Arg(256)->Arg(512)->Arg(708)->Unit(benchmark::kMillisecond);

void BM_ImageContouring(benchmark::State &state)
{
  RunningScript run;
  const int n = int(state.range(0));
  // White discs of radius 40 pixels on a grid of 100 pixels.
  Cadmo::Image::ImageRGB image{uint32_t(n), uint32_t(n), 0};
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // The offsets run from -50 to 49, so each disc is centred on pixel 50 of its tile and spans
      // pixels 11 to 89. The registered sizes are multiples of 100, so the border cuts no disc.
      const int dx = x % 100 - 50, dy = y % 100 - 50;
      if (dx * dx + dy * dy < 1600) {
        image.pixel(x, y) = Cadmo::Image::ImageRGB::Pixel(255);
      }
    }
  }
  // The tested function takes a path, so the image is saved once before timing; the size in the
  // name keeps the runs' files apart.
  const std::string path = "bench_script_image_" + std::to_string(n) + ".png";
  Cadmo::Image::ImageFormatManager::instance().getPlugin("png")->save(path.c_str(), image);
  std::streambuf *old = std::cerr.rdbuf(nullptr);
  for (auto _ : state) {
    luabind::object contours = lua_image_contouring(run.L(), path, 0.1f);
    benchmark::DoNotOptimize(contours);
  }
  std::cerr.rdbuf(old);
  state.SetItemsProcessed(state.iterations() * int64_t(n) * n);
}
BENCHMARK(BM_ImageContouring)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ContoursByNestLevel(benchmark::State &state)
{
  RunningScript run;
  lua_State *L = run.L();
  const int n = int(state.range(0));
  // Pairs of nested squares on a grid.
  luabind::object outlines = luabind::newtable(L);
  for (int i = 0; i < n; ++i) {
    // Squares 2k and 2k + 1 share cell k, with 100 cells a row and 10 units between cells. For i =
    // 203 the cell is 101, at (10, 10), and the inset of 2 gives a square from (12, 12) to (16,
    // 16).
    const float x = float((i / 2) % 100) * 10.0f, y = float((i / 2) / 100) * 10.0f;
    const float inset = (i % 2) * 2.0f;
    luabind::object square = luabind::newtable(L);
    square[1] = lua_Vector(x + inset, y + inset, 0.0f, 0.0f);
    square[2] = lua_Vector(x + 8.0f - inset, y + inset, 0.0f, 0.0f);
    square[3] = lua_Vector(x + 8.0f - inset, y + 8.0f - inset, 0.0f, 0.0f);
    square[4] = lua_Vector(x + inset, y + 8.0f - inset, 0.0f, 0.0f);
    outlines[i + 1] = square;
  }
  std::streambuf *old = std::cerr.rdbuf(nullptr);
  for (auto _ : state) {
    luabind::object levels = lua_contours_by_nest_level(L, outlines);
    benchmark::DoNotOptimize(levels);
  }
  std::cerr.rdbuf(old);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ContoursByNestLevel)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ConvexHullOfSpheres(benchmark::State &state)
{
  RunningScript run;
  lua_State *L = run.L();
  const int n = int(state.range(0));
  std::vector<CSGTree::Holder> spheres;
  for (int i = 0; i < n; ++i) {
    CSGTree::Holder s = makeSphere(1.0f);
    // Centres are 3 apart and radii are 1, so no two spheres touch. Sphere 257 sits at (21, 15,
    // 6); 1000 spheres fill a 10 x 10 x 10 lattice.
    s->setTransform(Cadmo::Math::translationMatrix(v3f(float(i % 10) * 3.0f, float((i / 10) % 10) * 3.0f,
                                                       float(i / 100) * 3.0f)));
    spheres.push_back(s);
  }
  luabind::object shape(L, lua_Shape(run.script.get(), makeUnion(spheres)));
  for (auto _ : state) {
    luabind::object hull = lua_convex_hull(L, shape);
    benchmark::DoNotOptimize(hull);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ConvexHullOfSpheres)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_NeedsReload(benchmark::State &state)
{
  RunningScript run;
  const int n = int(state.range(0));
  for (int i = 0; i < n; ++i) {
    const std::string path = "bench_script_tracked_" + std::to_string(i) + ".lua";
    std::ofstream(path) << "-- " << i << "\n";
    run.script->trackFile(path);
  }
  // The files are written before they are tracked and left alone during the loop, so what is timed
  // is the test that finds no new change.
  for (auto _ : state) {
    benchmark::DoNotOptimize(run.script->needsReload());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_NeedsReload)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
