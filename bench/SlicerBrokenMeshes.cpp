// Broken meshes through the polygon slicer: a 40 mm plate with 4,000 to
// 64,000 loose triangles standing on it (the pieces found, then the whole
// scene sliced at 0.2 mm over the triangles' height; time per loose triangle
// should stay flat), the 1.3-million-triangle sphere of 100 mm with its
// seam and one pole open beside the closed one (time per stage, peak memory),
// boxes and a cylinder whose holes bend round their edges (their caps),
// that sphere with a sphere written inside out as a mesh of its own,
// inside it (its cavity) or reaching out of it (printed as its solid), the
// sphere written twice, and grids of columns each with its own faces
// (closed meshes whose cuts meet several at an edge), also inside out and
// beside a loose triangle.
#include "BenchMeasures.h"
#include "SlicerSpheres.h"
#include "CSGTreePolygonSlicer.h"
#include "SlicingPlanner.h"
#include "TriangleMeshPieces.h"
#include "TriangleMeshPolygonSlicer.h"

#include "CSGTree.h"
#include "CSGTree_mesh.h"
#include "engine.h"

#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using bench::Clock;
using bench::msSince;
using bench::peakMegabytes;
using Cadmo::Math::v3f;
using MeshPtr = TriangleMeshPolygonSlicer::MeshPtr;

using bench::PositionMesh;

MeshPtr meshOfSoup(const std::vector<std::array<v3f, 3>> &soup)
{
  PositionMesh *m = new PositionMesh(unsigned(3 * soup.size()), unsigned(soup.size()), 0, PositionMesh::MVFPtr());
  for (size_t t = 0; t < soup.size(); ++t) {
    unsigned *x = m->triangleAt(unsigned(t));
    for (unsigned k = 0; k < 3; ++k) {
      float *p = m->posAt(unsigned(3 * t + k));
      p[0] = soup[t][k][0];
      p[1] = soup[t][k][1];
      p[2] = soup[t][k][2];
      x[k] = unsigned(3 * t + k);
    }
  }
  m->computeBBox();
  return MeshPtr(m);
}

// A 40 x 40 x 2 mm plate (closed) and 'loose' triangles standing on it, each
// 1-3 mm across and up to 10 mm tall.
MeshPtr plateWithLooseTriangles(int loose)
{
  std::vector<std::array<v3f, 3>> soup;
  const v3f c[8] = {{0, 0, 0}, {40, 0, 0}, {40, 40, 0}, {0, 40, 0}, {0, 0, 2}, {40, 0, 2}, {40, 40, 2}, {0, 40, 2}};
  const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  for (const auto &t : f) {
    soup.push_back({c[t[0]], c[t[1]], c[t[2]]});
  }
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> at(1.0f, 39.0f), side(1.0f, 3.0f), tall(2.5f, 12.0f);
  for (int i = 0; i < loose; ++i) {
    const float x = at(rng), y = at(rng), s = side(rng);
    soup.push_back({v3f(x, y, 2.0f), v3f(x + s, y, 2.0f), v3f(x + s / 2, y + s / 3, tall(rng))});
  }
  return meshOfSoup(soup);
}

// Slices the scene whole with the CSG-tree polygon slicer on 'threads' (0:
// one per hardware thread); the area of output slice 'at' (mm^2, signed).
double sliceScene(const CSGTree::Holder &scene, const SlicingPlan *plan, unsigned threads, size_t at)
{
  CSGTreePolygonSlicer slicer;
  slicer.setThreads(threads);
  Slicer::Step *st = slicer.start(plan, scene, v3f(0, 0, 0));
  while (!slicer.step(st)) {
  }
  slicer.deleteStep(st);
  double area = 0.0;
  for (const SliceContour &c : slicer.m_Contours[at]) {
    for (size_t i = 0, j = c.points.size() - 1; i < c.points.size(); j = i++) {
      area += 0.5e-6 * (double(c.points[j][0]) * c.points[i][1] - double(c.points[i][0]) * c.points[j][1]);
    }
  }
  return area;
}

// The pieces of the plate's mesh: what the box measure does for it.
// The pieces of 'mesh' found in every iteration; 'counted' of the last
// ones as the counter 'name', and the time per one of the first argument's
// items as 'per' (flat when the time grows with the mesh).
template <typename Counted>
void piecesOf(benchmark::State &state, const MeshPtr &mesh, const char *name, const Counted &counted, const char *per)
{
  size_t count = 0;
  for (auto _ : state) {
    const TriangleMeshPieces pieces = analyseTriangleMeshPieces(*mesh);
    count = counted(pieces);
    benchmark::DoNotOptimize(pieces.triangles.data());
  }
  state.counters[name] = double(count);
  state.counters[per] = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
}

void BM_LooseTriangles_Pieces(benchmark::State &state)
{
  piecesOf(state, plateWithLooseTriangles(int(state.range(0))), "laid_pieces",
           [](const TriangleMeshPieces &p) { return p.laid; }, "per_loose");
}
BENCHMARK(BM_LooseTriangles_Pieces)->Unit(benchmark::kMillisecond)->Arg(4000)->Arg(16000)->Arg(32000)->Arg(64000);

// 'boxes' 2 mm boxes in a row 1 mm apart, each missing its +x and +y faces
// (a hole bent round an upright edge, capped along the faces missing), and
// a cylinder of 'sides' sides, 20 mm across and 10 mm high, missing half its
// side (a bent rim of sides + 2 corners) beside them.
MeshPtr bentHoles(int boxes, int sides)
{
  std::vector<std::array<v3f, 3>> soup;
  const int f[8][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4}, {3, 0, 4}, {3, 4, 7}};
  for (int b = 0; b < boxes; ++b) {
    const float x = 3.0f * float(b % 200), y = 3.0f * float(b / 200);
    const v3f c[8] = {{x, y, 0}, {x + 2, y, 0}, {x + 2, y + 2, 0}, {x, y + 2, 0},
                      {x, y, 2}, {x + 2, y, 2}, {x + 2, y + 2, 2}, {x, y + 2, 2}};
    for (const auto &t : f) {
      soup.push_back({c[t[0]], c[t[1]], c[t[2]]});
    }
  }
  const auto at = [&](int i, float z) {
    const double a = 2.0 * M_PI * double(i % sides) / double(sides);
    return v3f(float(-20.0 + 10.0 * std::cos(a)), float(-20.0 + 10.0 * std::sin(a)), z);
  };
  for (int i = 1; i + 1 < sides; ++i) {
    soup.push_back({at(0, 0), at(i + 1, 0), at(i, 0)});
    soup.push_back({at(0, 10), at(i, 10), at(i + 1, 10)});
  }
  for (int i = sides / 2; i < sides; ++i) {
    soup.push_back({at(i, 0), at(i + 1, 0), at(i + 1, 10)});
    soup.push_back({at(i, 0), at(i + 1, 10), at(i, 10)});
  }
  return meshOfSoup(soup);
}

// The pieces of a mesh with bent holes, their caps made: the time per box
// should stay flat, and a cylinder's rim of 2 + 'sides' corners (capped up
// to 384) costs with the cube of them, once.
void BM_BentHoles_Pieces(benchmark::State &state)
{
  piecesOf(state, bentHoles(int(state.range(0)), int(state.range(1))), "capped_holes",
           [](const TriangleMeshPieces &p) { return p.cappedHoles; }, "per_box");
}
BENCHMARK(BM_BentHoles_Pieces)
    ->Unit(benchmark::kMillisecond)
    ->ArgsProduct({{1000, 4000, 16000}, {24}})
    ->Args({1000, 190})
    ->Args({1000, 382})
    ->Args({1000, 1024});

// The scene sliced whole over the triangles' height.
void BM_LooseTriangles_Slice(benchmark::State &state)
{
  const MeshPtr mesh = plateWithLooseTriangles(int(state.range(0)));
  const CSGTree::Holder scene = makeBrush(CSGTree::Holder(new CSGTree_mesh(mesh, "plate", false, "")), 0);
  UniformSlicingPlanner planner(mesh->bbox(), 0.2);
  double area = 0.0;
  std::ostringstream told;
  std::streambuf *err = std::cerr.rdbuf(told.rdbuf());
  for (auto _ : state) {
    area = sliceScene(scene, planner.getPlan(), unsigned(state.range(1)), 0);
  }
  std::cerr.rdbuf(err);
  state.counters["slices"] = double(planner.getPlan()->numSlices());
  state.counters["first_slice_mm2"] = area;
  // The time per loose triangle: flat when the time grows with the mesh.
  state.counters["per_loose"] = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                               benchmark::Counter::kInvert);
  state.counters["peak_MB"] = peakMegabytes();
}
// Arguments: the loose triangles, the threads (0 for one per hardware thread).
BENCHMARK(BM_LooseTriangles_Slice)
    ->Unit(benchmark::kMillisecond)
    ->ArgsProduct({{4000, 16000, 32000, 64000}, {1, 0}});

// The 1,299,600-triangle sphere of the polygon slicer benchmarks, of radius
// 50 mm about (0, 0, 50); broken: its seam and top pole open.
MeshPtr sphere(bool broken)
{
  return bench::uvSphere(50.0f, v3f(0, 0, 50), 571, 1140, broken);
}

// The sphere written twice in one mesh: closed, but two triangles enter
// every edge, so every slice is chained again with several cuts at an edge
// and its loops united.
MeshPtr sphereTwice()
{
  const MeshPtr one = sphere(false);
  PositionMesh *m = new PositionMesh(2 * one->numVertices(), 2 * one->numTriangles(), 0, PositionMesh::MVFPtr());
  for (unsigned copy = 0; copy < 2; ++copy) {
    for (unsigned v = 0; v < one->numVertices(); ++v) {
      std::copy(one->posAt(v), one->posAt(v) + 3, m->posAt(copy * one->numVertices() + v));
    }
    for (unsigned t = 0; t < one->numTriangles(); ++t) {
      for (unsigned k = 0; k < 3; ++k) {
        m->triangleAt(copy * one->numTriangles() + t)[k] = copy * one->numVertices() + one->triangleAt(t)[k];
      }
    }
  }
  m->computeBBox();
  return MeshPtr(m);
}

// The sphere (argument 0), its broken copy (1) or the sphere written twice
// (2) cut into 500 slices of 0.2 mm on every thread, the time of each stage.
void BM_Sphere_ClosedAndBroken(benchmark::State &state)
{
  const MeshPtr mesh = state.range(0) == 2 ? sphereTwice() : sphere(state.range(0) != 0);
  UniformSlicingPlanner planner(sphere(false)->bbox(), 0.2);
  double stage[3] = {0, 0, 0};
  size_t joins = 0;
  for (auto _ : state) {
    TriangleMeshPolygonSlicer slicer;
    Slicer::Step *st = slicer.start(planner.getPlan(), mesh, false);
    for (int k = 0; k < 3; ++k) {
      const Clock::time_point t0 = Clock::now();
      slicer.step(st);
      stage[k] += msSince(t0);
    }
    slicer.deleteStep(st);
    joins = slicer.mendReport().joins;
    benchmark::DoNotOptimize(slicer.m_Contours.size());
  }
  const double n = double(state.iterations());
  state.counters["triangles"] = double(mesh->numTriangles());
  state.counters["joins"] = double(joins);
  state.counters["intersect_ms"] = stage[0] / n;
  state.counters["stitch_and_mend_ms"] = stage[1] / n;
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_Sphere_ClosedAndBroken)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(1)->Arg(2);

// A grid of n x n columns of 1 x 1 x 10 mm, each a closed box of its own, so
// that neighbours each write the face they share (along crossing
// diagonals): closed, not manifold; written inside out (the second
// argument), with a loose triangle beside them (the third). Cut into 50
// slices of 0.2 mm on every thread; the time per column should stay flat.
void BM_ColumnsSharingFaces(benchmark::State &state)
{
  const int n = int(state.range(0));
  std::vector<std::array<v3f, 3>> soup;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const float x = float(i), y = float(j);
      const v3f c[8] = {{x, y, 0},      {x + 1, y, 0},      {x + 1, y + 1, 0},  {x, y + 1, 0},
                        {x, y, 10},     {x + 1, y, 10},     {x + 1, y + 1, 10}, {x, y + 1, 10}};
      const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                            {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
      for (const auto &t : f) {
        soup.push_back({c[t[0]], c[t[1]], c[t[2]]});
        if (state.range(1) != 0) {
          std::swap(soup.back()[1], soup.back()[2]);
        }
      }
    }
  }
  if (state.range(2) != 0) {
    soup.push_back({v3f(-3, 0, 1), v3f(-2, 0.5f, 2), v3f(-2.5f, 1, 3)});
  }
  const MeshPtr mesh = meshOfSoup(soup);
  UniformSlicingPlanner planner(mesh->bbox(), 0.2);
  double area = 0.0;
  for (auto _ : state) {
    TriangleMeshPolygonSlicer slicer;
    slicer.sliceAll(planner.getPlan(), mesh, false);
    area = 0.0;
    for (const SliceContour &c : slicer.m_Contours[25]) {
      for (size_t i = 0, j = c.points.size() - 1; i < c.points.size(); j = i++) {
        area += 0.5e-6 * (double(c.points[j][0]) * c.points[i][1] - double(c.points[i][0]) * c.points[j][1]);
      }
    }
  }
  state.counters["middle_slice_mm2"] = area;
  state.counters["per_column"] = benchmark::Counter(double(n) * n, benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_ColumnsSharingFaces)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"n", "inside_out", "loose"})
    ->ArgsProduct({{16, 32, 64, 128}, {0, 1}, {0, 1}});

// The sphere with a 325,000-triangle sphere of radius 25 mm written inside
// out as a mesh of its own: inside it (argument 0: its cavity, told by rays
// from the second against the first) or reaching out of it (1), or (2) that
// sphere written facing out inside it, for the time of the sound scene. The
// whole scene cut into 500 slices of 0.2 mm on every thread.
void BM_Sphere_WithAnInsideOutSphere(benchmark::State &state)
{
  const MeshPtr outer = sphere(false);
  const MeshPtr inner = bench::uvSphere(25.0f, v3f(state.range(0) == 1 ? 40.0f : 0.0f, 0, 50), 285, 570, false);
  if (state.range(0) != 2) {
    for (unsigned t = 0; t < inner->numTriangles(); ++t) {
      unsigned *x = inner->triangleAt(t);
      std::swap(x[1], x[2]);
    }
  }
  const CSGTree::Holder scene = makeBrush(makeUnion(CSGTree::Holder(new CSGTree_mesh(outer, "outer", false, "")),
                                                    CSGTree::Holder(new CSGTree_mesh(inner, "inner", false, ""))),
                                          0);
  UniformSlicingPlanner planner(outer->bbox(), 0.2);
  double area = 0.0;
  for (auto _ : state) {
    area = sliceScene(scene, planner.getPlan(), 0, 250);
  }
  state.counters["middle_slice_mm2"] = area;
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_Sphere_WithAnInsideOutSphere)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(1)->Arg(2);

} // namespace

BENCHMARK_MAIN();
