// The A-buffer on the headless context: insertion passes of sphere meshes of
// 20,000 and 200,000 triangles at 256 and 512 pixels a side, and of 64
// concentric spheres (lists 128 deep at the centre); the CPU walk of the
// lists through the mapping. Counters: fragments per pass and per second.
#include "Staxelizer.h"

#include "BenchContext.h"
#include "Cadmo/GPUMesh/GPUMesh.h"

#include "glimt/glimt.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

typedef Cadmo::GPUMesh::GPUMesh<Cadmo::GPUMesh::MVF_pos3> Mesh;
typedef Cadmo::Math::Matrix4x4<float> Mat;

// Appends a sphere of radius r (2 * n * n triangles, outward).
void addSphere(Mesh &mesh, float r, int n)
{
  const float pi = 3.14159265f;
  auto point = [&](int i, int j) {
    const float theta = pi * float(i) / float(n), phi = 2 * pi * float(j) / float(n);
    return Cadmo::Math::v3f(r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi),
                            r * std::cos(theta));
  };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const auto a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
      mesh.vertex(a);
      mesh.vertex(b);
      mesh.vertex(c);
      mesh.vertex(a);
      mesh.vertex(c);
      mesh.vertex(d);
    }
  }
}

std::unique_ptr<Mesh> spheres(int count, int n)
{
  std::unique_ptr<Mesh> mesh(new Mesh());
  mesh->begin(GL_TRIANGLES);
  for (int k = 1; k <= count; ++k)
    addSphere(*mesh, 0.9f * float(k) / float(count), n);
  mesh->end();
  return mesh;
}

const Mat e_Ortho(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1);

// One pass of the mesh: clear, draw, staxelize.
bool pass(Staxelizer &s, const Mesh &mesh)
{
  s.clear();
  s.begin(e_Ortho, Mat::identity());
  mesh.render();
  return s.staxelize();
}

// Sizes the table for the scene (the retry protocol): a pass that ran out of
// records runs again with a fifth more than it tried to insert.
void sizeForScene(Staxelizer &s, const Mesh &mesh)
{
  if (!pass(s, mesh)) {
    s.setNumRecords(unsigned(s.readNumInserted() * 1.2));
    pass(s, mesh);
  }
}

// Sizes the table for the scene, then times clear + pass, wall-clock: the GPU
// work runs on the renderer's own threads.
void runPasses(benchmark::State &state, const Mesh &mesh, unsigned v)
{
  Staxelizer s;
  s.init(v, 1 << 16);
  sizeForScene(s, mesh);
  const unsigned fragments = s.readNumInserted();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pass(s, mesh));
  }
  state.counters["fragments"] = double(fragments);
  state.counters["fragments_per_s"] =
    benchmark::Counter(double(fragments) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// sphere triangles: 2 * n * n with n = 100 (20,000) or 316 (199,712).
void BM_ABufferSpherePass(benchmark::State &state)
{
  bench::ensureContext();
  auto mesh = spheres(1, int(state.range(0)));
  runPasses(state, *mesh, unsigned(state.range(1)));
}
BENCHMARK(BM_ABufferSpherePass)
  ->Args({100, 256})
  ->Args({100, 512})
  ->Args({316, 256})
  ->Args({316, 512})
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);

void BM_ABufferConcentricSpheresPass(benchmark::State &state)
{
  bench::ensureContext();
  auto mesh = spheres(64, 40);
  runPasses(state, *mesh, unsigned(state.range(0)));
}
BENCHMARK(BM_ABufferConcentricSpheresPass)->Arg(256)->Arg(512)->UseRealTime()->Unit(benchmark::kMillisecond);

// Clear alone: the part of a pass that grows with V^2.
void BM_ABufferClear(benchmark::State &state)
{
  bench::ensureContext();
  Staxelizer s;
  s.init(unsigned(state.range(0)), 1 << 16);
  for (auto _ : state) {
    s.clear();
    glFinish();
  }
}
BENCHMARK(BM_ABufferClear)->Arg(256)->Arg(512)->UseRealTime()->Unit(benchmark::kMillisecond);

// The CPU walk of every list after a pass of the concentric spheres.
void BM_ABufferCPUWalk(benchmark::State &state)
{
  bench::ensureContext();
  auto mesh = spheres(64, 40);
  const unsigned v = unsigned(state.range(0));
  Staxelizer s;
  s.init(v, 1 << 16);
  sizeForScene(s, *mesh);
  const unsigned fragments = s.readNumInserted();
  for (auto _ : state) {
    s.mapRecordsToCPU();
    uint64_t sum = 0;
    for (unsigned y = 0; y < v; ++y)
      for (unsigned x = 0; x < v; ++x)
        for (uint32_t r = s.cpuHead(x, y); r != 0; r = s.cpuNext(r))
          sum += s.cpuDepth(r) + s.cpuFacing(r);
    benchmark::DoNotOptimize(sum);
    s.unmapRecordsFromCPU();
  }
  state.counters["fragments"] = double(fragments);
  state.counters["fragments_per_s"] =
    benchmark::Counter(double(fragments) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ABufferCPUWalk)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
