// Running out of memory while slicing raises Fatal, which callers catch to
// report or fall back, and the slicer slices again afterwards. The memory is
// bounded here by an allocation budget of this test program.
#include "CSGTreePolygonSlicer.h"
#include "SlicingPlanner.h"

#include "CSGTree_brush.h"
#include "engine.h"

#include "Cadmo/Errors/Fatal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

// Bytes operator new may still hand out; negative: no budget.
std::atomic<long long> g_Budget{-1};

// Every allocation of the scope counts against 'bytes' (frees are not given
// back); one that does not fit in what is left fails.
struct AllocationBudget
{
  explicit AllocationBudget(long long bytes) { g_Budget = bytes; }
  ~AllocationBudget() { g_Budget = -1; }
};

} // namespace

void *operator new(std::size_t n)
{
  if (g_Budget.load(std::memory_order_relaxed) >= 0) {
    // A request beyond what is left fails; smaller ones still succeed.
    if ((long long)n > g_Budget.load()) {
      throw std::bad_alloc();
    }
    g_Budget -= (long long)n;
  }
  if (void *p = std::malloc(n != 0 ? n : 1)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

using Box = Cadmo::Geometry::AAB<3, float>;
using Cadmo::Math::v3f;

void slice(CSGTreePolygonSlicer &slicer, const SlicingPlan *plan, const CSGTree::Holder &tree)
{
  Slicer::Step *st = slicer.start(plan, tree, v3f(0, 0, 0));
  try {
    while (!slicer.step(st)) {
    }
  } catch (...) {
    slicer.deleteStep(st);
    throw;
  }
  slicer.deleteStep(st);
}

CSGTree::Holder sphere(float r)
{
  CSGTree::Holder s = makeSphere(r);
  s->setTransform(Cadmo::Math::translationMatrix(v3f(r, r, r)) * s->transform());
  return makeBrush(s, 0);
}

} // namespace

TEST(SlicerMemory, RunningOutOfMemoryRaisesFatalAndTheSlicerSlicesAgain)
{
  CSGTreePolygonSlicer slicer;
  // A sphere of 2 m at 0.2 mm: ten thousand slices.
  UniformSlicingPlanner large(Box(v3f(0, 0, 0), v3f(2000, 2000, 2000)), 0.2);
  const CSGTree::Holder tree = sphere(1000.0f);
  std::string message = "<sliced within the budget>";
  {
    AllocationBudget budget(32 << 20);
    try {
      slice(slicer, large.getPlan(), tree);
    } catch (const Cadmo::Errors::Fatal &e) {
      message = e.message();
    }
  }
  EXPECT_EQ(message, "[CSGTreePolygonSlicer::step] out of memory while slicing");
  UniformSlicingPlanner small(Box(v3f(0, 0, 0), v3f(10, 10, 10)), 1.0);
  slice(slicer, small.getPlan(), sphere(5.0f));
}
