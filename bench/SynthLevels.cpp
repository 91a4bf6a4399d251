// The synthesis run level by level on the headless context, for a unit cube and
// a 20,000-triangle sphere with a 64 x 64 exemplar at finest levels 3 to 6:
// extraction, setVoxels, one randomize, upsample and optimize pass at the
// finest level, finish (texture coordinates of all levels and the read-back)
// and the thickening of the result by 2.5, each timed apart. Argument 0 picks
// the mesh (0 cube, 1 sphere), argument 1 the level.
#include "FeatureDistanceMap.h"
#include "LibSynth.h"
#include "Optimizer.h"
#include "SurfaceVoxelExtractor.h"

#include "BenchContext.h"
#include "SynthMeshes.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

using bench::ensureContext;

const Optimizer::t_Weights weights = {20.0f, 100.0f, 50.0f, 10.0f, 40.0f, 0.0f};

const SynthBench::t_Mesh &meshOf(int which)
{
  return which == 0 ? SynthBench::unitCube() : SynthBench::sphere();
}

// The finest voxels of a mesh at a level, extracted once.
const std::vector<Synthesis::Voxel2> &voxelsOf(int which, int level)
{
  static std::map<std::pair<int, int>, std::vector<Synthesis::Voxel2>> cache;
  auto found = cache.find({which, level});
  if (found != cache.end())
    return found->second;
  SurfaceVoxelExtractor extractor;
  std::vector<Synthesis::Voxel2> v = LibSynth::voxelsOf(extractor.extract(meshOf(which), 1 << level), 1 << level);
  return cache[{which, level}] = std::move(v);
}

// A 64 x 64 exemplar of bright discs on a dark field, binarised.
const Cadmo::Image::ImageRGB &exemplar()
{
  static Cadmo::Image::ImageRGB image(64, 64, 0);
  static bool made = false;
  if (!made) {
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const int dx = x % 16 - 8, dy = y % 16 - 8;
        if (dx * dx + dy * dy < 25)
          image.pixel(x, y) = v3b(255, 255, 255);
      }
    made = true;
  }
  return image;
}

// The optimizer with a run prepared up to the finest level (no optimize pass
// yet), running.
Optimizer &prepared(int which, int level)
{
  static std::unique_ptr<Optimizer> o;
  if (!o)
    o.reset(new Optimizer());
  o->setTileSizes(100, 50);
  o->setVoxels(voxelsOf(which, level), level);
  o->setExemplar(exemplar(), Synthesis::featureDistanceMap(exemplar()), 0.05f);
  o->initPlanesAndLayers();
  o->initStates();
  o->setChoice(0, 0);
  o->begin();
  o->randomize(1.0f);
  for (int l = 1; l <= level; ++l)
    o->upsample(l);
  return *o;
}

void counters(benchmark::State &state, int which, int level)
{
  state.counters["voxels"] = double(voxelsOf(which, level).size());
}

void BM_SynthLevelsExtract(benchmark::State &state)
{
  ensureContext();
  const int which = int(state.range(0)), level = int(state.range(1));
  SurfaceVoxelExtractor extractor;
  for (auto _ : state)
    benchmark::DoNotOptimize(extractor.extract(meshOf(which), 1 << level).size());
  counters(state, which, level);
}

void BM_SynthLevelsSetVoxels(benchmark::State &state)
{
  ensureContext();
  const int which = int(state.range(0)), level = int(state.range(1));
  Optimizer &o = prepared(which, level);
  o.finish();
  for (auto _ : state)
    o.setVoxels(voxelsOf(which, level), level);
  counters(state, which, level);
}

void BM_SynthLevelsRandomize(benchmark::State &state)
{
  ensureContext();
  const int which = int(state.range(0)), level = int(state.range(1));
  Optimizer &o = prepared(which, level);
  for (auto _ : state)
    o.randomize(0.5f);
  o.finish();
  counters(state, which, level);
}

void BM_SynthLevelsUpsample(benchmark::State &state)
{
  ensureContext();
  const int which = int(state.range(0)), level = int(state.range(1));
  Optimizer &o = prepared(which, level);
  for (auto _ : state)
    o.upsample(level);
  o.finish();
  counters(state, which, level);
}

// One optimize pass over the finest level (all colour classes).
void BM_SynthLevelsOptimize(benchmark::State &state)
{
  ensureContext();
  const int which = int(state.range(0)), level = int(state.range(1));
  Optimizer &o = prepared(which, level);
  for (auto _ : state)
    o.optimize(weights);
  o.finish();
  counters(state, which, level);
  state.counters["classes"] = double(o.hierarchy().subPasses[size_t(level)].size());
}

void BM_SynthLevelsFinish(benchmark::State &state)
{
  ensureContext();
  const int which = int(state.range(0)), level = int(state.range(1));
  Optimizer &o = prepared(which, level);
  for (auto _ : state) {
    o.finish();
    state.PauseTiming();
    o.begin();
    state.ResumeTiming();
  }
  o.finish();
  counters(state, which, level);
}

void BM_SynthLevelsThicken(benchmark::State &state)
{
  ensureContext();
  const int which = int(state.range(0)), level = int(state.range(1));
  Optimizer &o = prepared(which, level);
  o.optimize(weights);
  o.finish();
  const std::vector<SynthCell> cells = LibSynth::collectCells(o.levelVoxels(level), o.levelUVs(level),
                                                              o.levelFeatureImage(level), &exemplar(), 1 << level);
  size_t n = 0;
  for (auto _ : state)
    n = LibSynth::thicken(cells, 2.5f).size();
  counters(state, which, level);
  state.counters["cells"] = double(n);
}

void levels(benchmark::internal::Benchmark *b)
{
  for (int which = 0; which < 2; ++which)
    for (int level = 3; level <= 6; ++level)
      b->Args({which, level});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SynthLevelsExtract)->Apply(levels);
BENCHMARK(BM_SynthLevelsSetVoxels)->Apply(levels);
BENCHMARK(BM_SynthLevelsRandomize)->Apply(levels);
BENCHMARK(BM_SynthLevelsUpsample)->Apply(levels);
BENCHMARK(BM_SynthLevelsOptimize)->Apply(levels)->Iterations(1);
BENCHMARK(BM_SynthLevelsFinish)->Apply(levels);
BENCHMARK(BM_SynthLevelsThicken)->Apply(levels);

} // namespace

BENCHMARK_MAIN();
