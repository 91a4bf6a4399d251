// Running out of memory while the dexel slicer files its edges raises Fatal
// (the records are unmapped again), and the slicer slices again afterwards.
// The memory is bounded by an allocation budget of this test program, which
// only the C++ allocations of the slicer count against.
#include "GLHelpersTestSupport.h"

#include "CSGTreeDexelSlicer.h"
#include "SlicingPlanner.h"

#include "engine.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/Matrix4x4.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Bytes operator new may still hand out; negative: no budget.
std::atomic<long long> g_Budget{-1};

} // namespace

void *operator new(std::size_t n)
{
  if (g_Budget.load(std::memory_order_relaxed) >= 0) {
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
// operator new above takes its memory from malloc, so free is its match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

TEST(DexelSlicerMemory, RunningOutOfMemoryRaisesFatalAndTheSlicerSlicesAgain)
{
  GL_CHILD([] {
    CSGTree::Holder cube = makeBox(2, 2, 2, false);
    cube->setTransform(Cadmo::Math::translationMatrix(Cadmo::Math::v3f(1, 1, 0)) * cube->transform());
    const CSGTree::Holder scene = makeBrush(cube, 0);
    Cadmo::Geometry::AAB<3, float> box;
    box.mins = Cadmo::Math::v3f(0, 0, 0);
    box.maxs = Cadmo::Math::v3f(4, 4, 2);
    const UniformSlicingPlanner planner(box, 0.5);
    CSGTreeDexelSlicer slicer;
    const auto run = [&] {
      Slicer::Step *st = slicer.start(0.5f, planner.getPlan(), scene, box, box, false, 0, 0, false, 0, 0);
      while (!slicer.step(st)) {
      }
      slicer.deleteStep(st);
    };
    // A first run loads every GL entry point the slicer uses (the loader
    // allocates as it does).
    run();

    Slicer::Step *st = slicer.start(0.5f, planner.getPlan(), scene, box, box, false, 0, 0, false, 0, 0);
    EXPECT_FALSE(slicer.step(st)); // the tile is drawn
    std::string message;
    g_Budget = 64; // not one edge set node more
    try {
      slicer.step(st);
    } catch (const Cadmo::Errors::Fatal &e) {
      message = e.message();
    }
    g_Budget = -1;
    EXPECT_EQ(message, "[CSGTreeDexelSlicer::step] out of memory while slicing");
    slicer.deleteStep(st);

    slicer.m_Contours.erase();
    run();
    ASSERT_EQ(slicer.m_Contours.size(), 4u);
    for (uint32_t s = 0; s < 4; ++s) {
      ASSERT_EQ(slicer.m_Contours[s].size(), 1u);
      EXPECT_EQ(slicer.m_Contours[s][0].points.size(), 17u);
    }
  });
}
