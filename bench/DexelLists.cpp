// Rasterising 50 overlapping spheres (2,000 triangles each) into the dexel
// lists at 256 x 256 and 512 x 512 on a headless context: time of one
// renderPrimitives call (lists cleared and every sphere drawn), the records it
// used, the regrowths of the records buffer, and the mean and longest list.
// The first call of a scene grows the budget once; later calls do not.
#include "DexelCSGProcessor.h"

#include "engine.h"

#include "BenchContext.h"

#include "glimt/glimt.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;

namespace {

// The context sits in a function-level static, so the returned reference outlives the call. Each
// call destroys the previous context, so a processor built on it must be gone by then: keep one
// BenchProcessor alive at a time.
std::unique_ptr<CSGProcessingContext> &freshContext()
{
  static std::unique_ptr<CSGProcessingContext> c;
  c.reset(new CSGProcessingContext());
  return c;
}

class BenchProcessor : public DexelCSGProcessor
{
public:
  BenchProcessor() : DexelCSGProcessor(freshContext()) {}
  Cadmo::Geometry::AAB<3, float> process(int) override { return {}; }
  bool renderView(bool) override { return true; }
  // Returning the unit unchanged means that no extra image unit is taken.
  int bindExtraImages(RenderProgram &, int unit, bool) override { return unit; }
  int unbindExtraImages(RenderProgram &, int unit, bool) override { return unit; }
  bool rebuildRenderProgram() override { return true; }
  void resetEvaluation() override {}
  // Counts attempts, including those where the base call returns false.
  bool growRecords() override
  {
    ++regrowths;
    return DexelLinkedList::growRecords();
  }
  int regrowths = 0;
};

// A sphere of 20 stacks x 50 slices (2,000 triangles) of radius r at c.
Holder sphere(const v3f &c, float r)
{
  const int stacks = 20, slices = 50;
  std::vector<v3f> points;
  std::vector<Cadmo::Math::v3i> triangles;
  points.push_back(c + v3f(0, 0, -r));
  for (int i = 1; i < stacks; ++i) {
    const float t = float(M_PI) * float(i) / float(stacks);
    for (int j = 0; j < slices; ++j) {
      const float a = 2.0f * float(M_PI) * float(j) / float(slices);
      points.push_back(c + v3f(r * std::sin(t) * std::cos(a), r * std::sin(t) * std::sin(a), -r * std::cos(t)));
    }
  }
  points.push_back(c + v3f(0, 0, r));
  const int top = int(points.size()) - 1;
  // Index of slice j on ring i, with i from 1 to stacks - 1. Index 0 is the lower pole, and j
  // wraps so that the last slice closes onto the first: ring(1, 50) = 1, ring(2, 0) = 51, ring(19,
  // 49) = 950, just below top = 951.
  auto ring = [&](int i, int j) { return 1 + (i - 1) * slices + (j % slices); };
  for (int j = 0; j < slices; ++j) {
    // Both fans and the quads below are wound so that their normals point outwards.
    triangles.push_back(Cadmo::Math::v3i(0, ring(1, j + 1), ring(1, j)));
    triangles.push_back(Cadmo::Math::v3i(top, ring(stacks - 1, j), ring(stacks - 1, j + 1)));
  }
  for (int i = 1; i < stacks - 1; ++i) {
    for (int j = 0; j < slices; ++j) {
      triangles.push_back(Cadmo::Math::v3i(ring(i, j), ring(i, j + 1), ring(i + 1, j + 1)));
      triangles.push_back(Cadmo::Math::v3i(ring(i, j), ring(i + 1, j + 1), ring(i + 1, j)));
    }
  }
  return makePolyhedron(points, triangles);
}

void BM_DexelListsSpheres(benchmark::State &state)
{
  bench::ensureContext(16);
  const int side = int(state.range(0));
  BenchProcessor p;
  const int res[2] = {side, side};
  p.init(res, 0);
  std::vector<Holder> spheres;
  for (int k = 0; k < 50; ++k) {
    const float a = 0.7f * float(k);
    // Centres lie on a circle of radius 2.5 about (5, 5) and rise from z = 5 to 7.45, so with
    // radius 2.5 every sphere stays inside [0,10]^3.
    spheres.push_back(sphere(v3f(5.0f + 2.5f * std::cos(a), 5.0f + 2.5f * std::sin(a), 5.0f + 0.05f * float(k)), 2.5f));
  }
  p.setScene(makeUnion(spheres));
  p.prepare();
  Frustum f;
  // The tight-box view of [0,10]^3: near 1, far -11.
  f.setProjection(m4x4f(0.2f, 0, 0, -1, 0, 0.2f, 0, -1, 0, 0, 1.0f / 6.0f, -10.0f / 12.0f, 0, 0, 0, 1));
  p.setViewMatrices(f);
  const DexelCSGProcessor::ColorTargetRef none;
  // Untimed, so that the first growth of the records stays out of the measurement.
  bool ok = p.renderPrimitives(none, false, true, -1.0f, 1.0f);
  const int firstRegrowths = p.regrowths;
  for (auto _ : state) {
    // The call stands left of && so that it still runs after an earlier failure. glFinish brings
    // the GPU's work into the measured time.
    ok = p.renderPrimitives(none, false, true, -1.0f, 1.0f) && ok;
    glFinish();
  }
  const uint32_t used = p.readCounter();
  // List lengths, walked on the CPU.
  const size_t R = size_t(side) * size_t(side);
  std::vector<uint32_t> w(p.records().size() / 4);
  glBindBuffer(GL_COPY_READ_BUFFER, p.records().glId());
  glGetBufferSubData(GL_COPY_READ_BUFFER, 0, GLsizeiptr(w.size() * 4), w.data());
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  size_t total = 0, longest = 0, covered = 0;
  for (size_t px = 0; px < R; ++px) {
    size_t n = 0;
    // The first R words are the list heads, one per pixel, and the word at a record's index links
    // to the next. Index 0 is itself a head, so 0 can end a list. The bound on n stops a cyclic
    // list.
    for (uint32_t r = w[px]; r != 0 && n < w.size(); r = w[r]) {
      ++n;
    }
    total += n;
    longest = std::max(longest, n);
    // Empty pixels are left out of the mean: lengths 0, 4 and 6 give 5.
    covered += n > 0 ? 1 : 0;
  }
  state.counters["ok"] = ok ? 1 : 0;
  state.counters["records"] = double(used);
  state.counters["regrowths_first"] = firstRegrowths;
  state.counters["regrowths_later"] = p.regrowths - firstRegrowths;
  state.counters["mean_list"] = covered ? double(total) / double(covered) : 0.0;
  state.counters["max_list"] = double(longest);
}

} // namespace

// Wall time is used because waiting for the GPU need not show up as CPU time.
BENCHMARK(BM_DexelListsSpheres)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
