#include "Cadmo/Geometry/Plane.h"

#include <gtest/gtest.h>

#include <cmath>

using Cadmo::Geometry::planeThroughPoints;
using Cadmo::Math::v3f;
using Cadmo::Math::v4f;

namespace {

struct PlaneCase
{
  v3f p0, p1, p2;
  v4f expected; // unit normal and offset
};

} // namespace

TEST(PlaneThroughPoints, UnitNormalOfTheCrossProductAndOffsetAtTheFirstPoint)
{
  const float r2 = 1.0f / std::sqrt(2.0f), r3 = 1.0f / std::sqrt(3.0f);
  const PlaneCase cases[] = {
      // z = 0, counter-clockwise seen from +z
      {v3f(0, 0, 0), v3f(1, 0, 0), v3f(0, 1, 0), v4f(0, 0, 1, 0)},
      // the same points clockwise: the normal flips
      {v3f(0, 0, 0), v3f(0, 1, 0), v3f(1, 0, 0), v4f(0, 0, -1, 0)},
      // z = 5 away from the origin
      {v3f(2, 3, 5), v3f(7, 3, 5), v3f(2, 9, 5), v4f(0, 0, 1, 5)},
      // x + z = 0 through the origin (the hierarchical infill's first family)
      {v3f(0, 0, 0), v3f(0, 1, 0), v3f(-1, 0, 1), v4f(r2, 0, r2, 0)},
      // x - y - z = 0
      {v3f(0, 0, 0), v3f(1, 1, 0), v3f(1, 0, 1), v4f(r3, -r3, -r3, 0)},
      // x + y + z = 3
      {v3f(3, 0, 0), v3f(0, 3, 0), v3f(0, 0, 3), v4f(r3, r3, r3, 3 * r3)},
  };
  for (const PlaneCase &c : cases) {
    const v4f plane = planeThroughPoints(c.p0, c.p1, c.p2);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(plane[i], c.expected[i], 1e-6f) << "component " << i;
    }
  }
}

TEST(PlaneThroughPoints, CollinearPointsGiveTheZeroPlane)
{
  const v4f plane = planeThroughPoints(v3f(1, 1, 1), v3f(2, 2, 2), v3f(3, 3, 3));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(plane[i], 0.0f);
    EXPECT_FALSE(std::isnan(plane[i]));
  }
}
