// The polygon slicers on large input: a 1.3-million-triangle sphere of 100 mm
// cut into 500 slices of 0.2 mm (time per stage, peak memory; alone and as a
// one-leaf scene, on one thread and on all), the lower bound
// of a plain pass that touches each triangle once per slice it crosses, and a
// CSG scene of 100 overlapping spheres minus a box (time per slice).
#include "BenchMeasures.h"
#include "SlicerSpheres.h"
#include "CSGTreePolygonSlicer.h"
#include "SlicingPlanner.h"
#include "TriangleMeshPolygonSlicer.h"

#include "CSGTree.h"
#include "CSGTree_mesh.h"
#include "engine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

namespace {

using bench::Clock;
using bench::msSince;
using bench::peakMegabytes;
using Cadmo::Math::v3f;
using MeshPtr = TriangleMeshPolygonSlicer::MeshPtr;
using bench::uvSphere;

const MeshPtr &bigSphere()
{
  // 1,140 sectors x (2 x 571 - 2) = 1,299,600 triangles.
  static MeshPtr sphere = uvSphere(50.0f, v3f(0, 0, 50), 571, 1140);
  return sphere;
}

void BM_TriangleMeshSlicer_Sphere(benchmark::State &state)
{
  const MeshPtr &mesh = bigSphere();
  UniformSlicingPlanner planner(mesh->bbox(), 0.2);
  double stage[3] = {0, 0, 0};
  for (auto _ : state) {
    TriangleMeshPolygonSlicer slicer;
    slicer.setThreads(unsigned(state.range(0)));
    Slicer::Step *st = slicer.start(planner.getPlan(), mesh, false);
    for (int k = 0; k < 3; ++k) {
      const Clock::time_point t0 = Clock::now();
      slicer.step(st);
      stage[k] += msSince(t0);
    }
    slicer.deleteStep(st);
    benchmark::DoNotOptimize(slicer.m_Contours.size());
  }
  const double n = double(state.iterations());
  state.counters["triangles"] = double(mesh->numTriangles());
  state.counters["slices"] = double(planner.getPlan()->numSlices());
  state.counters["intersect_ms"] = stage[0] / n;
  state.counters["stitch_ms"] = stage[1] / n;
  state.counters["swap_ms"] = stage[2] / n;
  state.counters["peak_MB"] = peakMegabytes();
}
// Argument: the threads (0 for one per hardware thread).
BENCHMARK(BM_TriangleMeshSlicer_Sphere)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1)->Arg(0);

// The lower bound: one pass over the triangles, each cut by the mid-planes of
// the slices it crosses, the points appended to per-slice lists (no joining).
void BM_SinglePass_Sphere(benchmark::State &state)
{
  const MeshPtr &mesh = bigSphere();
  UniformSlicingPlanner planner(mesh->bbox(), 0.2);
  const UniformSlicingPlan &plan = static_cast<const UniformSlicingPlan &>(*planner.getPlan());
  const int ns = plan.numSlices();
  for (auto _ : state) {
    std::vector<std::vector<float>> cuts{size_t(ns)};
    for (unsigned t = 0; t < mesh->numTriangles(); ++t) {
      const unsigned *x = mesh->triangleAt(t);
      const float *p[3] = {mesh->posAt(x[0]), mesh->posAt(x[1]), mesh->posAt(x[2])};
      const float zmin = std::min(p[0][2], std::min(p[1][2], p[2][2]));
      const float zmax = std::max(p[0][2], std::max(p[1][2], p[2][2]));
      const int l0 = std::max(0, int(std::ceil((zmin - plan.zOrigin()) / plan.thickness() - 0.5)));
      const int l1 = std::min(ns - 1, int(std::floor((zmax - plan.zOrigin()) / plan.thickness() - 0.5)));
      for (int l = l0; l <= l1; ++l) {
        const double c = plan.middle(l);
        for (int e = 0; e < 3; ++e) {
          const float *a = p[e], *b = p[(e + 1) % 3];
          const float *lo = a[2] <= b[2] ? a : b, *hi = a[2] <= b[2] ? b : a;
          if (lo[2] < c && c <= hi[2]) {
            const double s = (c - lo[2]) / (hi[2] - lo[2]);
            cuts[size_t(l)].push_back(float(lo[0] + (hi[0] - lo[0]) * s));
            cuts[size_t(l)].push_back(float(lo[1] + (hi[1] - lo[1]) * s));
          }
        }
      }
    }
    benchmark::DoNotOptimize(cuts.data());
  }
}
BENCHMARK(BM_SinglePass_Sphere)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole polygonal run of a slicing job on the large sphere: the mesh as
// the one leaf of brush 0, cut into 500 slices of 0.2 mm, combined and
// cleaned per slice. Argument: the threads (0 for one per hardware thread).
// Steps a started CSG slicer to its end, adding the milliseconds spent slicing
// the primitives and combining them.
void stepTimed(CSGTreePolygonSlicer &slicer, Slicer::Step *st, double &primitives, double &csg)
{
  Clock::time_point t0 = Clock::now();
  bool done = false;
  bool inCsg = false;
  while (!done) {
    done = slicer.step(st);
    if (!inCsg && slicer.currentStage(st) == 1) {
      primitives += msSince(t0);
      t0 = Clock::now();
      inCsg = true;
    }
  }
  csg += msSince(t0);
}

void BM_CSGTreeSlicer_MeshSphere(benchmark::State &state)
{
  const MeshPtr &mesh = bigSphere();
  const CSGTree::Holder scene = makeBrush(CSGTree::Holder(new CSGTree_mesh(mesh, "sphere", false, "")), 0);
  UniformSlicingPlanner planner(mesh->bbox(), 0.2);
  double primitives = 0, csg = 0;
  for (auto _ : state) {
    CSGTreePolygonSlicer slicer;
    slicer.setThreads(unsigned(state.range(0)));
    Slicer::Step *st = slicer.start(planner.getPlan(), scene, v3f(0, 0, 0));
    stepTimed(slicer, st, primitives, csg);
    slicer.deleteStep(st);
    benchmark::DoNotOptimize(slicer.m_Contours.size());
  }
  const double n = double(state.iterations());
  state.counters["slices"] = double(planner.getPlan()->numSlices());
  state.counters["triangles"] = double(mesh->numTriangles());
  state.counters["primitives_ms"] = primitives / n;
  state.counters["csg_ms"] = csg / n;
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_CSGTreeSlicer_MeshSphere)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1)->Arg(0);

// 100 spheres of radius 8 to 12 mm in a 60 mm cube, minus a 30 mm box, in
// one brush, 0.2 mm slices.
CSGTree::Holder sphereScene()
{
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(12.0f, 48.0f), rad(8.0f, 12.0f);
  std::vector<CSGTree::Holder> spheres;
  for (int i = 0; i < 100; ++i) {
    CSGTree::Holder s = makeSphere(rad(rng));
    s->setTransform(Cadmo::Math::translationMatrix(v3f(pos(rng), pos(rng), pos(rng))) * s->transform());
    spheres.push_back(s);
  }
  CSGTree::Holder cut = makeBox(30.0f, 30.0f, 30.0f, false);
  cut->setTransform(Cadmo::Math::translationMatrix(v3f(30, 30, 30)) * cut->transform());
  return makeBrush(makeDifference({makeUnion(spheres), cut}), 0);
}

void BM_CSGTreeSlicer_Spheres(benchmark::State &state)
{
  const CSGTree::Holder scene = sphereScene();
  const Cadmo::Geometry::AAB<3, float> box(v3f(0, 0, 0), v3f(60, 60, 60));
  UniformSlicingPlanner planner(box, 0.2);
  const int ns = planner.getPlan()->numSlices();
  double primitives = 0, csg = 0, triangles = 0;
  for (auto _ : state) {
    CSGTreePolygonSlicer slicer;
    Slicer::Step *st = slicer.start(planner.getPlan(), scene, v3f(0, 0, 0));
    stepTimed(slicer, st, primitives, csg);
    triangles = 0;
    for (const auto &m : static_cast<CSGTreePolygonSlicer_Step *>(st)->scene->primitives) {
      triangles += double(m->numTriangles());
    }
    slicer.deleteStep(st);
    benchmark::DoNotOptimize(slicer.m_Contours.size());
  }
  const double n = double(state.iterations());
  state.counters["slices"] = double(ns);
  state.counters["triangles"] = triangles;
  state.counters["primitives_ms"] = primitives / n;
  state.counters["csg_ms_per_slice"] = csg / n / double(ns);
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_CSGTreeSlicer_Spheres)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
