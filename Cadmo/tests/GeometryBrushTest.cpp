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

TEST(GeometryBrush, APlaneGivenAgainAddsNoSecondFace)
{
  // Each plane of a cube twice, the second time as written and scaled.
  Brush b;
  const float planes[6][4] = {{0, 1, 0, 0}, {-1, -1, 0, 0}, {0, 0, 1, 0}, {-1, 0, -1, 0}, {0, 0, 0, 1}, {-1, 0, 0, -1}};
  for (const auto &p : planes) {
    b.addPlane(plane(p[0], p[1], p[2], p[3]), "first", NoUV);
    b.addPlane(plane(p[0], p[1], p[2], p[3]), "again", NoUV);
    b.addPlane(plane(3 * p[0], 3 * p[1], 3 * p[2], 3 * p[3]), "scaled", NoUV);
  }
  ASSERT_EQ(b.numFaces(), 6u);
  for (const std::string &m : b.m_Materials) {
    EXPECT_EQ(m, "first");
  }
  // The plane facing the other way is another face (of no volume).
  b.addPlane(plane(0, -1, 0, 0), "opposite", NoUV);
  EXPECT_NE(b.numFaces(), 6u);
}

namespace {

// The faces of a brush made by cutting every face by every plane, one by one:
// what addPlane gives, however it finds the faces a plane leaves alone.
struct EveryCut
{
  std::vector<Cadmo::Geometry::Polygon> polygons;
  std::vector<v4f> planes;

  void add(const v4f &p)
  {
    using Cadmo::Geometry::Polygon;
    for (const v4f &q : planes) {
      if (q.data()[0] == p.data()[0] && q.data()[1] == p.data()[1] && q.data()[2] == p.data()[2] &&
          q.data()[3] == p.data()[3]) {
        return;
      }
    }
    Polygon front, back;
    for (size_t i = 0; i < polygons.size();) {
      const int r = polygons[i].cut(p, front, back);
      if (r == Polygon::e_Back) {
        polygons[i] = polygons.back();
        planes[i] = planes.back();
        polygons.pop_back();
        planes.pop_back();
        continue;
      }
      if (r == Polygon::e_Front || r == Polygon::e_Split) {
        polygons[i] = front;
      }
      ++i;
    }
    Polygon poly = Polygon::fromPlane(p, Brush::PlaneExtent);
    for (const v4f &q : planes) {
      const int r = poly.cut(q, front, back);
      if (r == Polygon::e_Back) {
        return;
      }
      if (r == Polygon::e_Front || r == Polygon::e_Split) {
        poly = front;
      }
    }
    polygons.push_back(poly);
    planes.push_back(p);
  }
};

} // namespace

TEST(GeometryBrush, FacesAreThoseOfCuttingEveryFaceByEveryPlane)
{
  // Planes touching a sphere of radius 100 about (500, -300, 40), in an
  // order that cuts earlier faces away, some moved inwards so that they drop
  // faces, and a box round it all.
  const double c[3] = {500, -300, 40};
  std::vector<v4f> planes;
  const int count = 300;
  for (int k = 0; k < count; ++k) {
    const double z = 1.0 - 2.0 * (k + 0.5) / count;
    const double a = k * 2.399963229728653, r = std::sqrt(1.0 - z * z);
    const double n[3] = {-r * std::cos(a), -r * std::sin(a), -z};
    const double inset = (k % 7 == 0) ? 30.0 : 0.0;
    const double d = n[0] * c[0] + n[1] * c[1] + n[2] * c[2] - 100.0 + inset;
    planes.push_back(plane(float(d), float(n[0]), float(n[1]), float(n[2])));
  }
  Brush b;
  EveryCut reference;
  for (const v4f &p : planes) {
    b.addPlane(p, "side", NoUV);
    reference.add(p);
  }
  ASSERT_FALSE(b.overflowed());
  ASSERT_EQ(b.numFaces(), reference.polygons.size());
  for (size_t f = 0; f < b.numFaces(); ++f) {
    ASSERT_EQ(b.m_Polygons[f].size(), reference.polygons[f].size()) << f;
    for (uint32_t i = 0; i < b.m_Polygons[f].size(); ++i) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(b.m_Polygons[f].point(i).data()[k], reference.polygons[f].point(i).data()[k]) << f << " " << i;
      }
    }
  }
}
