// The exact box of a scene of one triangle mesh, without drawing: a cube of
// 12 triangles, and a closed grid cube of 1.3 M triangles (a pass and a sum
// over its edges on several threads), alone and with one triangle missing
// (its pieces found and the open one set aside for drawing: the work before
// the drawing).
#include "CSGTreeUnionBox.h"
#include "engine.h"

#include <benchmark/benchmark.h>

#include <vector>

using Cadmo::Math::v3f;
using Cadmo::Math::v3i;
using Holder = CSGTree::Holder;

namespace {

// A cube of side 40 whose faces are grids of n x n squares, corners shared.
Holder fineCube(int n, bool missing)
{
  std::vector<v3f> points;
  std::vector<v3i> faces;
  const float s = 40.0f;
  const v3f axes[6][3] = {{v3f(0, 0, 0), v3f(0, s, 0), v3f(s, 0, 0)}, {v3f(0, 0, s), v3f(s, 0, 0), v3f(0, s, 0)},
                          {v3f(0, 0, 0), v3f(s, 0, 0), v3f(0, 0, s)}, {v3f(0, s, 0), v3f(0, 0, s), v3f(s, 0, 0)},
                          {v3f(0, 0, 0), v3f(0, 0, s), v3f(0, s, 0)}, {v3f(s, 0, 0), v3f(0, s, 0), v3f(0, 0, s)}};
  for (const auto &f : axes) {
    const int first = int(points.size());
    for (int j = 0; j <= n; ++j) {
      for (int i = 0; i <= n; ++i) {
        const float u = float(i) / float(n), v = float(j) / float(n);
        points.push_back(v3f(f[0][0] + u * f[1][0] + v * f[2][0], f[0][1] + u * f[1][1] + v * f[2][1],
                             f[0][2] + u * f[1][2] + v * f[2][2]));
      }
    }
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const int p = first + j * (n + 1) + i;
        faces.push_back(v3i(p, p + 1, p + n + 2));
        faces.push_back(v3i(p, p + n + 2, p + n + 1));
      }
    }
  }
  if (missing) {
    faces.pop_back();
  }
  return makeBrush(makePolyhedron(points, faces), 0);
}

void BM_MeshBoxFit(benchmark::State &state)
{
  const Holder scene = fineCube(int(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(measureUnionOfMeshes(scene).kind);
  }
}

} // namespace

// n = 1 (12 triangles), 18 (3,888: split into pieces at once), 19 (4,332:
// looked at first), 129 (199,692: on one thread) and 329 (1,298,892);
// closed, and one triangle missing.
BENCHMARK(BM_MeshBoxFit)
    ->Args({1, 0})
    ->Args({18, 0})
    ->Args({19, 0})
    ->Args({129, 0})
    ->Args({329, 0})
    ->Args({129, 1})
    ->Args({329, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
