// Region tools: tool-direction slopes, their conversions and smoothing.
#include <gtest/gtest.h>

#include <cmath>

#include "Cadmo/Errors/Fatal.h"

#include "PathTools.h"
#include "PathType.h"

namespace {

// Compares component by component, so a failure names the axis. A tolerance of 0.0 demands equal
// values, yet still accepts -0.0 for 0.0, which negating a zero component gives.
void expectNear(const v3d &a, const v3d &b, double tolerance)
{
  EXPECT_NEAR(a.x(), b.x(), tolerance) << a << " vs " << b;
  EXPECT_NEAR(a.y(), b.y(), tolerance) << a << " vs " << b;
  EXPECT_NEAR(a.z(), b.z(), tolerance) << a << " vs " << b;
}

// Takes the slopes packed as (A, B, C) in x, y, z, the layout in which directionToSlopes returns
// them.
v3d direction(const v3d &slopes)
{
  return PathTools::slopesToDirection(slopes.x(), slopes.y(), slopes.z());
}

::Path::Ptr pathWithDirections(const std::vector<v3d> &directions)
{
  std::vector<v2i> outline;
  for (size_t i = 0; i < directions.size(); ++i) {
    outline.emplace_back(int(i) * 10, 0);
  }
  ::Path::Ptr p(new ::Path(outline, PathType::e_Perimeter, 0, -1, false));
  // Each direction adds one entry to all three arrays, so index i means the same vertex in the
  // outline and in every slope array.
  for (const v3d &d : directions) {
    const v3d s = PathTools::directionToSlopes(d);
    p->slopeA().push_back(s.x());
    p->slopeB().push_back(s.y());
    p->slopeC().push_back(s.z());
  }
  return p;
}

v3d slopesAt(const ::Path::Ptr &p, int i)
{
  return v3d(p->slopeA()[i], p->slopeB()[i], p->slopeC()[i]);
}

} // namespace

TEST(PathToolsSlopes, ZeroSlopesPointUp)
{
  expectNear(PathTools::slopesToDirection(0, 0, 0), v3d(0, 0, 1), 0.0);
  // C turns about x, B about y, A about z, then x and y are negated.
  expectNear(PathTools::slopesToDirection(0, 0, M_PI / 2), v3d(0, 1, 0), 1e-15);
  // B turns (0, 0, 1) to (1, 0, 0), negated to (-1, 0, 0). In the next check A then turns (1, 0,
  // 0) on to (0, 1, 0), negated to (0, -1, 0).
  expectNear(PathTools::slopesToDirection(0, M_PI / 2, 0), v3d(-1, 0, 0), 1e-15);
  expectNear(PathTools::slopesToDirection(M_PI / 2, M_PI / 2, 0), v3d(0, -1, 0), 1e-15);
}

TEST(PathToolsSlopes, DirectionsSurviveTheRoundTrip)
{
  for (const v3d &v : {v3d(0.3, 0, 0.954), v3d(0, 0.3, 0.954), v3d(0.2, 0.2, 0.954), v3d(-0.5, 0.4, -0.3),
                       v3d(0.6, -0.7, 0.2)}) {
    const v3d u = Cadmo::Math::normalize(v);
    expectNear(direction(PathTools::directionToSlopes(u)), u, 1e-12);
  }
  // Straight up comes back as A = pi, not as zero slopes: a turn about z leaves the z axis alone,
  // so both mean up. Hence the round trip compares directions, not slopes.
  expectNear(PathTools::directionToSlopes(v3d(0, 0, 1)), v3d(M_PI, 0, 0), 1e-15);
  // Along the x axis the slopes are (0, 0, 0), which point up.
  const v3d s = PathTools::directionToSlopes(v3d(1, 0, 0));
  expectNear(s, v3d(0, 0, 0), 0.0);
  expectNear(direction(s), v3d(0, 0, 1), 0.0);
}

TEST(PathToolsSlopes, SmoothingWithHalfWidthZeroKeepsTheDirections)
{
  std::vector<v3d> directions;
  for (int i = 0; i < 24; ++i) {
    const double a = i * 0.5, b = 0.2 + i * 0.13;
    const v3d d = Cadmo::Math::normalize(v3d(std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)));
    // Keeps only directions more than 45 degrees from the x axis, where slopes cannot hold the
    // direction.
    if (std::abs(d.x()) < M_SQRT1_2) {
      directions.push_back(d);
    }
  }
  // Guards against the filter leaving too few directions for the loop below to prove much.
  ASSERT_GT(directions.size(), 12u);
  const ::Path::Ptr p = pathWithDirections(directions);
  PathTools::smoothSlopes(p, 0);
  for (size_t i = 0; i < directions.size(); ++i) {
    expectNear(direction(slopesAt(p, int(i))), directions[i], 1e-12);
  }
}

TEST(PathToolsSlopes, SmoothingWorksInPlaceAndCancelsToZero)
{
  const std::vector<v3d> d = {Cadmo::Math::normalize(v3d(0.3, 0, 1)), v3d(0, 0, 1),
                              Cadmo::Math::normalize(v3d(0, 0.4, 1))};
  const ::Path::Ptr p = pathWithDirections(d);
  PathTools::smoothSlopes(p, 1);
  // The window is cut off at the path's start: vertex 0 averages only itself and vertex 1.
  const v3d s0 = Cadmo::Math::normalize(d[0] + d[1]);
  expectNear(direction(slopesAt(p, 0)), s0, 1e-12);
  // Vertex 1 sees the smoothed vertex 0.
  const v3d s1 = Cadmo::Math::normalize(s0 + d[1] + d[2]);
  expectNear(direction(slopesAt(p, 1)), s1, 1e-12);

  // The two directions sum to zero, which has no direction to normalize; the slopes become exactly
  // zero.
  const ::Path::Ptr opposite = pathWithDirections({v3d(0, 0, 1), v3d(0, 0, -1)});
  PathTools::smoothSlopes(opposite, 1);
  expectNear(slopesAt(opposite, 0), v3d(0, 0, 0), 0.0);
}

TEST(PathToolsSlopes, SmoothingNeedsSlopeArrays)
{
  ::Path::Ptr bare(new ::Path({v2i(0, 0), v2i(1, 0)}, PathType::e_Perimeter, 0, -1, false));
  // The death test runs the call in a child process, so its exit with 255 does not end the test
  // run. A null path throws instead.
  EXPECT_EXIT(PathTools::smoothSlopes(bare, 1), testing::ExitedWithCode(255), "!p->slopeA\\(\\).empty\\(\\)");
  EXPECT_THROW(PathTools::smoothSlopes(::Path::Ptr(), 1), Cadmo::Errors::Fatal);
}
