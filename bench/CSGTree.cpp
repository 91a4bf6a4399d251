// Scene trees of a million nodes: building and releasing a chain of nested
// operations (the scripts' s = union({s, x})) and a balanced union of boxes,
// and the whole-tree box, copy and text on both. Time should grow linearly
// with the node count; the native stack stays flat.
#include "CSGTreeVisitor.h"
#include "engine.h"

#include <benchmark/benchmark.h>

#include <map>

using Holder = CSGTree::Holder;

namespace {

Holder chain(int n)
{
  Holder s = makeSphere(1.0f);
  for (int i = 1; i < n; ++i) {
    s = makeUnion(s, makeSphere(1.0f + float(i % 5)));
  }
  return s;
}

Holder balancedBoxes(int n)
{
  std::vector<Holder> boxes;
  boxes.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    boxes.push_back(makeBox(1.0f, 1.0f, float(1 + i % 7), true));
  }
  return makeUnion(boxes);
}

// Trees kept between the runs of the read-only benchmarks.
const Holder &tree(bool balanced, int n)
{
  static std::map<std::pair<bool, int>, Holder> s_Trees;
  Holder &h = s_Trees[{balanced, n}];
  if (h.isNull()) {
    h = balanced ? balancedBoxes(n) : chain(n);
  }
  return h;
}

void BM_ChainBuildAndRelease(benchmark::State &state)
{
  for (auto _ : state) {
    Holder s = chain(int(state.range(0)));
    s.release();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BalancedUnionOfBoxesBuildAndRelease(benchmark::State &state)
{
  for (auto _ : state) {
    Holder s = balancedBoxes(int(state.range(0)));
    s.release();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool Balanced>
void BM_ComputeBBox(benchmark::State &state)
{
  const Holder &t = tree(Balanced, int(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(computeBBox(t));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool Balanced>
void BM_CloneTree(benchmark::State &state)
{
  const Holder &t = tree(Balanced, int(state.range(0)));
  for (auto _ : state) {
    Holder copy(cloneTree(t));
    benchmark::DoNotOptimize(copy.raw());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool Balanced>
void BM_TreeToString(benchmark::State &state)
{
  const Holder &t = tree(Balanced, int(state.range(0)));
  for (auto _ : state) {
    std::string text = treeToString(t);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

#define ZZ_SIZES ->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_ChainBuildAndRelease) ZZ_SIZES;
BENCHMARK(BM_BalancedUnionOfBoxesBuildAndRelease) ZZ_SIZES;
BENCHMARK_TEMPLATE(BM_ComputeBBox, false) ZZ_SIZES;
BENCHMARK_TEMPLATE(BM_ComputeBBox, true) ZZ_SIZES;
BENCHMARK_TEMPLATE(BM_CloneTree, false) ZZ_SIZES;
BENCHMARK_TEMPLATE(BM_CloneTree, true) ZZ_SIZES;
BENCHMARK_TEMPLATE(BM_TreeToString, false) ZZ_SIZES;
BENCHMARK_TEMPLATE(BM_TreeToString, true) ZZ_SIZES;

BENCHMARK_MAIN();
