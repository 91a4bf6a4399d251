// Throughput of the scene engine's shape operations: sphere meshes through the
// tessellation cache (equal scales: one miss, then hits; varied scales: one
// miss per resolution, the cache emptied each round), and the linear offset and
// vertex welding of a mesh of about a million triangles.
#include "CSGTree_mesh.h"
#include "CSGTree_tessellated.h"
#include "engine.h"
#include "meshops/CSGTreeMeshOps.h"
#include "shapes/GridMeshes.h"
#include "tessellation/Tessellation.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <vector>

namespace {

std::vector<CSGTree::Holder> spheres(bool varied)
{
  std::vector<CSGTree::Holder> nodes;
  for (int i = 0; i < 10000; ++i) {
    // Varied: radii from 0.05 to 7.5 mm, resolutions 4 to 63 (about 60
    // meshes made, the rest cache hits; all of them fit the budget).
    const float r = varied ? 0.05f + (float)(i % 1000) * 0.0075f : 5.0f;
    nodes.push_back(makeSphere(r));
  }
  return nodes;
}

void runGetMesh(benchmark::State &state, bool varied)
{
  for (auto _ : state) {
    state.PauseTiming();
    CSGTreeTessellation::clearCaches();
    std::vector<CSGTree::Holder> nodes = spheres(varied);
    state.ResumeTiming();
    size_t vertices = 0;
    for (const CSGTree::Holder &h : nodes) {
      vertices += static_cast<const CSGTree_tessellated *>(h.raw())->getMesh()->numVertices();
    }
    benchmark::DoNotOptimize(vertices);
    state.PauseTiming();
    nodes.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_GetMeshEqualScale(benchmark::State &state) { runGetMesh(state, false); }
void BM_GetMeshVariedScale(benchmark::State &state) { runGetMesh(state, true); }

// A welded sphere mesh of 995,328 triangles (grid 289).
CSGTree::Holder bigSphereNode()
{
  return CSGTree::Holder(new CSGTree_mesh(t_MeshPtr(CSGTreeShapes::makeSphereMesh(0.5f, 289)), "polyhedron", false, ""));
}

void BM_LinearOffsetMillionTriangles(benchmark::State &state)
{
  CSGTree::Holder node = bigSphereNode();
  const std::vector<OffsetRecord> offsets = {{Cadmo::Math::v3f(0, 0, 1), 0.1f}, {Cadmo::Math::v3f(1, 0, 0), 0.1f}};
  for (auto _ : state) {
    CSGTree::Holder grown = linearOffset(node, offsets);
    benchmark::DoNotOptimize(grown.raw());
  }
  state.SetItemsProcessed(state.iterations() * 995328);
}

void BM_MergeVerticesMillionTriangles(benchmark::State &state)
{
  // Separate triangles: three records per triangle to weld.
  t_MeshPtr welded(CSGTreeShapes::makeSphereMesh(0.5f, 289));
  t_MeshPtr separate(welded->newSeparatedTriangles());
  CSGTree::Holder node(new CSGTree_mesh(separate, "polyhedron", false, ""));
  std::streambuf *err = std::cerr.rdbuf(nullptr); // mute the before/after counts
  for (auto _ : state) {
    CSGTree::Holder merged = mergeVertices(node);
    benchmark::DoNotOptimize(merged.raw());
  }
  std::cerr.rdbuf(err);
  state.SetItemsProcessed(state.iterations() * 995328);
}

} // namespace

BENCHMARK(BM_GetMeshEqualScale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetMeshVariedScale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearOffsetMillionTriangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeVerticesMillionTriangles)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
