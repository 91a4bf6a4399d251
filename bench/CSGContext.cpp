// Compiling scenes of 10,000 and 60,000 primitives: the upload (collection,
// identifiers, regions of interest, tables) and the expression of one brush,
// for a union chain (s = union(s, x)), nested differences (s = difference(s,
// x)) and 1,000 meshes each placed many times at the same place (instances).
// Expect n log n in nodes. Runs on a headless OpenGL context.
#include "CSGProcessingContext.h"
#include "PrimitiveFactoryTable.h"
#include "RasterizablePrimitives.h"

#include "CSGTree_brush.h"
#include "CSGTree_op.h"

#include "BenchContext.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

using Holder = CSGTree::Holder;
using Box = Cadmo::Geometry::AAB<3, float>;

namespace {

struct BenchLeaf : public CSGTree
{
  BenchLeaf(float x, const std::string &key) : m_Key(key)
  {
    m_Box.mins = Cadmo::Math::v3f(x, 0, 0);
    m_Box.maxs = Cadmo::Math::v3f(x + 1.5f, 1, 1);
  }
  std::string hash() const override { return m_Key; }
  Box m_Box;
  std::string m_Key;
};

struct BoxPrimitive : public RasterizablePrimitives
{
  void load(CSGTree::Holder node) override { m_Box = dynamic_cast<BenchLeaf &>(*node).m_Box; }
  Box &box() override { return m_Box; }
  Box m_Box;
};

PrimitiveFactoryTable &factories()
{
  static PrimitiveFactoryTable table;
  static bool registered = false;
  if (!registered) {
    table.registerFactory<BenchLeaf>([](CSGTree::Holder node) -> RasterizablePrimitives * {
      BoxPrimitive *p = new BoxPrimitive();
      p->load(node);
      return p;
    });
    registered = true;
  }
  return table;
}

// 0: union chain, 1: nested differences, 2: 1,000 repeated meshes in a union chain.
Holder scene(int kind, int n)
{
  auto leafAt = [&](int i) {
    if (kind == 2) {
      return Holder(new BenchLeaf(float(i % 1000), "mesh" + std::to_string(i % 1000)));
    }
    return Holder(new BenchLeaf(float(i), std::string()));
  };
  Holder s = leafAt(0);
  const int op = kind == 1 ? CSGTree_op::e_Difference : CSGTree_op::e_Union;
  for (int i = 1; i < n; ++i) {
    s = Holder(new CSGTree_op(op, s, leafAt(i)));
  }
  return Holder(new CSGTree_brush(s, 0));
}

const Holder &cachedScene(int kind, int n)
{
  static std::map<std::pair<int, int>, Holder> s_Scenes;
  Holder &h = s_Scenes[{kind, n}];
  if (h.isNull()) {
    h = scene(kind, n);
  }
  return h;
}

void BM_Upload(benchmark::State &state)
{
  bench::ensureContext(16);
  CSGProcessingContext c;
  c.m_Root = cachedScene(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    c.uploadPrimitiveTables(factories());
  }
  state.counters["records"] = double(c.m_Primitives.size());
  state.counters["counters"] = double(c.m_NumCSGIds);
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

// One pass of the upload: 0 collection, 1 identifiers, 2 regions of
// interest, 3 tables; the earlier passes run untimed before it.
struct PassContext : public CSGProcessingContext
{
  void run(int pass, bool timed, benchmark::State &state)
  {
    if (!timed) {
      state.PauseTiming();
    }
    switch (pass) {
    case 0:
      clearTables();
      collectPrimitives(factories());
      break;
    case 1:
      m_NumCSGIds = assignCSGIds();
      break;
    case 2:
      computeRegionsOfInterest();
      break;
    default:
      uploadTables();
      break;
    }
    if (!timed) {
      state.ResumeTiming();
    }
  }
};

void BM_Pass(benchmark::State &state)
{
  bench::ensureContext(16);
  PassContext c;
  c.m_Root = cachedScene(int(state.range(1)), int(state.range(2)));
  const int pass = int(state.range(0));
  for (auto _ : state) {
    for (int p = 0; p <= pass; ++p) {
      c.run(p, p == pass, state);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(2));
}

void BM_Expression(benchmark::State &state)
{
  bench::ensureContext(16);
  CSGProcessingContext c;
  c.m_Root = cachedScene(int(state.range(0)), int(state.range(1)));
  c.uploadPrimitiveTables(factories());
  size_t length = 0;
  for (auto _ : state) {
    length = c.buildCSGExpression(0).size();
    benchmark::DoNotOptimize(length);
  }
  state.counters["chars"] = double(length);
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

} // namespace

BENCHMARK(BM_Upload)->ArgsProduct({{0, 1, 2}, {10000, 60000}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pass)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}, {10000, 60000}})->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expression)->ArgsProduct({{0, 1, 2}, {10000, 60000}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
