/*
 * Checks how Polygon is built, cut by planes and guarded against bad indices, and how
 * pointSegmentDistance treats the ends of a segment. Planes are given as (d, n) with n . p = d on
 * the plane, and the side where n . p is larger is the front. A cut returns which case applied and
 * fills both output polygons.
 */
#include "Cadmo/Geometry/Distance.h"
#include "Cadmo/Geometry/Polygon.h"

#include <gtest/gtest.h>

using Cadmo::Geometry::Polygon;
using Cadmo::Geometry::pointSegmentDistance;

namespace {

Polygon square()
{
  Polygon p;
  p.addPoint(v3f(0, 0, 0));
  p.addPoint(v3f(1, 0, 0));
  p.addPoint(v3f(1, 1, 0));
  p.addPoint(v3f(0, 1, 0));
  return p;
}

// Compares exactly and in order, so the same outline started at another corner counts as
// different.
bool samePolygon(const Polygon &a, const Polygon &b)
{
  if (a.size() != b.size()) {
    return false;
  }
  for (uint32_t i = 0; i < a.size(); ++i) {
    if (a.point(int(i)) != b.point(int(i))) {
      return false;
    }
  }
  return true;
}

} // namespace

TEST(Polygon, FromPlane)
{
  // Plane z = 2, normal +z.
  Polygon p = Polygon::fromPlane(v4f(2, 0, 0, 1), 3);
  // The second argument is half the side length: with 3, the corners lie at -3 and 3.
  ASSERT_EQ(p.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(p.point(i).z(), 2.0f);
    EXPECT_FLOAT_EQ(std::fabs(p.point(i).x()), 3.0f);
    EXPECT_FLOAT_EQ(std::fabs(p.point(i).y()), 3.0f);
  }
  // Counter-clockwise seen from the front (+z).
  v3f n = Cadmo::Math::cross(p.point(1) - p.point(0), p.point(2) - p.point(1));
  EXPECT_GT(n.z(), 0);
}

TEST(Polygon, CutByDiagonal)
{
  // The plane x - y = 0 through the corners (0,0) and (1,1).
  const float s = std::sqrt(0.5f);
  Polygon front, back;
  // (1, 0) gives s, so it is in front, and (0, 1) gives -s, so it is behind. The two corners on
  // the plane go to both parts, hence three points each.
  EXPECT_EQ(square().cut(v4f(0, s, -s, 0), front, back), Polygon::e_Split);
  EXPECT_EQ(front.size(), 3u);
  EXPECT_EQ(back.size(), 3u);
  // Front: (0,0), (1,0), (1,1); back: (0,0), (1,1), (0,1).
  EXPECT_EQ(front.point(0), v3f(0, 0, 0));
  EXPECT_EQ(front.point(1), v3f(1, 0, 0));
  EXPECT_EQ(front.point(2), v3f(1, 1, 0));
  EXPECT_EQ(back.point(0), v3f(0, 0, 0));
  EXPECT_EQ(back.point(1), v3f(1, 1, 0));
  EXPECT_EQ(back.point(2), v3f(0, 1, 0));
}

TEST(Polygon, CutCases)
{
  Polygon front, back;
  // A leftover point shows that cut replaces what the outputs held before.
  front.addPoint(v3f(9, 9, 9));
  // Plane containing the polygon.
  EXPECT_EQ(square().cut(v4f(0, 0, 0, 1), front, back), Polygon::e_OnPlane);
  EXPECT_TRUE(samePolygon(front, square()));
  EXPECT_TRUE(samePolygon(back, square()));
  // Entirely in front.
  EXPECT_EQ(square().cut(v4f(-1, 0, 0, 1), front, back), Polygon::e_Front);
  // The plane is z = -1, and 0 > -1 puts the whole square in front.
  EXPECT_TRUE(samePolygon(front, square()));
  EXPECT_TRUE(back.empty());
  // Entirely behind.
  EXPECT_EQ(square().cut(v4f(1, 0, 0, 1), front, back), Polygon::e_Back);
  EXPECT_TRUE(front.empty());
  EXPECT_TRUE(samePolygon(back, square()));
  // Through the middle: x = 0.5.
  EXPECT_EQ(square().cut(v4f(0.5f, 1, 0, 0), front, back), Polygon::e_Split);
  // Both parts share the new points (0.5, 0) and (0.5, 1), giving two old and two new corners
  // each.
  ASSERT_EQ(front.size(), 4u);
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back.point(0), v3f(0, 0, 0));
  EXPECT_EQ(back.point(1), v3f(0.5f, 0, 0));
  EXPECT_EQ(front.point(0), v3f(0.5f, 0, 0));
  EXPECT_EQ(front.point(1), v3f(1, 0, 0));
}

TEST(Polygon, CapacityAndIndexAssertions)
{
  Polygon p;
  for (int i = 0; i < CADMO_POLYGON_MAX_VERTICES; ++i) {
    p.addPoint(v3f(float(i), 0, 0));
  }
  Polygon copy = p;
  EXPECT_EQ(copy.size(), 48u);
  // The polygon already holds 48 points. The failing call runs in a child process, which exits
  // with 255 while the test carries on.
  EXPECT_EXIT(p.addPoint(v3f(0, 0, 0)), ::testing::ExitedWithCode(255), "m_NumPts < CADMO_POLYGON_MAX_VERTICES");
  EXPECT_EXIT(square().point(4), ::testing::ExitedWithCode(255), "n>=0&&n<m_NumPts");
  EXPECT_EXIT(square().point(-1), ::testing::ExitedWithCode(255), "n>=0&&n<m_NumPts");
}

TEST(PointSegmentDistance, Cases)
{
  EXPECT_FLOAT_EQ(pointSegmentDistance(v3f(0, 1, 0), v3f(0, 0, 0), v3f(2, 0, 0)), 1.0f);
  // A segment of no length must act as a single point, not divide by its zero length.
  EXPECT_FLOAT_EQ(pointSegmentDistance(v3f(0, 1, 0), v3f(0, 0, 0), v3f(0, 0, 0)), 1.0f);
  // The nearest point is the end (0, 0), at distance 5 from (-3, 4); the endless line would give
  // 4.
  EXPECT_FLOAT_EQ(pointSegmentDistance(v3f(-3, 4, 0), v3f(0, 0, 0), v3f(2, 0, 0)), 5.0f);
  EXPECT_FLOAT_EQ(pointSegmentDistance(v3f(5, 4, 0), v3f(0, 0, 0), v3f(2, 0, 0)), 5.0f);
  EXPECT_FLOAT_EQ(pointSegmentDistance(v3f(1, 0, 2), v3f(0, 0, 0), v3f(2, 0, 0)), 2.0f);
}
