#include "Cadmo/Geometry/Brush.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using Cadmo::Geometry::Brush;

namespace {

const Brush::UVTransform NoUV = {1, 0, 0, 0, 1, 0};

// Plane n . p = d as (d, n).
v4f plane(float d, float x, float y, float z) { return v4f(d, x, y, z); }

} // namespace

TEST(GeometryBrush, CubeFacesAreSquaresInFrontOfAllPlanes)
{
  Brush b;
  b.addPlane(plane(0, 1, 0, 0), "x0", NoUV);
  b.addPlane(plane(-1, -1, 0, 0), "x1", NoUV);
  b.addPlane(plane(0, 0, 1, 0), "y0", NoUV);
  b.addPlane(plane(-1, 0, -1, 0), "y1", NoUV);
  b.addPlane(plane(0, 0, 0, 1), "z0", NoUV);
  b.addPlane(plane(-1, 0, 0, -1), "z1", NoUV);
  ASSERT_EQ(b.numFaces(), 6u);
  for (size_t f = 0; f < b.numFaces(); ++f) {
    ASSERT_EQ(b.m_Polygons[f].size(), 4u) << f;
    for (uint32_t i = 0; i < 4; ++i) {
      for (int k = 0; k < 3; ++k) {
        const float c = b.m_Polygons[f].point(i).data()[k];
        EXPECT_TRUE(std::fabs(c) < 1e-4f || std::fabs(c - 1.0f) < 1e-4f) << f << " " << i << " " << c;
      }
    }
  }
  EXPECT_FALSE(b.overflowed());
}

TEST(GeometryBrush, FaceBehindANewPlaneIsReplacedByTheLast)
{
  Brush b;
  b.addPlane(plane(0, 1, 0, 0), "a", NoUV);  // x > 0
  b.addPlane(plane(0, 0, 1, 0), "b", NoUV);  // y > 0
  b.addPlane(plane(1, 1, 0, 0), "c", NoUV);  // x > 1: face a lies behind it
  ASSERT_EQ(b.numFaces(), 2u);
  EXPECT_EQ(b.m_Materials[0], "b");
  EXPECT_EQ(b.m_Materials[1], "c");
  // x > 0 again: its square lies behind x > 1 and is dropped.
  b.addPlane(plane(0, 1, 0, 0), "d", NoUV);
  ASSERT_EQ(b.numFaces(), 2u);
  EXPECT_EQ(b.m_Materials[1], "c");
}

TEST(GeometryBrush, PlaneWithoutFrameIsReported)
{
  Brush b;
  b.addPlane(plane(0, 1, 0, 0), "a", NoUV);
  testing::internal::CaptureStderr();
  b.addPlane(plane(0, 0, 0, 0), "zero", NoUV);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Cadmo::Math::Vector::frame - cannot create frame!\n");
  EXPECT_EQ(b.numFaces(), 1u);
}

TEST(GeometryBrush, TooManySidesMarksTheBrushInsteadOfOverflowing)
{
  Brush b;
  b.addPlane(plane(0, 0, 0, 1), "cap", NoUV);
  const int sides = 64;
  for (int k = 0; k < sides; ++k) {
    const double a = 2.0 * M_PI * k / sides;
    b.addPlane(plane(-10, float(-std::cos(a)), float(-std::sin(a)), 0), "side", NoUV);
  }
  EXPECT_TRUE(b.overflowed());
  for (const auto &p : b.m_Polygons) {
    EXPECT_LE(p.size(), 48u);
  }
}
