// The bridge optimiser through its entry operations: the elements made, the
// greedy step, the statistics and the structure left behind. Inputs in
// 0.001 mm slice units for x and y, mm for z.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BridgeOptimizer.h"
#include "Cadmo/Errors/Fatal.h"

using Cadmo::Math::v3f;

namespace {

BridgeParameters::Ptr parameters()
{
  BridgeParameters::Ptr p(new BridgeParameters());
  p->unitScale = v3f(0.001f, 0.001f, 1.0f);
  return p;
}

// Takes an optimiser through its whole life in the constructor: create, step until done, release,
// with the stderr text of each stage kept for the tests. results holds one entry per step, and its
// last is true only when the search ended by itself. The structure outlives the handle, so tests
// can inspect it afterwards.
struct OptimizerRun
{
  // The leading :: is needed because the member hides the function of the same name. The structure
  // is built from this member, so it must be declared after it.
  BridgeParameters::Ptr parameters = ::parameters();
  BridgeStructure::Ptr structure = BridgeStructure::Ptr(new BridgeStructure(parameters));
  BridgeOptimizerHandle handle;
  std::string created, released;
  std::vector<std::string> steps;
  std::vector<bool> results;

  OptimizerRun(const std::vector<BridgeRequiredPoint> &points, const std::vector<BridgeCradle> &cradles)
  {
    testing::internal::CaptureStderr();
    handle = createBridgeOptimizer(parameters, structure, points, cradles, {});
    created = testing::internal::GetCapturedStderr();
    // The cap stops a search that never ends from hanging the test; results then ends in false.
    for (int i = 0; i < 500; ++i) {
      testing::internal::CaptureStderr();
      const bool done = stepBridgeOptimizer(handle);
      steps.push_back(testing::internal::GetCapturedStderr());
      results.push_back(done);
      if (done) {
        break;
      }
    }
    testing::internal::CaptureStderr();
    releaseBridgeOptimizer(handle);
    released = testing::internal::GetCapturedStderr();
  }

  struct Output
  {
    std::vector<StructureSegment> bridges, pillars, diagonals;
    std::vector<StructureTip> tips;
    std::vector<v3f> feet;
  } out;

  void emit() { structure->emitGeometry(out.bridges, out.pillars, out.tips, out.diagonals, out.feet); }
};

bool contains(const std::string &text, const std::string &part)
{
  return text.find(part) != std::string::npos;
}

void expectNear(const v3f &actual, const v3f &expected)
{
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(actual[i], expected[i], 1e-4f) << "coordinate " << i << " of " << actual;
  }
}

// Three points at height z, 5 mm apart along y at x = 10 mm.
std::vector<BridgeRequiredPoint> threePoints(float z, int count = 3)
{
  std::vector<BridgeRequiredPoint> points;
  for (int i = 0; i < count; ++i) {
    // At 0.001 mm per unit the points lie at y = 0, 5 and 10 mm, so three of them span 10 mm.
    points.push_back({10000.0f, 5000.0f * float(i), z, 1.0f, 0.0f});
  }
  return points;
}

} // namespace

TEST(BridgeOptimizer, NothingToSupport)
{
  OptimizerRun run({}, {});
  EXPECT_TRUE(contains(run.created, "Building geometry elements\n")) << run.created;
  EXPECT_TRUE(contains(run.created, "Number of elements created: 0\n")) << run.created;
  ASSERT_EQ(run.results, std::vector<bool>{true});
  EXPECT_TRUE(contains(run.released, "#elements   : 0 (0 + 0 + 0)")) << run.released;
  EXPECT_TRUE(contains(run.released, "#newbridges : 0")) << run.released;
  EXPECT_TRUE(contains(run.released, "#iterations : 1")) << run.released;
  EXPECT_TRUE(contains(run.released, "Statistics")) << run.released;
  // The run released the handle in its constructor; using it again must throw rather than be
  // ignored.
  EXPECT_THROW(stepBridgeOptimizer(run.handle), Cadmo::Errors::Fatal);
  EXPECT_THROW(releaseBridgeOptimizer(run.handle), Cadmo::Errors::Fatal);
}

TEST(BridgeOptimizer, CradleAlongMinusYTakesDirectionZeroWithItsEndsSwapped)
{
  // The cradle runs from y = 10 mm down to 0. The output bridge starts at the lower end and
  // reaches 1 mm past each end, from -1 to 11.
  OptimizerRun run({}, {{0.0f, 10000.0f, 5.0f, 0.0f, 0.0f, 5.0f}});
  EXPECT_TRUE(contains(run.created, "FullCradles: 1")) << run.created;
  ASSERT_EQ(run.results, std::vector<bool>{true});
  EXPECT_TRUE(contains(run.released, "#elements   : 1 (0 + 0 + 1)")) << run.released;
  run.emit();
  ASSERT_EQ(run.out.bridges.size(), 1u);
  expectNear(run.out.bridges[0].from, v3f(0.0f, -1.0f, 5.0f));
  expectNear(run.out.bridges[0].to, v3f(0.0f, 11.0f, 5.0f));
  // Both ends open: a pillar to the plate and a foot each.
  EXPECT_EQ(run.out.pillars.size(), 2u);
  EXPECT_EQ(run.out.feet.size(), 2u);
  // With no points, the cradle's bridge takes serial 0.
  EXPECT_TRUE(run.structure->bridges().at(0)->fromCradle);
}

TEST(BridgeOptimizer, ThreePointsInARowMakeOneBridge)
{
  OptimizerRun run(threePoints(20.0f), {});
  EXPECT_TRUE(contains(run.created, "Number of elements created: 3\n")) << run.created;
  EXPECT_TRUE(contains(run.created, "Required   : 3\n")) << run.created;
  // The first step builds the bridge, the second finds nothing more and ends, hence two
  // iterations.
  ASSERT_EQ(run.results, (std::vector<bool>{false, true}));
  EXPECT_TRUE(contains(run.steps[0], "===== Best bridge found =====\n")) << run.steps[0];
  EXPECT_TRUE(contains(run.steps[0], "Supporting 3 elements.\n")) << run.steps[0];
  // Length plus two pillars less three carried heights: 10 + 2 * 18.4 - 3 * 18.4 = -8.4, the
  // bridge lying 1.6 mm under the points at 20.
  EXPECT_TRUE(contains(run.steps[0], "Score: -8.4\n")) << run.steps[0];
  EXPECT_TRUE(contains(run.steps[0], "Sweeping plane along dir: (1,0), (3 segments).")) << run.steps[0];
  EXPECT_TRUE(contains(run.steps[0], "Time spent in iteration #1")) << run.steps[0];
  EXPECT_TRUE(contains(run.released, "#elements   : 3 (3 + 0 + 0)")) << run.released;
  EXPECT_TRUE(contains(run.released, "#newbridges : 1")) << run.released;
  EXPECT_TRUE(contains(run.released, "#iterations : 2")) << run.released;

  // Points and bridges share one run of serials: the points took 0 to 2.
  const auto &bridge = *run.structure->bridges().at(3);
  EXPECT_FALSE(bridge.fromCradle);
  // The registered ends stop at the outer points, 10 mm apart; the output bridge adds 1 mm at
  // each.
  expectNear(bridge.registeredLeft, v3f(10.0f, 0.0f, 18.4f));
  expectNear(bridge.registeredRight, v3f(10.0f, 10.0f, 18.4f));
  run.emit();
  // The 12 mm output bridge, two 18.4 mm pillars and three 1.6 mm tips.
  ASSERT_EQ(run.out.bridges.size(), 1u);
  expectNear(run.out.bridges[0].from, v3f(10.0f, -1.0f, 18.4f));
  expectNear(run.out.bridges[0].to, v3f(10.0f, 11.0f, 18.4f));
  ASSERT_EQ(run.out.pillars.size(), 2u);
  for (const auto &p : run.out.pillars) {
    EXPECT_NEAR(p.from.z() - p.to.z(), 18.4f, 1e-4f);
  }
  ASSERT_EQ(run.out.tips.size(), 3u);
  for (const auto &t : run.out.tips) {
    EXPECT_NEAR(t.high.z() - t.low.z(), 1.6f, 1e-4f);
    EXPECT_EQ(t.extras[0], 1.0f);
  }
  EXPECT_EQ(run.out.feet.size(), 2u);
  EXPECT_TRUE(run.out.diagonals.empty());
}

// A bridge needs a negative gain. Points at 10 mm put the bar at 8.4, and 10 + 2 * 8.4 - 3 * 8.4 =
// 1.6 is a loss. Two points span 5 mm and save only as much as the bridge's own two pillars cost,
// so 5 + 2 * 18.4 - 2 * 18.4 = 5.
TEST(BridgeOptimizer, NoBridgeWhenItDoesNotPay)
{
  struct Case
  {
    const char *name;
    float z;
    int count;
  };
  for (const Case &k : {Case{"three points too low", 10.0f, 3}, Case{"two points", 20.0f, 2}}) {
    SCOPED_TRACE(k.name);
    OptimizerRun run(threePoints(k.z, k.count), {});
    ASSERT_EQ(run.results, std::vector<bool>{true});
    EXPECT_TRUE(contains(run.released, "#newbridges : 0")) << run.released;
    run.emit();
    EXPECT_TRUE(run.out.bridges.empty());
    // Every point stands on its own pillar.
    EXPECT_EQ(run.out.pillars.size(), size_t(k.count));
    EXPECT_EQ(run.out.feet.size(), size_t(k.count));
  }
}

TEST(BridgeOptimizer, CountersRestartForEveryOptimiser)
{
  // The first run is there to move any counter that would outlive it; the second must still number
  // its points from 0 and its bridge 3.
  OptimizerRun first(threePoints(20.0f), {});
  OptimizerRun second(threePoints(20.0f), {});
  EXPECT_EQ(second.structure->bridges().begin()->first, 3);
  EXPECT_EQ(second.structure->points().begin()->first, 0);
  EXPECT_EQ(second.released.find("#newbridges : 1") != std::string::npos, true);
}

TEST(BridgeOptimizer, EmptyPointersThrowFatal)
{
  std::vector<BridgeRequiredPoint> none;
  EXPECT_THROW(createBridgeOptimizer(BridgeParameters::Ptr(), BridgeStructure::Ptr(), none, {}, {}),
               Cadmo::Errors::Fatal);
  BridgeOptimizerHandle empty;
  EXPECT_THROW(stepBridgeOptimizer(empty), Cadmo::Errors::Fatal);
}

TEST(BridgeOptimizer, CradleHalfBridges)
{
  // The first sweep collects the two end captures, the half bridges that
  // are enabled and the bridge itself.
  struct Case
  {
    const char *name;
    BridgeCradle cradle;
    const char *segments;
  };
  // Five segments are two end captures, two half bridges and the bridge; without the half bridges
  // three remain. An offset of 3000 by 10000 units follows none of the directions, and 30000 units
  // are 30 mm.
  const std::vector<Case> cases = {
      {"aligned and short", {0.0f, 0.0f, 5.0f, 0.0f, 10000.0f, 5.0f}, "(5 segments)"},
      {"off every direction", {0.0f, 0.0f, 5.0f, 3000.0f, 10000.0f, 5.0f}, "(3 segments)"},
      {"as long as the longest bridge", {0.0f, 0.0f, 5.0f, 0.0f, 30000.0f, 5.0f}, "(3 segments)"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    OptimizerRun run({}, {k.cradle});
    ASSERT_FALSE(run.steps.empty());
    EXPECT_TRUE(contains(run.steps[0], "Sweeping plane along dir: (1,0), " + std::string(k.segments)))
        << run.steps[0];
  }
}

TEST(BridgeOptimizer, RandomPointsAndCradlesEndWithEveryPointHeld)
{
  // A fixed pseudo-random scene over 60 mm: every point ends on a bridge or
  // on the plate, every open bridge end on the plate or on a lower bridge.
  uint32_t seed = 12345;
  // Unsigned arithmetic wraps modulo 2^32, so the seeds are the same on every platform. The shift
  // keeps the top 24 bits, which a float holds exactly, and the division by 2^24 gives a fraction
  // from 0 up to but not including 1.
  auto next = [&seed](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
  };
  std::vector<BridgeRequiredPoint> points;
  for (int i = 0; i < 60; ++i) {
    // Braced initialisers are evaluated left to right, so the draws go to x, y and z in a fixed
    // order.
    points.push_back({next(0.0f, 60000.0f), next(0.0f, 60000.0f), next(5.0f, 30.0f), 1.0f, 0.0f});
  }
  std::vector<BridgeCradle> cradles;
  for (int i = 0; i < 6; ++i) {
    const float x = next(0.0f, 60000.0f), y = next(0.0f, 60000.0f), z = next(5.0f, 30.0f);
    // Both ends share z, and offsets of at most 8 mm in x and in y keep a cradle within about 11.3
    // mm.
    cradles.push_back({x, y, z, x + next(-8000.0f, 8000.0f), y + next(0.0f, 8000.0f), z});
  }
  OptimizerRun run(points, cradles);
  ASSERT_TRUE(run.results.back());
  EXPECT_GT(run.results.size(), 1u);
  for (const auto &[serial, point] : run.structure->points()) {
    EXPECT_NE(point->connection, nullptr) << serial;
  }
  for (const auto &[serial, bridge] : run.structure->bridges()) {
    EXPECT_GT(bridge->registeredLeft.z(), 0.0f);
    for (int end = 0; end < 2; ++end) {
      EXPECT_NE(bridge->endSupports[size_t(end)], nullptr) << serial << " end " << end;
    }
  }
  run.emit();
  EXPECT_EQ(run.out.bridges.size(), run.structure->bridges().size());
  for (const auto &c : run.structure->connections()) {
    // The slack absorbs float rounding; a connection of no height is allowed.
    EXPECT_GE(c->top.z(), c->bottom.z() - 1e-4f);
  }
}
