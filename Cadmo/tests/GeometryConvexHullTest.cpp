/*
 * Checks the 2D and 3D hulls that ConvexHull builds from point lists: which points survive, how
 * edges and triangles are oriented, and how failures are reported. A hull comes back as vertices
 * plus elements that index those vertices, and the 2D test also follows the input indices back to
 * the original points. Degenerate or non-finite input must throw Errors::Fatal and leave the
 * caller's hull as it was.
 */
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Geometry/ConvexHull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace Cadmo::Geometry;

TEST(ConvexHull, SquareWithCentre)
{
  Hull2D hull;
  ConvexHull::compute2D(hull, {v2d(0, 0), v2d(2, 0), v2d(1, 1), v2d(2, 2), v2d(0, 2)});
  ASSERT_EQ(hull.m_Vertices.size(), 4u);
  ASSERT_EQ(hull.m_Elements.size(), 4u);
  ASSERT_EQ(hull.m_InputIndices.size(), 4u);
  // Input 2 is the centre (1, 1), which is inside the square and so can't be a hull vertex.
  EXPECT_EQ(std::count(hull.m_InputIndices.begin(), hull.m_InputIndices.end(), 2), 0);
  for (size_t i = 0; i < hull.m_Vertices.size(); ++i) {
    const v2d expected = std::vector<v2d>{v2d(0, 0), v2d(2, 0), v2d(1, 1), v2d(2, 2), v2d(0, 2)}
        [size_t(hull.m_InputIndices[i])];
    EXPECT_EQ(hull.m_Vertices[i], expected);
  }
  // Counter-clockwise: each edge turns left around the centre, and the edges
  // form one loop.
  std::vector<int> next(4, -1);
  for (const v2i &e : hull.m_Elements) {
    // Taken relative to the centre, edge (0, 0) to (2, 0) becomes (-1, -1) and (1, -1), whose
    // cross product is 2; a reversed edge would give -2.
    const v2d a = hull.m_Vertices[e.x()] - v2d(1, 1);
    const v2d b = hull.m_Vertices[e.y()] - v2d(1, 1);
    EXPECT_GT(a.x() * b.y() - a.y() * b.x(), 0);
    next[e.x()] = e.y();
  }
  // Being back at 0 after four steps proves a single loop, since the strict sign test above
  // already rules out loops of one or two edges.
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    ASSERT_NE(next[v], -1);
    v = next[v];
  }
  EXPECT_EQ(v, 0);
}

TEST(ConvexHull, Cube)
{
  std::vector<v3d> pts;
  for (int i = 0; i < 8; ++i) {
    pts.push_back(v3d(i & 1, (i >> 1) & 1, (i >> 2) & 1));
  }
  pts.push_back(v3d(0.5, 0.5, 0.5));
  Hull3D hull;
  ConvexHull::compute3D(hull, pts);
  EXPECT_EQ(hull.m_Vertices.size(), 8u);
  // Six square faces at two triangles each: coplanar corners must still come out as triangles.
  ASSERT_EQ(hull.m_Elements.size(), 12u);
  for (const v3i &t : hull.m_Elements) {
    const v3d a = hull.m_Vertices[t.x()], b = hull.m_Vertices[t.y()], c = hull.m_Vertices[t.z()];
    const v3d n = Cadmo::Math::cross(b - a, c - a);
    const v3d centre = (a + b + c) / 3.0 - v3d(0.5, 0.5, 0.5);
    EXPECT_GT(Cadmo::Math::dot(n, centre), 0); // outward
  }
}

TEST(ConvexHull, FailureKeepsHullAndNextCallWorks)
{
  Hull2D hull;
  ConvexHull::compute2D(hull, {v2d(0, 0), v2d(1, 0), v2d(0, 1)});
  ASSERT_EQ(hull.m_Vertices.size(), 3u);
  try {
    ConvexHull::compute2D(hull, {v2d(0, 0), v2d(1, 1), v2d(2, 2)});
    FAIL() << "collinear points must fail";
  } catch (const Cadmo::Errors::Fatal &e) {
    // 13 is the length of the prefix, so the rest of the message may vary.
    EXPECT_EQ(std::strncmp(e.message(), "Qhull error: ", 13), 0) << e.message();
  }
  // The triangle from the first call must survive the failed one.
  EXPECT_EQ(hull.m_Vertices.size(), 3u);
  EXPECT_EQ(hull.m_Elements.size(), 3u);
  EXPECT_THROW(ConvexHull::compute2D(hull, {}), Cadmo::Errors::Fatal);
  Hull3D flat;
  EXPECT_THROW(ConvexHull::compute3D(flat, {v3d(0, 0, 0), v3d(1, 0, 0), v3d(0, 1, 0), v3d(1, 1, 0)}),
               Cadmo::Errors::Fatal);
  EXPECT_TRUE(flat.m_Vertices.empty());

  ConvexHull::compute2D(hull, {v2d(0, 0), v2d(4, 0), v2d(4, 3), v2d(0, 3), v2d(1, 1)});
  EXPECT_EQ(hull.m_Vertices.size(), 4u);
  EXPECT_EQ(hull.m_Elements.size(), 4u);
}

TEST(ConvexHull, PointsThatAreNotFiniteAreRefused)
{
  testing::internal::CaptureStderr();
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    Hull2D hull;
    try {
      ConvexHull::compute2D(hull, {v2d(0, 0), v2d(1, 0), v2d(0, 1), v2d(bad, 0.5)});
      // Unlike FAIL, this doesn't return from the test, so the 3D case below still runs.
      ADD_FAILURE() << "no error";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_EQ(std::strncmp(e.message(), "Qhull error: ", 13), 0) << e.message();
    }
    EXPECT_TRUE(hull.m_Vertices.empty());
    Hull3D hull3;
    EXPECT_THROW(ConvexHull::compute3D(hull3, {v3d(0, 0, 0), v3d(1, 0, 0), v3d(0, 1, 0), v3d(0, 0, 1),
                                               v3d(0.2, bad, 0.2)}),
                 Cadmo::Errors::Fatal);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // Points are numbered from 0, so 3 is the bad point of the 2D list.
  EXPECT_NE(err.find("[ConvexHull] point 3 has a coordinate that is not a finite number"), std::string::npos) << err;
}
