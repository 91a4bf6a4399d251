/*
 * Pins down the integer geometry helpers: how two segments meet and where, on which side of a line
 * a point lies, and how points convert to and from ClipperLib. The expected values also fix the
 * edge cases, such as segments of no length, results beyond 32 bits and rounding.
 */
#include "geometry/Geom2D.h"

#include <gtest/gtest.h>

using namespace Geom2D;

TEST(Geom2D, SegmentIntersectionCodes)
{
  struct Case
  {
    v2i a0, a1, b0, b1;
    int code;
  };
  // Shared ends are named from B's side. Equal segments give e_Same in either direction, before
  // any shared end is reported. Segments on one line give e_Collinear even when apart, and a
  // segment without length gives e_None even when it lies on the other.
  const Case cases[] = {
      {{0, 0}, {10, 0}, {5, -5}, {5, 5}, e_Crossing},
      {{0, 0}, {10, 0}, {10, 0}, {10, 5}, e_B0AtA1},
      {{0, 0}, {10, 0}, {10, 5}, {10, 0}, e_B1AtA1},
      {{0, 0}, {10, 0}, {0, 5}, {0, 0}, e_B1AtA0},
      {{0, 0}, {10, 0}, {5, 0}, {5, 5}, e_B0InsideA},
      {{0, 0}, {10, 0}, {5, 5}, {5, 0}, e_B1InsideA},
      {{5, 0}, {5, 5}, {0, 0}, {10, 0}, e_A0InsideB},
      {{5, 5}, {5, 0}, {0, 0}, {10, 0}, e_A1InsideB},
      {{0, 0}, {10, 0}, {0, 0}, {5, 5}, e_B0AtA0},
      {{0, 0}, {10, 0}, {20, 0}, {30, 0}, e_Collinear},
      {{0, 0}, {10, 0}, {10, 0}, {0, 0}, e_Same},
      {{0, 0}, {10, 0}, {0, 0}, {10, 0}, e_Same},
      {{0, 0}, {10, 0}, {5, 0}, {5, 0}, e_None},
      {{3, 3}, {3, 3}, {0, 0}, {10, 10}, e_None},
      {{0, 0}, {10, 0}, {0, 1}, {10, 1}, e_None},
      {{0, 0}, {10, 0}, {11, -5}, {11, 5}, e_None},
      {{0, 0}, {10, 0}, {5, 1}, {5, 5}, e_None},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(segmentIntersection(c.a0, c.a1, c.b0, c.b1), c.code)
        << c.a0 << c.a1 << " vs " << c.b0 << c.b1;
  }
}

TEST(Geom2D, IntersectionPoint)
{
  EXPECT_EQ(intersectionPoint({0, 0}, {10, 0}, {5, -5}, {5, 5}), v2d(5, 0));
  // Vertical first segment.
  EXPECT_EQ(intersectionPoint({5, 0}, {5, 10}, {0, 5}, {10, 5}), v2d(5, 5));
  v2d p = intersectionPoint({0, 0}, {10, 10}, {0, 10}, {10, 0});
  EXPECT_DOUBLE_EQ(p.x(), 5);
  EXPECT_DOUBLE_EQ(p.y(), 5);
  // The lines are y = x / 3 and y = 6 - 4x, which meet at x = 18/13, y = 6/13.
  p = intersectionPoint({0, 0}, {3, 1}, {1, 2}, {2, -2});
  EXPECT_NEAR(p.x(), 18.0 / 13.0, 1e-12);
  EXPECT_NEAR(p.y(), 6.0 / 13.0, 1e-12);
}

// The sign is that of the cross product of b - a and c - a. In the large case these are (2e9, 2e9)
// and (0, 2e9), whose product 4e18 still fits in 64 bits.
TEST(Geom2D, OrientationAndBetween)
{
  EXPECT_EQ(orientation({0, 0}, {1, 0}, {0, 1}), 1);
  EXPECT_EQ(orientation({0, 0}, {1, 0}, {0, -1}), -1);
  EXPECT_EQ(orientation({0, 0}, {1, 0}, {7, 0}), 0);
  // Large coordinates: products need 64 bits.
  EXPECT_EQ(orientation({-1000000000, -1000000000}, {1000000000, 1000000000}, {-1000000000, 1000000000}), 1);
  EXPECT_FALSE(strictlyBetween({0, 0}, {0, 0}, {10, 0}));
  EXPECT_FALSE(strictlyBetween({10, 0}, {0, 0}, {10, 0}));
  EXPECT_TRUE(strictlyBetween({1, 0}, {0, 0}, {10, 0}));
  EXPECT_FALSE(strictlyBetween({11, 0}, {0, 0}, {10, 0}));
}

TEST(Geom2D, Conversions)
{
  EXPECT_EQ(sqLength(v2i(3, 4)), 25);
  EXPECT_EQ(sqLength(v2i(100000, 100000)), 20000000000LL);

  ClipperLib::IntPoint p = v2iToIntPoint(v2i(-7, 9));
  EXPECT_EQ(p.X, -7);
  EXPECT_EQ(p.Y, 9);
  EXPECT_EQ(p.Z, 0);
  // Fractions are cut towards zero: -2.7 becomes -2, where rounding down would give -3.
  p = v2dToIntPoint(v2d(-2.7, 2.7));
  EXPECT_EQ(p.X, -2);
  EXPECT_EQ(p.Y, 2);
  EXPECT_EQ(p.Z, 0);

  ClipperLib::IntPoint q((1LL << 32) + 5, -3, 42);
  // Only the low 32 bits survive in a v2i, so 2^32 + 5 becomes 5, while a double holds the value
  // exactly. Z is dropped.
  EXPECT_EQ(intPointToV2i(q), v2i(5, -3));
  EXPECT_EQ(intPointToV2d(q), v2d(double((1LL << 32) + 5), -3.0));
  EXPECT_EQ(intPointToV2f(ClipperLib::IntPoint(1, 2, 3)), v2f(1, 2));
}
