// Medial-axis cut lines: boundary sampling, the pruned and smoothed medial
// axis of a strip, an annulus and two islands, and degenerate input.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "CavityTestSupport.h"
#include "PrinterTestHelpers.h"
#include "cavities/CavityVGraphMaker.h"
#include "cavities/MedialCutLines.h"

namespace {

using namespace cavity_test;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;
using printer_test::CapturedStreams;

// Sampling distance handed to sampleBoundary and computeMedialCutLines: an edge longer than this
// is split, a shorter one gives its end point only.
constexpr float S = 1200.0f; // 3 x 2w with w = 200 um
constexpr double PI = 3.14159265358979323846;

// Regular n-gon around the origin, running from angle 0 towards positive y. Coordinates are
// rounded to whole units, so a vertex lies up to half a unit off in x and in y; the first point is
// not repeated.
Path polygon(int n, double radius)
{
  Path p;
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * PI * i / n;
    p.emplace_back(ClipperLib::cInt(std::llround(radius * std::cos(t))),
                   ClipperLib::cInt(std::llround(radius * std::sin(t))));
  }
  return p;
}

struct Result
{
  Paths lines;
  std::string err;
};

// Runs the whole computation with fixed parameters and keeps its error text, so a test can check
// the lines and the silence together.
Result cut(const Paths &input, MedialCutStats *stats = nullptr)
{
  Result r;
  // If this planted path survived, the emptiness and line count checks would fail.
  r.lines = {{{1, 2}}}; // cleared first
  CapturedStreams streams(true);
  computeMedialCutLines(input, S, 1000.0, 0.0, r.lines, stats);
  streams.finish();
  r.err = streams.err();
  return r;
}

TEST(MedialCutLines, SamplingSplitsLongEdgesAndClosesThePath)
{
  // The edge from the last point back to the first comes first.
  const Paths path = {{{0, 0}, {4200, 0}, {4200, 500}}};
  CavityVGraphMaker::Samples s;
  CavityVGraphMaker::sampleBoundary(path, S, s);
  // 4 samples for the closing edge, 4 for the long edge and 1 for the short one.
  ASSERT_EQ(s.points.size(), 9u);
  // (4200, 500) -> (0, 0): 4229.6 um = 3.52 s, quarters and its end.
  EXPECT_DOUBLE_EQ(s.points[0].x(), 3150.0);
  // A quarter of the way to the origin leaves three quarters of each coordinate: 4200 x 0.75 =
  // 3150 and 500 x 0.75 = 375.
  EXPECT_DOUBLE_EQ(s.points[0].y(), 375.0);
  EXPECT_DOUBLE_EQ(s.points[3].x(), 0.0);
  EXPECT_DOUBLE_EQ(s.points[3].y(), 0.0);
  // (0, 0) -> (4200, 0): 3.5 s gives 1/4, 2/4, 3/4 and the end.
  const double xs[] = {1050.0, 2100.0, 3150.0, 4200.0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(s.points[size_t(4 + k)].x(), xs[k]);
    EXPECT_DOUBLE_EQ(s.points[size_t(4 + k)].y(), 0.0);
  }
  // (4200, 0) -> (4200, 500), shorter than s: its end only.
  EXPECT_DOUBLE_EQ(s.points[8].x(), 4200.0);
  EXPECT_DOUBLE_EQ(s.points[8].y(), 500.0);
  ASSERT_EQ(s.edges.size(), 9u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s.edges[size_t(i)], std::make_pair(i, i + 1));
  }
  // The closing edge is stored with its smaller index first, not as (8, 0).
  EXPECT_EQ(s.edges[8], std::make_pair(0, 8));

  // Two paths: indices continue, each path closes on its own.
  CavityVGraphMaker::sampleBoundary({{{0, 0}, {100, 0}, {0, 100}}, {{5000, 0}, {5100, 0}}}, S, s);
  // The 9 samples of the first call must be gone: 3 + 2 short edges give one point each.
  ASSERT_EQ(s.points.size(), 5u);
  // A path of two points yields the same edge twice, once going and once closing.
  const std::vector<std::pair<int, int>> edges = {{0, 1}, {1, 2}, {0, 2}, {3, 4}, {3, 4}};
  EXPECT_EQ(s.edges, edges);
}

TEST(MedialCutLines, AStripKeepsItsCentreLine)
{
  MedialCutStats stats;
  const Result r = cut({rect(0, 0, 20000, 4000)}, &stats);
  EXPECT_EQ(r.err.find("ERROR in adjacency graph !"), std::string::npos) << r.err;
  ASSERT_EQ(r.lines.size(), 1u);
  ASSERT_GE(r.lines[0].size(), 2u);
  for (const IntPoint &p : r.lines[0]) {
    EXPECT_NEAR(double(p.Y), 2000.0, 300.0) << p.X;
    EXPECT_GE(p.X, 1500);
    EXPECT_LE(p.X, 18500);
  }
  // The corner branches burnt away, the centre line stays long.
  const Box b = box(r.lines);
  EXPECT_GT(b.x1 - b.x0, 10000);
  EXPECT_GE(stats.rounds, 1);
  // Long sides of 16.7 s give 17 samples, short sides of 3.3 s give 4: 42 in all.
  EXPECT_GE(stats.samples, 40);
  EXPECT_GT(stats.nodes, 0);
}

TEST(MedialCutLines, AnAnnulusGivesOneLoopOnItsMiddleCircle)
{
  Path inner = polygon(64, 6000.0);
  // The inner circle runs against the outer one, which makes it a hole.
  std::reverse(inner.begin(), inner.end());
  const Result r = cut({polygon(64, 10000.0), inner});
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  ASSERT_EQ(r.lines.size(), 1u);
  // The radius check alone would accept an arc; a point in each 10 degree sector shows that the
  // loop goes all the way round.
  std::set<int> sectors;
  for (const IntPoint &p : r.lines[0]) {
    const double x = double(p.X), y = double(p.Y);
    EXPECT_NEAR(std::hypot(x, y), 8000.0, 300.0) << x << " " << y;
    double deg = std::atan2(y, x) * 180.0 / PI;
    deg = deg < 0.0 ? deg + 360.0 : deg;
    // A tiny negative angle plus 360 can round to 360.0, which would open a 37th sector; the
    // modulo takes it back to 0.
    sectors.insert(int(deg / 10.0) % 36);
  }
  EXPECT_EQ(sectors.size(), 36u);
}

TEST(MedialCutLines, TwoIslandsGiveTwoLines)
{
  const Result r = cut({rect(0, 0, 20000, 4000), rect(0, 10000, 20000, 14000)});
  ASSERT_EQ(r.lines.size(), 2u);
  std::set<bool> lower;
  for (const Path &line : r.lines) {
    const Box b = box({line});
    EXPECT_TRUE(b.y1 < 4000 || b.y0 > 10000) << b.y0 << " " << b.y1;
    // One true and one false are needed, so two lines in the same island fail.
    lower.insert(b.y1 < 4000);
  }
  EXPECT_EQ(lower.size(), 2u);
}

TEST(MedialCutLines, DegenerateInputGivesNothing)
{
  // No path, a single point, three points on one line, and two empty paths.
  const Paths cases[] = {{}, {{{5, 5}}}, {{{0, 0}, {1000, 0}, {2000, 0}}}, {{}, {}}};
  for (const Paths &input : cases) {
    const Result r = cut(input);
    EXPECT_TRUE(r.lines.empty()) << input.size();
    EXPECT_EQ(r.err, "");
  }
}

TEST(MedialCutLines, TinyBoundaryEdgesMissedByTheTriangulationAreCountedNotSplit)
{
  // (0, 0)-(0.5, 0) is a boundary edge; points just above and below it keep
  // it out of the triangulation.
  CavityVGraphMaker::Samples s;
  s.points = {v2d(0.0, 0.0), v2d(0.5, 0.0), v2d(0.25, 0.01), v2d(0.25, -0.01), v2d(-10.0, 10.0), v2d(10.0, 10.0),
              v2d(0.0, -10.0)};
  s.edges = {{0, 1}};
  CavityVGraphMaker::Graph g;
  CavityVGraphMaker::BuildStats stats;
  CapturedStreams streams(true);
  // The edge is only 0.5 long, so it is reported and left whole: points and edges stay as given,
  // and one round is enough.
  CavityVGraphMaker::buildInsideGraph(s, g, &stats);
  EXPECT_EQ(streams.err(), "\n1 small boundary edges remain that are non-Delaunay.");
  EXPECT_EQ(stats.rounds, 1);
  EXPECT_EQ(stats.tinyEdges, 1);
  EXPECT_EQ(s.points.size(), 7u);
  EXPECT_EQ(s.edges.size(), 1u);
}

TEST(MedialCutLines, MissingBoundaryEdgesAreSplitAtTheirMidpoints)
{
  // A long boundary edge crossed by the triangulation of two points near it.
  CavityVGraphMaker::Samples s;
  s.points = {v2d(0.0, 0.0), v2d(1000.0, 0.0), v2d(500.0, 10.0), v2d(500.0, -10.0)};
  s.edges = {{0, 1}};
  CavityVGraphMaker::Graph g;
  CavityVGraphMaker::BuildStats stats;
  CavityVGraphMaker::buildInsideGraph(s, g, &stats);
  // One round finds the missing edge and splits it, and a further one must triangulate again with
  // the new point.
  EXPECT_GE(stats.rounds, 2);
  EXPECT_EQ(stats.tinyEdges, 0);
  ASSERT_GE(s.points.size(), 5u);
  EXPECT_DOUBLE_EQ(s.points[4].x(), 500.0);
  EXPECT_DOUBLE_EQ(s.points[4].y(), 0.0);
  // The midpoint is appended as index 4, so the older indices stay valid; both halves have the
  // smaller index first.
  const std::vector<std::pair<int, int>> halves = {{0, 4}, {1, 4}};
  EXPECT_EQ(s.edges, halves);
}

TEST(MedialCutLines, DistancesUseTruncatedDifferences)
{
  EXPECT_DOUBLE_EQ(medialDistance(0, 0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(medialDistance(3, 4, 0, 0), 5.0);
  EXPECT_DOUBLE_EQ(medialDistance(0.9, 0.0, 0.0, 0.0), 0.0);
  // The fraction is dropped towards zero: -2.7 counts as -2, giving 4 + 25, where rounding down
  // would give 9 + 25.
  EXPECT_DOUBLE_EQ(medialDistance(-2.7, 0.0, 0.0, 5.0), std::sqrt(4.0 + 25.0));
}

} // namespace
