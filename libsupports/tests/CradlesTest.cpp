// The cradle search: grouping of nearby points into bars, the points handed
// back, the slice lookup and the geometric helpers. Slices of 0.25 mm from
// z 0, grid 0.001 mm, nozzle 0.4 mm.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "Cadmo/Errors/Fatal.h"
#include "Cradles.h"
#include "SlicingPlan.h"

namespace {

// Slice k spans 0.25 k to 0.25 (k + 1), so its middle is at 0.25 k + 0.125: slice 20 has its
// middle at 5.125 and slice 12 at 3.125.
std::unique_ptr<UniformSlicingPlan> plan(int n)
{
  auto p = std::make_unique<UniformSlicingPlan>(0.0, 0.25);
  for (int k = 0; k < n; ++k) {
    p->m_Slices.emplace_back(k * 0.25, (k + 1) * 0.25);
  }
  return p;
}

// Takes x and y in grid units and the clearance in mm; the default clearance sets no practical
// limit.
OverhangPoint point(int x, int y, int slice, float clearance = FLT_MAX)
{
  OverhangPoint p;
  p.x = x;
  p.y = y;
  p.slice = slice;
  p.tangentX = 1.0f;
  p.clearance = clearance;
  p.required = true;
  return p;
}

ClipperLib::Path rect(ClipperLib::cInt x0, ClipperLib::cInt y0, ClipperLib::cInt x1, ClipperLib::cInt y1)
{
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// The parameters as the wing supports set them.
CradleParameters::Ptr wingParameters()
{
  CradleParameters::Ptr p(new CradleParameters());
  p->scale[0] = 0.001f;
  p->scale[1] = 0.001f;
  p->scale[2] = 1.0f;
  return p;
}

// Owns the plan, the surfaces and the lists a search works on, so they must outlive it. Cradles
// and pillars appear while it steps; points is the input and, after finish, the points handed
// back.
struct Search
{
  // The member plan hides the function of that name, hence the leading colons. Each slice starts
  // with no contours, so nothing blocks a bar until a test adds some.
  explicit Search(int n) : plan(::plan(n)), surfaces(size_t(n)) {}
  Cradles::Holder create(CradleParameters::Ptr parameters = wingParameters())
  {
    return Cradles::create(parameters, 0.001f, *plan, surfaces, points, cradles, pillars);
  }
  std::unique_ptr<UniformSlicingPlan> plan;
  std::vector<ClipperLib::Paths> surfaces;
  std::vector<OverhangPoint> points;
  std::vector<Cradle> cradles;
  std::vector<Pillar::Ptr> pillars;
};

} // namespace

TEST(Cradles, WithoutPointsTheFirstStepEndsTheSearchAndProgressIsComplete)
{
  Search s(40);
  Cradles::Holder c = s.create();
  EXPECT_EQ(c->progress(), 1.0f);
  // A step returns true once there is nothing left to do.
  EXPECT_TRUE(c->step());
  Cradles::finish(c);
  // Finishing also empties the holder.
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(s.points.empty());
}

TEST(Cradles, TwoNearbyPointsHangOnOneLengthenedCradle)
{
  Search s(40);
  s.points = {point(10000, 10000, 20), point(11000, 10000, 20)};
  Cradles::Holder c = s.create();
  EXPECT_EQ(c->progress(), 0.0f);
  // The step that takes the last group still returns false; the step after it reports the end.
  EXPECT_FALSE(c->step());
  ASSERT_EQ(s.cradles.size(), 1u);
  const Cradle &q = s.cradles[0];
  // The points are 1000 units apart, and the bar extends 1200 further at each end: 10000 - 1200 =
  // 8800 and 11000 + 1200 = 12200.
  EXPECT_NEAR(q.first.x(), 8800.0f, 0.01f);
  EXPECT_NEAR(q.first.y(), 10000.0f, 0.01f);
  // The bar lies in slice 12, 2 mm below the points in slice 20.
  EXPECT_NEAR(q.first.z(), 3.125f, 0.01f);
  EXPECT_NEAR(q.second.x(), 12200.0f, 0.01f);
  EXPECT_NEAR(q.second.y(), 10000.0f, 0.01f);
  EXPECT_EQ(q.first.z(), q.second.z());
  ASSERT_EQ(s.pillars.size(), 2u);
  const float xs[2] = {10.0f, 11.0f};
  // Pillars follow the points along the bar. Their coordinates are scaled to mm, and each base
  // lies straight below its point.
  for (int i = 0; i < 2; ++i) {
    const Pillar &p = *s.pillars[size_t(i)];
    EXPECT_NEAR(p.supported.x(), xs[i], 1e-4f);
    EXPECT_NEAR(p.supported.y(), 10.0f, 1e-4f);
    EXPECT_NEAR(p.supported.z(), 5.125f, 1e-5f);
    EXPECT_NEAR(p.base.x(), xs[i], 1e-3f);
    EXPECT_NEAR(p.base.y(), 10.0f, 1e-3f);
    EXPECT_NEAR(p.base.z(), 3.125f, 1e-5f);
    EXPECT_EQ(p.cradle, 0);
    EXPECT_EQ(p.tangentX, 1.0f);
  }
  EXPECT_EQ(c->progress(), 1.0f);
  EXPECT_TRUE(c->step());
  Cradles::finish(c);
  EXPECT_TRUE(s.points.empty());
}

// Each case has a different reason for failing to form a bar, and each must return its points
// without leaving a bar or pillar behind.
TEST(Cradles, PointsThatNoBarGathersAreHandedBack)
{
  struct Case
  {
    const char *name;
    std::vector<OverhangPoint> points;
    bool wall;
    size_t handedBack;
  };
  const std::vector<Case> cases = {
      {"lone point", {point(10000, 10000, 20)}, false, 1},
      {"wall between the points", {point(10000, 10000, 20), point(11000, 10000, 20)}, true, 2},
      {"too little room", {point(10000, 10000, 20, 1.5f), point(11000, 10000, 20, 1.5f)}, false, 2},
      {"too far apart along and across", {point(10000, 10000, 20), point(60000, 60000, 20)}, false, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Search s(40);
    s.points = k.points;
    if (k.wall) {
      // Slice 12 is where the bar for points in slice 20 would lie, and the rectangle crosses the
      // line y = 10000 between them.
      s.surfaces[12] = {rect(10300, 9000, 10700, 11000)};
    }
    Cradles::Holder c = s.create();
    int steps = 0;
    while (!c->step()) {
      // Bounds the loop so that a search that does not end fails the test instead of hanging it.
      ASSERT_LT(++steps, 10);
    }
    EXPECT_TRUE(s.cradles.empty());
    EXPECT_TRUE(s.pillars.empty());
    Cradles::finish(c);
    EXPECT_EQ(s.points.size(), k.handedBack);
  }
}

// The first point has 1.5 mm of room where 2 mm are needed, so creating the search already moves
// it to the left-overs. It counts as done, which makes the progress one half before any step.
TEST(Cradles, APointWithoutRoomForAConnectorIsNeverQueued)
{
  Search s(40);
  s.points = {point(10000, 10000, 20, 1.5f), point(20000, 10000, 20)};
  Cradles::Holder c = s.create();
  ASSERT_EQ(c->queue().size(), 1u);
  EXPECT_EQ(c->queue()[0].x, 20000);
  ASSERT_EQ(c->leftOvers().size(), 1u);
  EXPECT_EQ(c->leftOvers()[0].x, 10000);
  EXPECT_FLOAT_EQ(c->progress(), 0.5f);
}

TEST(Cradles, PointsWithEqualKeysCountOnceAndTheFirstIsKept)
{
  Search s(40);
  OverhangPoint a = point(10000, 10000, 20);
  OverhangPoint b = a;
  // Only the tangent differs, so the test can tell which of the two was kept.
  b.tangentX = 0.0f;
  b.tangentY = 1.0f;
  s.points = {a, b};
  Cradles::Holder c = s.create();
  ASSERT_EQ(c->queue().size(), 1u);
  EXPECT_EQ(c->queue()[0].tangentX, 1.0f);
  while (!c->step()) {
  }
  Cradles::finish(c);
  // One point comes back, not two: the duplicate is dropped, not handed back.
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_EQ(s.points[0].tangentX, 1.0f);
}

TEST(Cradles, APointOutsideThePlanIsReportedByItsSetting)
{
  // The slices on either side of the valid range 0 to 39.
  for (int slice : {-1, 40}) {
    Search s(40);
    s.points = {point(10000, 10000, slice)};
    try {
      // The error comes from creating the search, before any step.
      s.create();
      FAIL() << "no error for slice " << slice;
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_NE(std::string(e.message()).find("overhang_points"), std::string::npos) << e.message();
    }
  }
}

TEST(Cradles, AnOrientationCountBelowOneIsTakenAsOne)
{
  Search s(40);
  s.points = {point(10000, 10000, 20), point(11000, 10000, 20)};
  CradleParameters::Ptr p = wingParameters();
  // The one orientation left runs along x, as these two points do, so they still form a bar.
  p->orientationCount = 0;
  Cradles::Holder c = s.create(p);
  EXPECT_FALSE(c->step());
  EXPECT_EQ(s.cradles.size(), 1u);
  EXPECT_TRUE(c->step());
}

TEST(Cradles, ConnectorsOfNoHeightGatherNothing)
{
  // Bands across the bar have no width: each point is handed back alone.
  Search s(40);
  s.points = {point(10000, 10000, 39), point(11000, 10000, 39)};
  CradleParameters::Ptr p = wingParameters();
  p->minConnectorHeight = 0.0f;
  Cradles::Holder c = s.create(p);
  // With no height to bridge, both points have enough room and are queued.
  EXPECT_EQ(c->queue().size(), 2u);
  while (!c->step()) {
  }
  EXPECT_TRUE(s.cradles.empty());
  Cradles::finish(c);
  EXPECT_EQ(s.points.size(), 2u);
}

TEST(Cradles, SliceBelowFindsTheFirstSliceLowEnough)
{
  const auto p = plan(40);
  // The middle of slice 20 is at 5.125, and 2 mm lower is exactly the middle of slice 12, so
  // equality is low enough.
  EXPECT_EQ(sliceBelow(*p, 20, 2.0), 12);
  // A height that is zero, negative or not a number leaves the slice unchanged.
  EXPECT_EQ(sliceBelow(*p, 7, 0.0), 7);
  EXPECT_EQ(sliceBelow(*p, 7, -1.0), 7);
  EXPECT_EQ(sliceBelow(*p, 7, std::nan("")), 7);
  // No slice is 100 mm lower, so the result stops at the first one.
  EXPECT_EQ(sliceBelow(*p, 3, 100.0), 0);
  // The target is 4.825: slice 19 at 4.875 is still too high, and slice 18 at 4.625 is the first
  // below it.
  EXPECT_EQ(sliceBelow(*p, 20, 0.3), 18);
}

TEST(Cradles, GeometricHelpers)
{
  // Four orientations: 0, 45, 90 and 135 degrees.
  const v2f n1 = cradleNormal(1, 4);
  // The normal is the direction turned a quarter left: 45 degrees becomes 135.
  EXPECT_NEAR(n1.x(), -std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(n1.y(), std::sqrt(0.5f), 1e-6f);
  const v2f n2 = cradleNormal(2, 4);
  EXPECT_NEAR(n2.x(), -1.0f, 1e-6f);
  EXPECT_NEAR(n2.y(), 0.0f, 1e-6f);

  // A long bar keeps its extent, centred across.
  const Cradle bar = cradleEnds(0, 4, 0.001f, 0.4f, {point(0, 0, 1), point(5000, 1000, 1)}, 2.0f);
  EXPECT_NEAR(bar.first.x(), 0.0f, 1e-3f);
  EXPECT_NEAR(bar.first.y(), 500.0f, 1e-3f);
  EXPECT_NEAR(bar.second.x(), 5000.0f, 1e-3f);
  EXPECT_EQ(bar.second.z(), 2.0f);

  const v3f A(0.0f, 0.0f, 0.0f), B(10.0f, 0.0f, 0.0f);
  // The point projects onto the segment at x = 4; its offsets in y and z do not move the result.
  const v3f inside = closestPointOnSegment(A, B, v3f(4.0f, 3.0f, 1.0f));
  EXPECT_EQ(inside, v3f(4.0f, 0.0f, 0.0f));
  // Projections beyond either end are clamped to that end.
  EXPECT_EQ(closestPointOnSegment(A, B, v3f(-4.0f, 3.0f, 1.0f)), A);
  EXPECT_EQ(closestPointOnSegment(A, B, v3f(14.0f, 3.0f, 1.0f)), B);
  // A segment of no length returns its one point.
  EXPECT_EQ(closestPointOnSegment(A, A, v3f(14.0f, 3.0f, 1.0f)), A);

  // Only the slice counts: the larger x and y do not matter, and equal slices order neither way.
  EXPECT_TRUE(compareSlice(point(9, 9, 1), point(0, 0, 2)));
  EXPECT_FALSE(compareSlice(point(0, 0, 2), point(9, 9, 2)));
}
