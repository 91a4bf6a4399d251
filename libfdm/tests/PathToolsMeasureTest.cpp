// Region tools: measurements, point queries, parts of paths and
// simplifications.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <tuple>

#include "PathTools.h"
#include "PathType.h"

#include "PathToolsTestSupport.h"

using namespace pathtoolstest;

namespace {

std::vector<v2i> outline(std::initializer_list<std::pair<int, int>> p)
{
  std::vector<v2i> out;
  for (const auto &q : p) {
    out.emplace_back(q.first, q.second);
  }
  return out;
}

} // namespace

// ---- measurements ----

TEST(PathToolsMeasure, SignedAreas)
{
  EXPECT_EQ(PathTools::totalArea({square(0, 0, 10)}), 100);
  EXPECT_EQ(PathTools::totalArea({reversed(square(0, 0, 10))}), -100);
  EXPECT_EQ(PathTools::totalArea({square(0, 0, 10), reversed(square(3, 3, 4))}), 84);
  EXPECT_EQ(PathTools::totalArea({}), 0);
  // Each edge term is halved with truncation: the unit triangle gives 0.
  EXPECT_EQ(PathTools::totalArea({pts({{0, 0}, {1, 0}, {0, 1}})}), 0);
}

TEST(PathToolsMeasure, AreasWithinAQuadrilateral)
{
  // A box [x0, x1] x [y0, y1] and a diamond, counter-clockwise.
  auto box = [](double x0, double y0, double x1, double y1) {
    return std::array<v2d, 4>{v2d(x0, y0), v2d(x1, y0), v2d(x1, y1), v2d(x0, y1)};
  };
  const std::array<v2d, 4> diamond{v2d(50, 0), v2d(100, 50), v2d(50, 100), v2d(0, 50)};
  // A U: its legs rise from a base 10 high.
  const CPath u = pts({{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}});
  const struct
  {
    CPaths paths;
    std::array<v2d, 4> corners;
    double area;
  } cases[] = {
      {{square(0, 0, 100)}, box(50, 20, 150, 60), 2000.0},
      {{square(0, 0, 100), reversed(square(60, 30, 10))}, box(50, 20, 150, 60), 1900.0},
      {{reversed(square(0, 0, 100))}, box(50, 20, 150, 60), -2000.0},
      {{square(0, 0, 100)}, diamond, 5000.0},
      {{square(25, 25, 50)}, diamond, 2500.0},
      {{u}, box(-5, 5, 35, 25), 450.0},
      {{u, square(1000, 1000, 10)}, box(-5, 5, 35, 25), 450.0},
      {{square(1000, 1000, 10)}, box(0, 0, 100, 100), 0.0},
      {{pts({{0, 0}, {10, 0}})}, box(0, 0, 100, 100), 0.0},
  };
  for (const auto &c : cases) {
    const v2d corners[4] = {c.corners[0], c.corners[1], c.corners[2], c.corners[3]};
    EXPECT_NEAR(PathTools::areaWithin(c.paths, corners), c.area, 1e-9);
  }
}

TEST(PathToolsMeasure, BoundingBoxes)
{
  EXPECT_EQ(PathTools::boundingBox({}), v4i(2147483647, 2147483647, -2147483647, -2147483647));
  const float big = 3.4028235e38f;
  EXPECT_EQ(PathTools::boundingBoxF({}), v4f(big, big, -big, -big));
  const CPaths p{square(-5, 2, 10), pts({{40, -7}})};
  EXPECT_EQ(PathTools::boundingBox(p), v4i(-5, -7, 40, 12));
  EXPECT_EQ(PathTools::boundingBoxF(p), v4f(-5, -7, 40, 12));
  // The integer box uses the low 32 bits.
  EXPECT_EQ(PathTools::boundingBox({pts({{0x100000003LL, 1}})}), v4i(3, 1, 3, 1));
}

TEST(PathToolsMeasure, Lengths)
{
  EXPECT_DOUBLE_EQ(PathTools::polylineLength(outline({{0, 0}, {3, 4}, {3, 10}})), 11.0);
  EXPECT_DOUBLE_EQ(PathTools::polylineLength(outline({{1, 1}})), 0.0);
  // Paths as open polylines: no closing edge.
  EXPECT_DOUBLE_EQ(PathTools::totalPathsLength({square(0, 0, 10), pts({{0, 0}, {0, 5}})}), 35.0);
  EXPECT_FLOAT_EQ(PathTools::pathLength(pts({{0, 0}, {3, 4}, {3, 10}}), 0.5f), 5.5f);
  EXPECT_FLOAT_EQ(PathTools::outlineLength(outline({{0, 0}, {3, 4}, {3, 10}}), 0.1f), 1.1f);
}

TEST(PathToolsMeasure, CentroidAndAxes)
{
  v2d c, first, second;
  PathTools::centroidAndInertia({square(0, 0, 10)}, c, first, second);
  EXPECT_DOUBLE_EQ(c.x(), 5.0);
  EXPECT_DOUBLE_EQ(c.y(), 5.0);

  // A 100 x 10 rectangle turned by 30 degrees, counter-clockwise, scaled by
  // 100 for integer precision.
  const double a = M_PI / 6.0;
  const v2d along(std::cos(a), std::sin(a)), across(-std::sin(a), std::cos(a));
  CPath r;
  for (const v2d &q : {v2d(0, 0), v2d(100, 0), v2d(100, 10), v2d(0, 10)}) {
    const v2d p = (along * q.x() + across * q.y()) * 100.0;
    r.emplace_back(ClipperLib::cInt(std::llround(p.x())), ClipperLib::cInt(std::llround(p.y())), 0);
  }
  PathTools::centroidAndInertia({r}, c, first, second);
  EXPECT_NEAR(first.x(), 0.5, 1e-3);
  EXPECT_NEAR(first.y(), -0.866, 1e-3);
  EXPECT_NEAR(second.x(), 0.866, 1e-3);
  EXPECT_NEAR(second.y(), 0.5, 1e-3);
  const v2d middle = (along * 50.0 + across * 5.0) * 100.0;
  EXPECT_NEAR(c.x(), middle.x(), 1.0);
  EXPECT_NEAR(c.y(), middle.y(), 1.0);

  // Axis-aligned: no cross moment, the unit axes.
  PathTools::centroidAndInertia({rect(0, 0, 100, 10)}, c, first, second);
  EXPECT_EQ(first, v2d(1, 0));
  EXPECT_EQ(second, v2d(0, 1));
}

// ---- point queries ----

TEST(PathToolsQuery, ClosestVertices)
{
  const std::vector<v2i> o = outline({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  EXPECT_EQ(PathTools::closestVertex(o, v2i(9, 8)), 2);
  EXPECT_EQ(PathTools::closestVertex(o, v2i(5, 5)), 0); // the first on ties
  EXPECT_EQ(PathTools::closestVertexInContours({}, v2i(0, 0)), v2i(-1, -1));
  const std::vector<std::vector<v2i>> set{o, {}, outline({{20, 20}, {9, 9}}), outline({{9, 9}})};
  EXPECT_EQ(PathTools::closestVertexInContours(set, v2i(9, 9)), v2i(2, 1));
  EXPECT_EQ(PathTools::closestVertexInContours(set, v2i(30, 30)), v2i(2, 0));
  EXPECT_EXIT(PathTools::closestVertex({}, v2i(0, 0)), testing::ExitedWithCode(255), "closest > -1");
}

TEST(PathToolsQuery, ClosestPointsOnSegmentsAndContours)
{
  v2f c;
  float d = 0.0f;
  PathTools::closestPointOnSegment(v2f(5, 3), v2f(0, 0), v2f(10, 0), c, d);
  EXPECT_EQ(c, v2f(5, 0));
  EXPECT_FLOAT_EQ(d, 3.0f);
  PathTools::closestPointOnSegment(v2f(-3, 4), v2f(0, 0), v2f(10, 0), c, d);
  EXPECT_EQ(c, v2f(0, 0));
  EXPECT_FLOAT_EQ(d, 5.0f);
  PathTools::closestPointOnSegment(v2f(13, 4), v2f(0, 0), v2f(10, 0), c, d);
  EXPECT_EQ(c, v2f(10, 0));
  PathTools::closestPointOnSegment(v2f(1, 1), v2f(2, 2), v2f(2, 2), c, d);
  EXPECT_EQ(c, v2f(2, 2));

  ::Path::Ptr square(new ::Path(outline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), PathType::e_Perimeter, 0, -1, true));
  int segment = -1;
  PathTools::closestPointOnContour(v2f(-2, 5), square, c, d, segment);
  EXPECT_EQ(segment, 3); // the closing segment (3, 0)
  EXPECT_EQ(c, v2f(0, 5));
  EXPECT_FLOAT_EQ(d, 2.0f);
  PathTools::closestPointOnContour(v2f(10, 0), square, c, d, segment);
  EXPECT_EQ(segment, 0); // the first on ties
  EXPECT_THROW(PathTools::closestPointOnContour(v2f(0, 0), ::Path::Ptr(), c, d, segment), Cadmo::Errors::Fatal);
}

TEST(PathToolsQuery, InsideCountsOrientationAndBoundary)
{
  const CPaths region{square(0, 0, 100), reversed(square(40, 40, 20))};
  EXPECT_TRUE(PathTools::isInside(IntPoint(10, 10), region, false));
  EXPECT_FALSE(PathTools::isInside(IntPoint(50, 50), region, false)); // in the hole
  EXPECT_FALSE(PathTools::isInside(IntPoint(150, 50), region, false));
  EXPECT_TRUE(PathTools::isInside(IntPoint(0, 50), region, false));  // on the boundary
  EXPECT_TRUE(PathTools::isInside(IntPoint(100, 100), region, false));
  // Reversed: clockwise contours are the outer ones.
  EXPECT_FALSE(PathTools::isInside(IntPoint(10, 10), region, true));
  EXPECT_TRUE(PathTools::isInside(IntPoint(10, 10), {reversed(square(0, 0, 100))}, true));
}

TEST(PathToolsQuery, InsideTestAnswersAsIsInside)
{
  // Islands with holes, a hole's island, a contour of two points and an
  // empty one; every point of a grid over them and past them, on the boxes'
  // edges and the contours' vertices and edges too, both orientations.
  const CPaths region{square(0, 0, 100),         reversed(square(40, 40, 20)), square(45, 45, 10),
                      square(200, 0, 50),        reversed(square(210, 10, 30)), CPath{IntPoint(0, 0), IntPoint(300, 300)},
                      CPath{},                   {IntPoint(120, 0), IntPoint(180, 0), IntPoint(150, 90)}};
  CPaths turned;
  for (const CPath &c : region) {
    turned.push_back(reversed(c));
  }
  // Inside points: many as the contours are, many turned and read reversed,
  // none as they are read reversed.
  for (const auto &[paths, rev, least] : {std::tuple<const CPaths &, bool, size_t>{region, false, 100},
                                          {turned, true, 100},
                                          {region, true, 0}}) {
    const PathTools::InsideTest test(paths, rev);
    EXPECT_FALSE(test.empty());
    size_t inside = 0;
    for (int x = -10; x <= 260; x += 5) {
      for (int y = -10; y <= 110; y += 5) {
        const IntPoint p(x, y);
        EXPECT_EQ(test.contains(p, paths), PathTools::isInside(p, paths, rev)) << x << " " << y << " " << rev;
        inside += test.contains(p, paths) ? 1 : 0;
      }
    }
    EXPECT_GE(inside, least);
    EXPECT_LE(inside, least == 0 ? 0u : 1000u);
  }
  EXPECT_TRUE(PathTools::InsideTest({CPath{}, CPath{IntPoint(0, 0), IntPoint(9, 9)}}, false).empty());
}

TEST(PathToolsQuery, MarginReachesAcrossALongEdgeOnEverySide)
{
  const CPaths region{rect(0, 0, 1000, 1000)};
  // 4 units outside the middle of each edge.
  for (const IntPoint &p : {IntPoint(1004, 500), IntPoint(-4, 500), IntPoint(500, 1004), IntPoint(500, -4)}) {
    EXPECT_FALSE(PathTools::isInside(p, region, false)) << p.X << " " << p.Y;
    EXPECT_TRUE(PathTools::isInsideWithMargin(p, region, 5.0f, false)) << p.X << " " << p.Y;
    EXPECT_FALSE(PathTools::isInsideWithMargin(p, region, 0.0f, false)) << p.X << " " << p.Y;
  }
  EXPECT_FALSE(PathTools::isInsideWithMargin(IntPoint(1020, 500), region, 5.0f, false));
  EXPECT_TRUE(PathTools::isInsideWithMargin(IntPoint(10, 10), region, 0.0f, false));
}

// ---- parts of paths ----

TEST(PathToolsSplit, SubContourTakesTheShorterWalk)
{
  const std::vector<v2i> sq = outline({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  std::vector<v2i> out;
  // Opposite vertex: equal walks, the forward one.
  PathTools::extractSubContour(sq, 0, v2i(11, 11), out);
  EXPECT_EQ(out, outline({{0, 0}, {10, 0}, {10, 10}, {11, 11}}));
  // Nearer backwards.
  PathTools::extractSubContour(sq, 0, v2i(-1, 11), out);
  EXPECT_EQ(out, outline({{0, 0}, {0, 10}, {-1, 11}}));
  // Wrapping forwards from the last vertex.
  PathTools::extractSubContour(sq, 3, v2i(1, -1), out);
  EXPECT_EQ(out, outline({{0, 10}, {0, 0}, {1, -1}}));
  // Target nearest the start.
  PathTools::extractSubContour(sq, 1, v2i(12, 0), out);
  EXPECT_EQ(out, outline({{10, 0}, {12, 0}}));
}

TEST(PathToolsSplit, EqualLengthPieces)
{
  std::vector<std::vector<v2i>> out;
  PathTools::splitEqualLength(outline({{0, 0}, {30, 0}}), 3, out);
  EXPECT_EQ(out, (std::vector<std::vector<v2i>>{outline({{0, 0}, {10, 0}}), outline({{10, 0}, {20, 0}}),
                                                 outline({{20, 0}, {30, 0}})}));
  // A cut only where the length travelled exceeds the piece length.
  PathTools::splitEqualLength(outline({{0, 0}, {8, 0}, {8, 8}}), 2, out);
  EXPECT_EQ(out, (std::vector<std::vector<v2i>>{outline({{0, 0}, {8, 0}, {8, 0}}), outline({{8, 0}, {8, 8}})}));
  // Cuts round halves away from zero.
  PathTools::splitEqualLength(outline({{0, 0}, {-5, 0}}), 2, out);
  EXPECT_EQ(out, (std::vector<std::vector<v2i>>{outline({{0, 0}, {-3, 0}}), outline({{-3, 0}, {-5, 0}})}));
  // One piece, one vertex, nothing to cut.
  PathTools::splitEqualLength(outline({{4, 4}}), 3, out);
  EXPECT_EQ(out, std::vector<std::vector<v2i>>{outline({{4, 4}})});
  PathTools::splitEqualLength(outline({{0, 0}, {9, 0}}), 1, out);
  EXPECT_EQ(out, std::vector<std::vector<v2i>>{outline({{0, 0}, {9, 0}})});
  EXPECT_EXIT(PathTools::resamplePath({}, 2, out), testing::ExitedWithCode(255), "path_in.size\\(\\) > 0");
}

// ---- simplifications ----

TEST(PathToolsSplit, SimplifyContoursKeepsTheEnds)
{
  CPaths p{pts({{0, 0}, {5, 1}, {10, 0}, {10, 10}}, 4), pts({{3, 3}}, 2)};
  PathTools::simplifyContours(p, 2.0f);
  EXPECT_EQ(p[0], pts({{0, 0}, {10, 0}, {10, 10}}));
  EXPECT_EQ(p[0][0].Z, 0);
  EXPECT_EQ(xy(p[1]), xy(pts({{3, 3}}))); // too short to simplify
}

TEST(PathToolsSplit, SimplifyPolylinesKeepsTheValuesOfKeptVertices)
{
  CPaths p{pts({{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 1}, {50, 0}}, 3)};
  std::vector<std::vector<float>> v{{0.5f, 1.0f, 1.5f, 7.25f, 3.0f, 4.0f}};
  PathTools::simplifyPolylines(p, v, 2.0f, 0.1f);
  // The value does not enter the distance: only the ends stay.
  EXPECT_EQ(p[0], pts({{0, 0}, {50, 0}}));
  EXPECT_EQ(v[0], (std::vector<float>{0.5f, 4.0f}));

  // A bend is kept with its value.
  p = {pts({{0, 0}, {10, 0}, {20, 0}, {20, 10}})};
  v = {{1.0f, 2.0f, 3.0f, 4.0f}};
  PathTools::simplifyPolylines(p, v, 1.0f, 2.0f);
  EXPECT_EQ(p[0], pts({{0, 0}, {20, 0}, {20, 10}}));
  EXPECT_EQ(v[0], (std::vector<float>{1.0f, 3.0f, 4.0f}));

  // A closed loop with one value throughout splits at its middle; one whose
  // end value differs is an ordinary range.
  p = {pts({{0, 0}, {1, 0}, {2, 0}, {1, 0}, {0, 0}})};
  v = {{1, 1, 1, 1, 1}};
  PathTools::simplifyPolylines(p, v, 5.0f, 1.0f);
  EXPECT_EQ(p[0].size(), 3u);
  p = {pts({{0, 0}, {1, 0}, {2, 0}, {1, 0}, {0, 0}})};
  v = {{1, 1, 1, 1, 2}};
  PathTools::simplifyPolylines(p, v, 5.0f, 1.0f);
  EXPECT_EQ(p[0].size(), 2u);

  // Short input is left alone.
  p = {pts({{4, 4}})};
  v = {{9.0f}};
  PathTools::simplifyPolylines(p, v, 1.0f, 1.0f);
  EXPECT_EQ(p[0].size(), 1u);
  EXPECT_EQ(v[0], std::vector<float>{9.0f});
}

TEST(PathToolsSplit, SimplifyingALongPolylineNeedsNoDeepStack)
{
  // A fine zigzag whose every point is kept, each split one point in from the
  // start of its range: as deep as the polyline is long.
  CPaths p(1);
  std::vector<std::vector<float>> v(1);
  const int n = 30000;
  for (int i = 0; i < n; ++i) {
    p[0].emplace_back(i * 10, (i % 2) * 10, 0);
    v[0].push_back(float(i % 7));
  }
  PathTools::simplifyPolylines(p, v, 1.0f, 1.0f);
  EXPECT_EQ(p[0].size(), size_t(n));
  EXPECT_EQ(v[0][12], 5.0f);
}
