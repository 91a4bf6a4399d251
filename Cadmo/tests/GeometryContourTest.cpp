#include "Cadmo/Geometry/Contour.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Contour = Cadmo::Geometry::Contour;

TEST(SimplifyPolyline, Basics)
{
  std::vector<v2f> out;
  Contour::simplifyPolyline({v2f(0, 0), v2f(1, 0), v2f(2, 0)}, out, 0.01f);
  EXPECT_EQ(out, (std::vector<v2f>{v2f(0, 0), v2f(2, 0)}));

  // Closed polyline: the ends are equal, so the middle point is kept.
  Contour::simplifyPolyline({v2f(0, 0), v2f(0.001f, 0), v2f(0, 0)}, out, 1000.0f);
  EXPECT_EQ(out, (std::vector<v2f>{v2f(0, 0), v2f(0.001f, 0), v2f(0, 0)}));

  // Points within the tolerance are dropped, farther ones kept, in order.
  Contour::simplifyPolyline({v2f(0, 0), v2f(1, 1.6f), v2f(2, 3), v2f(3, 1.4f), v2f(4, 0)}, out, 0.5f);
  EXPECT_EQ(out, (std::vector<v2f>{v2f(0, 0), v2f(2, 3), v2f(4, 0)}));

  // A point exactly at the tolerance is not farther than it.
  Contour::simplifyPolyline({v2f(0, 0), v2f(1, 1), v2f(2, 0)}, out, 1.0f);
  EXPECT_EQ(out.size(), 2u);
}

TEST(SimplifyPolyline, ShortInputUnchanged)
{
  std::vector<v2f> out{v2f(7, 7)};
  Contour::simplifyPolyline({}, out, 1.0f);
  EXPECT_TRUE(out.empty());
  Contour::simplifyPolyline({v2f(1, 2)}, out, 1.0f);
  EXPECT_EQ(out, std::vector<v2f>{v2f(1, 2)});
  Contour::simplifyPolyline({v2f(1, 2), v2f(1, 2)}, out, 1.0f);
  EXPECT_EQ(out.size(), 2u);
}

TEST(SimplifyPolyline, LongPolylineNeedsNoDeepStack)
{
  // A long, finely curved polyline.
  std::vector<v2f> in;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    in.push_back(v2f(float(i), float(i) * float(i) * 1e-6f));
  }
  std::vector<v2f> out;
  Contour::simplifyPolyline(in, out, 1e-7f);
  EXPECT_GT(out.size(), size_t(n / 4));
  EXPECT_EQ(out.front(), in.front());
  EXPECT_EQ(out.back(), in.back());
}

// The integer form follows the same rules: far points kept in order, a closed
// range split at its middle, short input unchanged, output may alias input.
TEST(SimplifyPolyline, IntegerPoints)
{
  std::vector<v2i> out;
  Contour::simplifyPolyline({v2i(0, 0), v2i(1, 0), v2i(2, 0), v2i(5, 4), v2i(10, 0)}, out, 0.5f);
  EXPECT_EQ(out, (std::vector<v2i>{v2i(0, 0), v2i(2, 0), v2i(5, 4), v2i(10, 0)}));

  Contour::simplifyPolyline({v2i(0, 0), v2i(1, 0), v2i(1, 1), v2i(0, 0)}, out, 1000.0f);
  EXPECT_EQ(out, (std::vector<v2i>{v2i(0, 0), v2i(1, 0), v2i(0, 0)}));

  Contour::simplifyPolyline({v2i(3, 4)}, out, 1.0f);
  EXPECT_EQ(out, std::vector<v2i>{v2i(3, 4)});

  std::vector<v2i> line{v2i(0, 0), v2i(5, 0), v2i(10, 0)};
  Contour::simplifyPolyline(line, line, 0.1f);
  EXPECT_EQ(line, (std::vector<v2i>{v2i(0, 0), v2i(10, 0)}));
}

// Points carrying a value: the value decides whether two ends are equal, the
// distance is measured in the plane.
TEST(SimplifyPolyline, IndicesOfPointsWithValues)
{
  std::vector<int> kept;
  Contour::simplifyPolylineIndices({v3f(0, 0, 0), v3f(1, 0, 50), v3f(2, 0, 0)}, 0.5f, kept);
  EXPECT_EQ(kept, (std::vector<int>{0, 2}));
  // Same place, same value: a closed loop, split at its middle.
  Contour::simplifyPolylineIndices({v3f(0, 0, 1), v3f(1, 0, 1), v3f(2, 0, 1), v3f(0, 0, 1)}, 10.0f, kept);
  EXPECT_EQ(kept, (std::vector<int>{0, 1, 3}));
  // Same place, other value: an ordinary range.
  Contour::simplifyPolylineIndices({v3f(0, 0, 1), v3f(1, 0, 1), v3f(2, 0, 1), v3f(0, 0, 2)}, 10.0f, kept);
  EXPECT_EQ(kept, (std::vector<int>{0, 3}));
  Contour::simplifyPolylineIndices({v3f(0, 0, 1)}, 10.0f, kept);
  EXPECT_EQ(kept, (std::vector<int>{0}));
}

TEST(SimplifyContour, SquareWithEdgePoints)
{
  // Starts mid-edge, counter-clockwise, with extra points on every edge.
  std::vector<v2i> c = {v2i(10, 5), v2i(10, 10), v2i(5, 10), v2i(0, 10), v2i(0, 5), v2i(0, 0),
                        v2i(3, 0),  v2i(7, 0),   v2i(10, 0), v2i(10, 2)};
  std::vector<v2i> out;
  Contour::simplify(c, out, 0.5);
  EXPECT_EQ(out, (std::vector<v2i>{v2i(0, 0), v2i(10, 0), v2i(10, 10), v2i(0, 10)}));
}

TEST(SimplifyContour, ToleranceAndShortInput)
{
  std::vector<v2i> c = {v2i(0, 0), v2i(5, 1), v2i(10, 0), v2i(10, 10), v2i(0, 10)};
  std::vector<v2i> out;
  Contour::simplify(c, out, 2.0);
  EXPECT_EQ(out, (std::vector<v2i>{v2i(0, 0), v2i(10, 0), v2i(10, 10), v2i(0, 10)}));
  Contour::simplify(c, out, 0.5);
  EXPECT_EQ(out, c);

  Contour::simplify({}, out, 1.0);
  EXPECT_TRUE(out.empty());
  Contour::simplify({v2i(3, 4)}, out, 1.0);
  EXPECT_EQ(out, std::vector<v2i>{v2i(3, 4)});
  Contour::simplify({v2i(3, 4), v2i(3, 4), v2i(3, 4)}, out, 1.0);
  EXPECT_EQ(out, std::vector<v2i>{v2i(3, 4)});
  Contour::simplify({v2i(5, 4), v2i(3, 4)}, out, 1.0);
  EXPECT_EQ(out, (std::vector<v2i>{v2i(3, 4), v2i(5, 4)}));
}

TEST(SimplifyContour, LongContour)
{
  // A fine circle: every point is needed at a tiny tolerance.
  std::vector<v2i> c;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    c.push_back(v2i(int(std::lround(1e7 * std::cos(a))), int(std::lround(1e7 * std::sin(a)))));
  }
  std::vector<v2i> out;
  Contour::simplify(c, out, 0.1);
  EXPECT_GT(out.size(), size_t(n / 2));
  Contour::simplify(c, out, 1e6);
  EXPECT_LT(out.size(), 20u);
  EXPECT_GE(out.size(), 4u);
}
