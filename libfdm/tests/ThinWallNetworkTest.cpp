// The network of middle lines of thin walls: walls that meet are joined, bars
// run on into the thick part at both ends (a shallow crossing's neck too), a
// ring at the threshold is one loop or left whole to the rings, widths follow
// a taper, rings are loops, narrower stretches are left out (tips told apart)
// and the networks of repeated regions are built once; no line strays off
// its region. Grid 0.001 mm, line W = 400 units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "PathTools.h"
#include "ThinWallCache.h"
#include "ThinWallChains.h"
#include "ThinWallNetwork.h"
#include "ThinWallParts.h"

namespace {

constexpr double W = 400.0;

ClipperLib::cInt units(double mm) { return ClipperLib::cInt(std::llround(mm * 1000.0)); }

ClipperLib::Path box(double x0, double y0, double x1, double y1)
{
  return {{units(x0), units(y0)}, {units(x1), units(y0)}, {units(x1), units(y1)}, {units(x0), units(y1)}};
}

ClipperLib::Paths unite(const ClipperLib::Paths &parts)
{
  ClipperLib::Paths out;
  PathTools::unionContours(parts, {}, out);
  return out;
}

ThinWallNetwork::Settings settings()
{
  ThinWallNetwork::Settings s;
  s.lineWidth = W;
  s.narrowest = 355.0;
  s.step = W / 2.0;
  s.tolerance = 5.0;
  return s;
}

struct Network
{
  std::vector<ThinWallNetwork::Stroke> strokes;
  std::vector<ThinWallNetwork::LeftOut> leftOut;
};

// How many of the strokes' points lie farther than half a line from the
// region (none should), and the first of them.
size_t pointsOff(const std::vector<ThinWallNetwork::Stroke> &strokes, const ClipperLib::Paths &region, v2d &first)
{
  ClipperLib::Paths near;
  PathTools::offsetContours(region, float(0.5 * W), near, ClipperLib::jtRound, PathTools::e_ArcTolerance);
  size_t off = 0;
  for (const ThinWallNetwork::Stroke &s : strokes) {
    for (const v2d &p : s.points) {
      if (!PathTools::isInside(ClipperLib::IntPoint(std::llround(p.x()), std::llround(p.y())), near, false)) {
        first = off++ == 0 ? p : first;
      }
    }
  }
  return off;
}

// The network of a region; every network's lines stay on the region.
Network network(const ClipperLib::Paths &region, const ClipperLib::Paths &thick = {})
{
  Network n;
  n.strokes.resize(3); // cleared first
  ThinWallNetwork::build(region, thick, 0.6 * W, settings(), n.strokes, n.leftOut);
  v2d first(0.0, 0.0);
  EXPECT_EQ(pointsOff(n.strokes, region, first), 0u) << "the first at " << first.x() << ", " << first.y();
  return n;
}

double distance(const v2d &a, const v2d &b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// The distance from p to the stroke's polyline.
double distanceTo(const ThinWallNetwork::Stroke &s, const v2d &p)
{
  double best = 1e300;
  for (size_t i = 1; i < s.points.size(); ++i) {
    const v2d a = s.points[i - 1], b = s.points[i];
    const v2d d = b - a;
    const double l2 = d.x() * d.x() + d.y() * d.y();
    const double t = l2 > 0.0 ? std::clamp(((p - a).x() * d.x() + (p - a).y() * d.y()) / l2, 0.0, 1.0) : 0.0;
    best = std::min(best, distance(p, a + d * t));
  }
  return best;
}

// Strokes of walls that meet: w mm walls, the meeting point in mm.
struct Meeting
{
  const char *name;
  double w;
};

class ThinWallJunctions : public ::testing::TestWithParam<Meeting>
{
};

TEST_P(ThinWallJunctions, WallsThatMeetAreJoinedWithTheirJunctionFilled)
{
  const std::string name = GetParam().name;
  const double w = GetParam().w;
  const double u = w * 1000.0;
  if (name == "L") {
    // One line round the bend, turning where the walls' middle lines meet.
    const Network n = network(unite({box(0, 0, 20, w), box(0, 0, w, 20)}));
    ASSERT_EQ(n.strokes.size(), 1u);
    const ThinWallNetwork::Stroke &s = n.strokes[0];
    EXPECT_FALSE(s.loop);
    double corner = 1e300;
    for (const v2d &p : s.points) {
      corner = std::min(corner, distance(p, v2d(u / 2.0, u / 2.0)));
    }
    EXPECT_LT(corner, 0.05 * u);
    // Its ends half a width short of the walls' ends, where the line's ends
    // cover them.
    for (const v2d &end : {s.points.front(), s.points.back()}) {
      EXPECT_NEAR(std::max(end.x(), end.y()), 20000.0 - u / 2.0, 20.0);
    }
    return;
  }
  if (name == "T") {
    const Network n = network(unite({box(0, 0, 20, w), box(10 - w / 2, 0, 10 + w / 2, 10)}));
    ASSERT_EQ(n.strokes.size(), 2u);
    // The bar's line goes through the junction from end to end...
    const ThinWallNetwork::Stroke &bar = n.strokes[0].points.size() > 2 ? n.strokes[0] : n.strokes[1];
    const ThinWallNetwork::Stroke &stem = &bar == &n.strokes[0] ? n.strokes[1] : n.strokes[0];
    EXPECT_LT(distanceTo(bar, v2d(10000.0, u / 2.0)), 0.2 * u);
    EXPECT_NEAR(std::min(bar.points.front().x(), bar.points.back().x()), u / 2.0, 20.0);
    EXPECT_NEAR(std::max(bar.points.front().x(), bar.points.back().x()), 20000.0 - u / 2.0, 20.0);
    // ... where it is wider, and the stem's feeds up to its edge, about 3/4
    // of a width off the bar's middle line, and goes on over the bar to the
    // junction's middle without feeding (the nozzle leaves it over the wall).
    double widest = 0.0;
    for (const double x : bar.widths) {
      widest = std::max(widest, x);
    }
    EXPECT_GT(widest, 1.15 * u);
    const bool down = stem.points.front().y() < stem.points.back().y();
    std::vector<v2d> points = stem.points;
    std::vector<double> widths = stem.widths;
    if (!down) {
      std::reverse(points.begin(), points.end());
      std::reverse(widths.begin(), widths.end());
    }
    ASSERT_GE(points.size(), 4u);
    EXPECT_EQ(widths[0], 0.0);
    EXPECT_EQ(widths[1], 0.0);
    EXPECT_GT(widths[2], 0.5 * u);
    EXPECT_EQ(points[1], points[2]);
    EXPECT_NEAR(points[1].y(), u / 2.0 + 0.75 * u, 0.08 * u);
    EXPECT_NEAR(points[0].y(), u / 2.0, 0.2 * u);
    EXPECT_NEAR(points[0].x(), 10000.0, 0.05 * u);
    EXPECT_NEAR(points.back().y(), 10000.0 - u / 2.0, 20.0);
    return;
  }
  // X: two lines, each straight through the crossing, neither wider there;
  // the second goes over the first one's line without feeding, through the
  // crossing's point.
  const Network n = network(unite({box(0, 10 - w / 2, 20, 10 + w / 2), box(10 - w / 2, 0, 10 + w / 2, 20)}));
  ASSERT_EQ(n.strokes.size(), 2u);
  int over = 0;
  for (const ThinWallNetwork::Stroke &s : n.strokes) {
    EXPECT_LT(distanceTo(s, v2d(10000.0, 10000.0)), 0.1 * u);
    EXPECT_GT(distance(s.points.front(), s.points.back()), 20000.0 - u - 40.0);
    double run = 0.0;
    bool centre = false;
    for (size_t i = 0; i < s.widths.size(); ++i) {
      EXPECT_LE(s.widths[i], u + 10.0) << i;
      if (i > 0 && s.widths[i] == 0.0 && s.widths[i - 1] == 0.0) {
        run += distance(s.points[i - 1], s.points[i]);
        centre = centre || distance(s.points[i], v2d(10000.0, 10000.0)) < 1.0;
        if (i + 1 == s.widths.size() || s.widths[i + 1] != 0.0) {
          ++over;
          EXPECT_NEAR(run, u, 20.0);
          EXPECT_TRUE(centre);
          run = 0.0;
          centre = false;
        }
      }
    }
  }
  EXPECT_EQ(over, 1);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ThinWallJunctions,
                         ::testing::Values(Meeting{"L", 0.45}, Meeting{"L", 0.6}, Meeting{"L", 0.7},
                                           Meeting{"T", 0.45}, Meeting{"T", 0.6}, Meeting{"T", 0.7},
                                           Meeting{"X", 0.45}, Meeting{"X", 0.6}, Meeting{"X", 0.7}),
                         [](const ::testing::TestParamInfo<Meeting> &info) {
                           return std::string(info.param.name) + "_" +
                                  std::to_string(int(std::lround(info.param.w * 100.0)));
                         });

// The part that holds two rings, as the toolpaths find it: an opening of
// 0.95 W grown back by 1.05 W.
ClipperLib::Paths thickPart(const ClipperLib::Paths &region)
{
  ClipperLib::Paths shrunk, thick;
  PathTools::offsetContours(region, -0.95f * float(W), shrunk, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  PathTools::offsetContours(shrunk, 1.05f * float(W), thick, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  return thick;
}

TEST(ThinWallNetwork, ABarBetweenThickPartsRunsOnIntoBothToTheirPerimetersMiddle)
{
  for (const double t : {0.4, 0.45, 0.6}) {
    SCOPED_TRACE(t);
    const ClipperLib::Paths region = unite({box(0, 0, 10, 10), box(10, 5 - t / 2, 20, 5 + t / 2), box(20, 0, 30, 10)});
    const Network n = network(region, thickPart(region));
    ASSERT_EQ(n.strokes.size(), 1u);
    const ThinWallNetwork::Stroke &s = n.strokes[0];
    const double lo = std::min(s.points.front().x(), s.points.back().x());
    const double hi = std::max(s.points.front().x(), s.points.back().x());
    // The blocks' perimeters run 0.2 mm inside their faces at 10 and 20 mm.
    EXPECT_NEAR(lo, 9800.0, 30.0);
    EXPECT_NEAR(hi, 20200.0, 30.0);
    for (const v2d &p : s.points) {
      EXPECT_NEAR(p.y(), 5000.0, 5.0);
    }
  }
}

namespace {

// A ring of outer radius 15 mm whose wall is w mm wide but for a wobble of
// up to 6 um either way, as a round wall drawn in facets measures.
ClipperLib::Paths wobblyRing(double w)
{
  ClipperLib::Path outer, inner;
  for (int i = 0; i < 1440; ++i) {
    const double a = 2.0 * M_PI * double(i) / 1440.0;
    const double wobble = 0.004 * std::sin(7.0 * a) + 0.002 * std::sin(53.0 * a);
    outer.emplace_back(units(15.0 * std::cos(a)), units(15.0 * std::sin(a)));
    inner.emplace_back(units((15.0 - w - wobble) * std::cos(-a)), units((15.0 - w - wobble) * std::sin(-a)));
  }
  return {outer, inner};
}

} // namespace

TEST(ThinWallNetwork, ARingAtTheThresholdIsOneLoopOrLeftWholeToTheRings)
{
  for (int k = 0; k <= 20; ++k) {
    const double w = 0.74 + 0.002 * k;
    SCOPED_TRACE(w);
    const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts(wobblyRing(w), settings());
    if (parts.pieces.empty()) {
      continue; // the rings go round it whole
    }
    // Else nothing is left for the rings: one loop along its middle.
    EXPECT_TRUE(parts.rest.empty());
    ASSERT_EQ(parts.pieces.size(), 1u);
    ASSERT_EQ(parts.pieces[0].strokes.size(), 1u);
    const ThinWallNetwork::Stroke &s = parts.pieces[0].strokes[0];
    EXPECT_TRUE(s.loop);
    for (size_t i = 0; i < s.points.size(); ++i) {
      EXPECT_NEAR(std::hypot(s.points[i].x(), s.points[i].y()), 15000.0 - 500.0 * w, 15.0);
      EXPECT_NEAR(s.widths[i], 1000.0 * w, 12.0);
    }
  }
}

TEST(ThinWallNetwork, AShallowCrossingIsOneWallThroughItsNeck)
{
  // Two walls 20 mm long crossing at their middles: near the crossing their
  // union is a neck hardly wider than one wall between two wedges thick
  // enough for rings.
  for (const auto &[w, angle] : {std::pair{0.6, 15.0}, {0.6, 17.0}, {0.6, 20.0}, {0.6, 23.0}, {0.55, 23.0},
                                 {0.55, 25.0}}) {
    SCOPED_TRACE(angle);
    SCOPED_TRACE(w);
    ClipperLib::Paths walls;
    for (const double turn : {angle / 2.0, -angle / 2.0}) {
      const double c = std::cos(turn * M_PI / 180.0), s = std::sin(turn * M_PI / 180.0);
      ClipperLib::Path wall;
      for (const auto &[x, y] : {std::pair{-10.0, -w / 2.0}, {10.0, -w / 2.0}, {10.0, w / 2.0}, {-10.0, w / 2.0}}) {
        wall.emplace_back(units(x * c - y * s), units(x * s + y * c));
      }
      walls.push_back(wall);
    }
    ClipperLib::Paths region;
    PathTools::unionContours(walls, {}, region);
    const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts(region, settings());
    // A fed line goes through the crossing along the walls' middle, as wide
    // as the wall there, on into the wedges on either side.
    for (double x = -W; x <= W; x += 20.0) {
      bool fed = false;
      for (const ThinWallNetwork::Parts::Piece &piece : parts.pieces) {
        for (const ThinWallNetwork::Stroke &s : piece.strokes) {
          for (size_t i = 1; i < s.points.size(); ++i) {
            const v2d &a = s.points[i - 1], &b = s.points[i];
            if (s.widths[i - 1] > 0.0 && s.widths[i] > 0.0 && std::min(a.x(), b.x()) <= x &&
                std::max(a.x(), b.x()) >= x && std::abs(a.y()) < 40.0 && std::abs(b.y()) < 40.0) {
              fed = true;
              EXPECT_GT(std::min(s.widths[i - 1], s.widths[i]), 950.0 * w);
              // (Where the crossing's wedges join the network as a node, the
              // line through fills them, asking up to a little more than the
              // two lines it is laid at.)
              EXPECT_LT(std::max(s.widths[i - 1], s.widths[i]), 1.05 * ThinWallNetwork::k_WidestFlow * W);
            }
          }
        }
      }
      EXPECT_TRUE(fed) << x;
    }
  }
}

// The strokes of a network joined into lines: the way from one stroke's end
// to the next goes along the strokes' middle lines without feeding; every
// stroke is laid once, whole; a way longer than the limit starts a new line.
TEST(ThinWallNetwork, TheStrokesOfANetworkAreJoinedIntoLinesOverTheWalls)
{
  // The fed stretches of a set of strokes, as segments (a to b, either way).
  auto fed = [](const std::vector<ThinWallNetwork::Stroke> &strokes) {
    std::multiset<std::pair<std::pair<long, long>, std::pair<long, long>>> out;
    for (const ThinWallNetwork::Stroke &s : strokes) {
      // A loop's last point joins its first.
      const size_t n = s.points.size();
      for (size_t i = 1; i < n + (s.loop ? 1 : 0); ++i) {
        const size_t j = i % n;
        if (s.widths[i - 1] + s.widths[j] > 0.0 && distance(s.points[i - 1], s.points[j]) > 1e-6) {
          std::pair<long, long> a(std::lround(s.points[i - 1].x()), std::lround(s.points[i - 1].y()));
          std::pair<long, long> b(std::lround(s.points[j].x()), std::lround(s.points[j].y()));
          out.insert({std::min(a, b), std::max(a, b)});
        }
      }
    }
    return out;
  };
  // The length gone over without feeding.
  auto over = [](const ThinWallNetwork::Stroke &s) {
    double length = 0.0;
    for (size_t i = 1; i < s.points.size(); ++i) {
      if (s.widths[i - 1] == 0.0 && s.widths[i] == 0.0) {
        length += distance(s.points[i - 1], s.points[i]);
      }
    }
    return length;
  };
  const double w = 0.6, u = 600.0;
  struct Case
  {
    const char *name;
    ClipperLib::Paths region;
    double limit;
    size_t lines;
    double overAtMost; // mm
  } cases[] = {
      {"T", unite({box(0, 0, 20, w), box(10 - w / 2, 0, 10 + w / 2, 10)}), 20000.0, 1, 10.5},
      {"X", unite({box(0, 10 - w / 2, 20, 10 + w / 2), box(10 - w / 2, 0, 10 + w / 2, 20)}), 20000.0, 1, 20.5},
      {"X, limit 15 mm", unite({box(0, 10 - w / 2, 20, 10 + w / 2), box(10 - w / 2, 0, 10 + w / 2, 20)}), 15000.0,
       2, 0.0},
      // Two T's 10 mm apart: two networks, two lines.
      {"T and T", unite({box(0, 0, 20, w), box(10 - w / 2, 0, 10 + w / 2, 10), box(0, 20, 20, 20 + w),
                         box(10 - w / 2, 20, 10 + w / 2, 30)}),
       20000.0, 2, 21.0},
      // A lattice of walls every 2 mm: one line.
      {"lattice", [&] {
         ClipperLib::Paths boxes;
         for (int i = 0; i < 6; ++i) {
           boxes.push_back(box(2 * i, 0, 2 * i + w, 10 + w));
           boxes.push_back(box(0, 2 * i, 10 + w, 2 * i + w));
         }
         return unite(boxes);
       }(),
       20000.0, 1, 60.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Network n = network(c.region);
    ASSERT_GE(n.strokes.size(), 2u);
    const std::vector<ThinWallNetwork::Stroke> lines = ThinWallNetwork::chainStrokes(n.strokes, c.limit);
    EXPECT_EQ(lines.size(), c.lines);
    EXPECT_EQ(fed(lines), fed(n.strokes));
    double total = 0.0;
    for (const ThinWallNetwork::Stroke &line : lines) {
      ASSERT_EQ(line.points.size(), line.widths.size());
      EXPECT_FALSE(line.loop);
      total += over(line);
      // Every way between strokes runs over the walls (the region, its edges
      // aside): probed every tenth of a millimetre.
      for (size_t i = 1; i < line.points.size(); ++i) {
        if (line.widths[i - 1] != 0.0 || line.widths[i] != 0.0) {
          continue;
        }
        const double d = distance(line.points[i - 1], line.points[i]);
        for (double t = 0.0; t <= d; t += 100.0) {
          const v2d p = line.points[i - 1] + (line.points[i] - line.points[i - 1]) * (d > 0.0 ? t / d : 0.0);
          EXPECT_TRUE(PathTools::isInside(ClipperLib::IntPoint(std::llround(p.x()), std::llround(p.y())), c.region,
                                          false))
              << p.x() << ", " << p.y();
        }
      }
    }
    double crossings = 0.0;
    for (const ThinWallNetwork::Stroke &s : n.strokes) {
      crossings += over(s);
    }
    EXPECT_LE(total - crossings, c.overAtMost * 1000.0);
  }
  // A ring stays a loop.
  ClipperLib::Paths ring = {box(0, 0, 10, 10), box(w, w, 10 - w, 10 - w)};
  std::reverse(ring[1].begin(), ring[1].end());
  const Network r = network(ring);
  ASSERT_EQ(r.strokes.size(), 1u);
  const std::vector<ThinWallNetwork::Stroke> kept = ThinWallNetwork::chainStrokes(r.strokes, 20000.0);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].loop);
  EXPECT_EQ(kept[0].points, r.strokes[0].points);
  (void)u;
}

TEST(ThinWallNetwork, ALargeNetworkIsTheSameOnOneThreadAndOnSeveral)
{
  // A lattice of 0.5 mm walls every 2 mm over 40 mm: its chains are
  // measured on several threads.
  ClipperLib::Paths boxes;
  for (int i = 0; i <= 20; ++i) {
    boxes.push_back(box(2 * i, 0, 2 * i + 0.5, 40.5));
    boxes.push_back(box(0, 2 * i, 40.5, 2 * i + 0.5));
  }
  const ClipperLib::Paths region = unite(boxes);
  std::vector<std::vector<ThinWallNetwork::Stroke>> got;
  for (const unsigned threads : {1u, 4u}) {
    ThinWallNetwork::Settings s = settings();
    s.threads = threads;
    std::vector<ThinWallNetwork::Stroke> strokes;
    std::vector<ThinWallNetwork::LeftOut> leftOut;
    ThinWallNetwork::build(region, {}, 0.6 * W, s, strokes, leftOut);
    got.push_back(strokes);
  }
  ASSERT_GT(got[0].size(), 30u);
  ASSERT_EQ(got[0].size(), got[1].size());
  for (size_t i = 0; i < got[0].size(); ++i) {
    EXPECT_EQ(got[0][i].points, got[1][i].points) << i;
    EXPECT_EQ(got[0][i].widths, got[1][i].widths) << i;
  }
}

TEST(ThinWallNetwork, WidthsFollowATaperStepByStep)
{
  // 0.4 to 0.8 mm over 30 mm.
  const ClipperLib::Path taper = {{0, -200}, {30000, -400}, {30000, 400}, {0, 200}};
  const Network n = network({taper});
  ASSERT_EQ(n.strokes.size(), 1u);
  const ThinWallNetwork::Stroke &s = n.strokes[0];
  ASSERT_EQ(s.widths.size(), s.points.size());
  EXPECT_GE(s.points.size(), 8u);
  for (size_t i = 0; i < s.points.size(); ++i) {
    const double x = s.points[i].x();
    if (x > 500.0 && x < 29500.0) {
      EXPECT_NEAR(s.widths[i], 400.0 + 400.0 * x / 30000.0, 6.0) << x;
    }
    if (i > 0) {
      EXPECT_LE(std::abs(s.widths[i] - s.widths[i - 1]), 0.15 * W + 1e-6) << x;
    }
  }
  EXPECT_TRUE(n.leftOut.empty());
}

TEST(ThinWallNetwork, ARingIsALoop)
{
  ClipperLib::Path outer, inner;
  for (int i = 0; i < 720; ++i) {
    const double a = 2.0 * M_PI * double(i) / 720.0;
    outer.emplace_back(units(15.0 * std::cos(a)), units(15.0 * std::sin(a)));
    inner.emplace_back(units(14.5 * std::cos(-a)), units(14.5 * std::sin(-a)));
  }
  const Network n = network({outer, inner});
  ASSERT_EQ(n.strokes.size(), 1u);
  EXPECT_TRUE(n.strokes[0].loop);
  for (size_t i = 0; i < n.strokes[0].points.size(); ++i) {
    const v2d &p = n.strokes[0].points[i];
    EXPECT_NEAR(std::hypot(p.x(), p.y()), 14750.0, 10.0);
    EXPECT_NEAR(n.strokes[0].widths[i], 500.0, 6.0);
  }
}

TEST(ThinWallNetwork, NarrowerStretchesAreLeftOutAndSharpTipsToldApart)
{
  // A lone wall of 0.3 mm: nothing printed, one stretch left out.
  const Network lone = network({box(0, 0, 20, 0.3)});
  EXPECT_TRUE(lone.strokes.empty());
  ASSERT_EQ(lone.leftOut.size(), 1u);
  EXPECT_NEAR(lone.leftOut[0].narrowest, 300.0, 5.0);
  EXPECT_NEAR(lone.leftOut[0].widest, 300.0, 5.0);
  EXPECT_GT(lone.leftOut[0].length, 19000.0);
  EXPECT_FALSE(lone.leftOut[0].tip);

  // A 16.7 degree tip of a larger part: printed down to the narrowest width,
  // its point left out as a tip.
  const double half = std::tan(16.7 / 2.0 * M_PI / 180.0);
  const ClipperLib::Paths wedge = {{{0, units(-30.0 * half)}, {30000, 0}, {0, units(30.0 * half)}}};
  const Network tip = network(wedge, thickPart(wedge));
  ASSERT_EQ(tip.strokes.size(), 1u);
  const ThinWallNetwork::Stroke &s = tip.strokes[0];
  const size_t end = s.points.front().x() > s.points.back().x() ? 0 : s.points.size() - 1;
  EXPECT_NEAR(s.widths[end], 355.0, 1.0);
  EXPECT_NEAR(s.points[end].x(), 30000.0 - 355.0 / (2.0 * half), 40.0);
  ASSERT_EQ(tip.leftOut.size(), 1u);
  EXPECT_TRUE(tip.leftOut[0].tip);
}

TEST(ThinWallNetwork, APieceBetweenNarrowerStretchesShorterThanALineIsNotPrinted)
{
  // A 0.3 mm wall that widens to 0.37 mm over 0.38 mm in its middle.
  const ClipperLib::Paths wall = unite({box(0, 0, 20, 0.3), box(10, -0.035, 10.38, 0.335)});
  const Network n = network(wall);
  EXPECT_TRUE(n.strokes.empty());
  EXPECT_FALSE(n.leftOut.empty());
}

TEST(ThinWallNetwork, ASlitOfNoWidthIsNotAWall)
{
  // A 0.6 mm wall whose outline runs into it and back out along x = 10 mm.
  const ClipperLib::Path slit = {{0, 0},         {10000, 0},  {10000, 300}, {10000, 0},
                                 {20000, 0},     {20000, 600}, {0, 600}};
  const Network n = network({slit});
  ASSERT_EQ(n.strokes.size(), 1u);
  EXPECT_NEAR(distance(n.strokes[0].points.front(), n.strokes[0].points.back()), 20000.0 - 600.0, 40.0);
}

TEST(ThinWallNetwork, TheCacheMakesARepeatedResultOnceForAllThreads)
{
  ClipperLib::Paths grid;
  for (int i = 0; i <= 10; ++i) {
    grid.push_back(box(2.0 * i, 0, 2.0 * i + 0.5, 20.5));
    grid.push_back(box(0, 2.0 * i, 20.5, 2.0 * i + 0.5));
  }
  const ClipperLib::Paths region = unite(grid);
  const Network direct = network(region);
  ThinWallCache<Network> cache(16, 100000, [](const Network &n) { return n.strokes.size(); });
  const ThinWallCache<Network>::Values values = {W, 355.0, W / 2.0, 5.0, 0.0};
  std::atomic<int> made{0};
  auto make = [&] {
    ++made;
    return network(region);
  };
  std::vector<Network> got(8);
  std::vector<std::thread> threads;
  for (Network &n : got) {
    threads.emplace_back([&] { n = cache.get(region, values, make); });
  }
  for (std::thread &t : threads) {
    t.join();
  }
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(cache.hits(), 7u);
  for (const Network &n : got) {
    ASSERT_EQ(n.strokes.size(), direct.strokes.size());
    for (size_t i = 0; i < n.strokes.size(); ++i) {
      EXPECT_EQ(n.strokes[i].points.size(), direct.strokes[i].points.size());
    }
  }
  // Other values are another result; a failure keeps nothing.
  ThinWallCache<Network>::Values wider = values;
  wider[0] = 500.0;
  cache.get(region, wider, make);
  EXPECT_EQ(made.load(), 2);
  ThinWallCache<Network>::Values failing = values;
  failing[4] = 1.0;
  EXPECT_THROW(cache.get(region, failing, []() -> Network { throw std::runtime_error("no"); }),
               std::runtime_error);
  cache.get(region, failing, make);
  EXPECT_EQ(made.load(), 3);
  // Beyond its budget of points, a result is not kept.
  ThinWallCache<Network> tiny(16, 10, [](const Network &n) { return n.strokes.size(); });
  tiny.get(region, values, make);
  tiny.get(region, values, make);
  EXPECT_EQ(made.load(), 5);
  EXPECT_EQ(tiny.hits(), 0u);
}

// The walls of width w (mm) from (0, 0), 'arms' of them evenly round it,
// each 'length' mm long.
ClipperLib::Paths star(int arms, double w, double length)
{
  ClipperLib::Paths strips;
  for (int k = 0; k < arms; ++k) {
    const double a = 2.0 * M_PI * k / arms;
    const double ux = std::cos(a), uy = std::sin(a);
    const double nx = -uy * w / 2.0, ny = ux * w / 2.0;
    strips.push_back({{units(-nx), units(-ny)}, {units(length * ux - nx), units(length * uy - ny)},
                      {units(length * ux + nx), units(length * uy + ny)}, {units(nx), units(ny)}});
  }
  return unite(strips);
}

// Of the region's points in the square of 'side' (units) round the origin,
// sampled every 10 units: the share the fed stretches of at least one
// stroke cover, and of two or more (each stretch as wide as its width,
// its ends cut square).
std::pair<double, double> fedOnce(const std::vector<ThinWallNetwork::Stroke> &strokes,
                                  const ClipperLib::Paths &region, double side)
{
  int inside = 0, once = 0, twice = 0;
  for (double x = -side / 2 + 5.0; x < side / 2; x += 10.0) {
    for (double y = -side / 2 + 5.0; y < side / 2; y += 10.0) {
      if (!PathTools::isInside(ClipperLib::IntPoint(std::llround(x), std::llround(y)), region, false)) {
        continue;
      }
      ++inside;
      int lines = 0;
      for (const ThinWallNetwork::Stroke &s : strokes) {
        const size_t n = s.points.size();
        bool hit = false;
        for (size_t i = 1; i < n + (s.loop ? 1 : 0) && !hit; ++i) {
          const v2d a = s.points[i - 1], b = s.points[i % n];
          const double wa = s.widths[i - 1], wb = s.widths[i % n];
          const v2d d = b - a;
          const double l = std::hypot(d.x(), d.y());
          if (!(l > 0.0) || wa + wb <= 0.0) {
            continue;
          }
          const double t = ((x - a.x()) * d.x() + (y - a.y()) * d.y()) / (l * l);
          const double across = std::abs((x - a.x()) * d.y() - (y - a.y()) * d.x()) / l;
          hit = t >= 0.0 && t <= 1.0 && across <= (wa + t * (wb - wa)) / 2.0;
        }
        lines += hit ? 1 : 0;
      }
      once += lines >= 1 ? 1 : 0;
      twice += lines >= 2 ? 1 : 0;
    }
  }
  return {double(once) / std::max(1, inside), double(twice) / std::max(1, inside)};
}

// Where several lines cross in one node, one goes through it, widened to
// fill what the others leave, and the others are fed from where their
// ends clear it: the 0.72 mm square round the node covered, hardly any of it
// twice.
TEST(ThinWallNetwork, ANodeWhereLinesCrossIsFedOnce)
{
  for (const double w : {0.45, 0.6}) {
    for (const int arms : {4, 5, 6, 8}) {
      SCOPED_TRACE(std::to_string(arms) + " arms of " + std::to_string(w));
      const ClipperLib::Paths region = star(arms, w, 8.0);
      const Network n = network(region);
      const auto [once, twice] = fedOnce(n.strokes, region, 720.0);
      EXPECT_GE(once, 0.9);
      EXPECT_LE(twice, 0.05);
    }
  }
}

// A node of walls a little wider than the thin part, where three or more
// meet, is part of the network: no ring of its own under the lines' ends.
// A block where thin walls meet keeps its rings.
TEST(ThinWallParts, ANodeWhereWallsMeetIsPartOfTheNetwork)
{
  const ClipperLib::Paths node = star(6, 0.6, 8.0);
  const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts(node, settings());
  ASSERT_EQ(parts.pieces.size(), 1u);
  EXPECT_TRUE(parts.rest.empty());
  ClipperLib::Paths withBlock = star(6, 0.6, 8.0);
  withBlock.push_back(box(-1.5, -1.5, 1.5, 1.5));
  const ThinWallNetwork::Parts block = ThinWallNetwork::findParts(unite(withBlock), settings());
  ASSERT_FALSE(block.rest.empty());
  const v4i b = PathTools::boundingBox(block.rest);
  EXPECT_GE(b[2] - b[0], units(2.9));
}

// A stadium (a column too thick for a thin part) beside a block whose hole
// leaves a thin wall on its side, placed at several points of the grid: the
// rings go round the stadium as it is, point for point, whatever the thin
// part's split leaves of the block.
TEST(ThinWallParts, AnIslandWithoutThinPiecesIsLeftAsItIs)
{
  const double pi = std::acos(-1.0);
  for (int shift = 0; shift < 12; ++shift) {
    const double x0 = 5.0 + 0.0137 * shift;
    const double y0 = 5.0 + 0.0291 * shift;
    ClipperLib::Path stadium;
    for (int k = 0; k <= 24; ++k) {
      const double a = -0.5 * pi + pi * k / 24.0;
      stadium.emplace_back(units(x0 + 1.45 + 1.45 * std::cos(a)), units(y0 + 1.45 * std::sin(a)));
    }
    for (int k = 0; k <= 24; ++k) {
      const double a = 0.5 * pi + pi * k / 24.0;
      stadium.emplace_back(units(x0 - 1.45 + 1.45 * std::cos(a)), units(y0 + 1.45 * std::sin(a)));
    }
    ClipperLib::Path hole;
    for (int k = 0; k < 48; ++k) {
      const double a = 2.0 * pi * k / 48.0;
      hole.emplace_back(units(x0 + 4.5 + 0.8 * std::cos(a)), units(y0 - 0.8 * std::sin(a)));
    }
    const ClipperLib::Paths region = {stadium, box(x0 + 3.2, y0 - 2.5, x0 + 7.2, y0 + 2.5), hole};
    const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts(region, settings());
    ASSERT_FALSE(parts.pieces.empty()) << shift;
    const std::set<std::pair<ClipperLib::cInt, ClipperLib::cInt>> want = [&] {
      std::set<std::pair<ClipperLib::cInt, ClipperLib::cInt>> s;
      for (const ClipperLib::IntPoint &p : stadium) {
        s.emplace(p.X, p.Y);
      }
      return s;
    }();
    const bool kept = std::any_of(parts.rest.begin(), parts.rest.end(), [&](const ClipperLib::Path &contour) {
      std::set<std::pair<ClipperLib::cInt, ClipperLib::cInt>> got;
      for (const ClipperLib::IntPoint &p : contour) {
        got.emplace(p.X, p.Y);
      }
      return got == want;
    });
    EXPECT_TRUE(kept) << shift;
  }
}

// A ring of walls two lines wide (which its rings lay) beside a block whose
// hole leaves a thin wall, 0.3 mm apart, at several points of the grid: no
// thin piece reaches into the ring (the core cut back round the block's neck
// stays in the block).
TEST(ThinWallParts, AThinPartsCutStaysInItsIsland)
{
  const double pi = std::acos(-1.0);
  for (int shift = 0; shift < 12; ++shift) {
    const double x0 = 5.0 + 0.0137 * shift;
    const double y0 = 5.0 + 0.0291 * shift;
    auto circle = [&](double cx, double r, int sides, bool hole) {
      ClipperLib::Path c;
      for (int k = 0; k < sides; ++k) {
        const double a = 2.0 * pi * k / sides * (hole ? -1.0 : 1.0);
        c.emplace_back(units(cx + r * std::cos(a)), units(y0 + r * std::sin(a)));
      }
      return c;
    };
    const ClipperLib::Paths ring = {circle(x0, 5.0, 48, false), circle(x0, 4.2, 48, true)};
    ClipperLib::Paths region = ring;
    region.push_back(box(x0 + 5.3, y0 - 2.5, x0 + 9.3, y0 + 2.5));
    region.push_back(circle(x0 + 6.6, 0.8, 48, true));
    const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts(region, settings());
    ASSERT_FALSE(parts.pieces.empty()) << shift;
    for (const ThinWallNetwork::Parts::Piece &piece : parts.pieces) {
      ClipperLib::Paths common;
      PathTools::intersectContours(piece.surface, ring, common);
      EXPECT_EQ(PathTools::totalArea(common), 0) << shift;
    }
  }
}

// A lone wall 0.6 mm thin and 8 mm long, alone and with a block 0.3 mm
// beside it (whose hole leaves a thin wall too): its line reaches its ends
// alike (the block's thick part is no part of the wall's island).
TEST(ThinWallParts, AWallsLineIsItsOwnWhateverLiesBeside)
{
  const double pi = std::acos(-1.0);
  const ClipperLib::Path wall = box(5.0, 1.0, 5.6, 9.0);
  ClipperLib::Path hole;
  for (int k = 0; k < 48; ++k) {
    const double a = -2.0 * pi * k / 48.0;
    hole.emplace_back(units(7.2 + 0.8 * std::cos(a)), units(5.0 + 0.8 * std::sin(a)));
  }
  auto wallLine = [&](const ClipperLib::Paths &region) {
    std::vector<v2d> ends;
    for (const ThinWallNetwork::Parts::Piece &piece : ThinWallNetwork::findParts(region, settings()).pieces) {
      for (const ThinWallNetwork::Stroke &stroke : piece.strokes) {
        if (stroke.points.front().x() < units(5.7)) {
          ends.push_back(stroke.points.front());
          ends.push_back(stroke.points.back());
        }
      }
    }
    return ends;
  };
  const std::vector<v2d> alone = wallLine({wall});
  const std::vector<v2d> beside = wallLine({wall, box(5.9, 2.5, 9.9, 7.5), hole});
  ASSERT_EQ(alone.size(), 2u);
  ASSERT_EQ(beside.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(alone[i].x(), beside[i].x(), 1.0);
    EXPECT_NEAR(alone[i].y(), beside[i].y(), 1.0);
  }
  EXPECT_GT(std::abs(alone[0].y() - alone[1].y()), units(7.9));
}

// Teeth that end in fine tips round a gear, and the arms round a hub wide
// enough for its own loop: their lines are one, going from one tip to the
// next back over its tooth or arm and along the middle of the outer
// perimeter they stand on, inside the part.
TEST(ThinWallParts, TipsStandingOnOneOutlineAreOneLine)
{
  ClipperLib::Path gear;
  for (int k = 0; k < 80; ++k) {
    const double a = M_PI * k / 40.0, r = k % 2 == 0 ? 20.0 : 16.0;
    gear.push_back({units(r * std::cos(a)), units(r * std::sin(a))});
  }
  const struct
  {
    const char *name;
    ClipperLib::Paths region;
    int tips;
  } cases[] = {{"gear", {gear}, 40}, {"hub", star(8, 0.6, 8.0), 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ThinWallNetwork::Settings s = settings();
    s.connect = 20000.0;
    const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts(c.region, s);
    ASSERT_FALSE(parts.rest.empty());
    ASSERT_EQ(parts.pieces.size(), 1u);
    ASSERT_EQ(parts.pieces[0].strokes.size(), 1u);
    const ThinWallNetwork::Stroke &line = parts.pieces[0].strokes[0];
    int fed = 0;
    for (size_t i = 1; i < line.points.size(); ++i) {
      const bool feeds = line.widths[i - 1] + line.widths[i] > 0.0;
      fed += feeds && (i == 1 || line.widths[i - 2] + line.widths[i - 1] <= 0.0) ? 1 : 0;
      if (!feeds) {
        const v2d m = (line.points[i - 1] + line.points[i]) * 0.5;
        EXPECT_TRUE(PathTools::isInside(ClipperLib::IntPoint(std::llround(m.x()), std::llround(m.y())), c.region,
                                        false));
      }
    }
    EXPECT_EQ(fed, c.tips); // a fed stretch a tip
    // Without ways over the part, a line a tip.
    s.connect = 0.0;
    size_t lines = 0;
    for (const ThinWallNetwork::Parts::Piece &piece : ThinWallNetwork::findParts(c.region, s).pieces) {
      lines += piece.strokes.size();
    }
    EXPECT_EQ(lines, size_t(c.tips));
  }
}

} // namespace

// A fin on a wall 2 mm thick, as a slice gives it: the fin's sides slant by a
// few units and its root's corners are where they meet the wall's face.
// Whichever way it stands, the fin is one thin piece printed along its middle.
class ThinWallFinOnAWall : public ::testing::TestWithParam<int>
{
};

TEST_P(ThinWallFinOnAWall, IsFoundWhicheverWayItStands)
{
  const std::vector<std::pair<double, double>> outline = {
      {0.0, 1.5},     {19.999, 1.499}, {20.0, 3.498},  {10.229, 3.501},
      {10.225, 18.498}, {9.776, 18.499}, {9.773, 3.503}, {0.001, 3.499}};
  const int turn = GetParam();
  ClipperLib::Path contour;
  for (const auto &[x, y] : outline) {
    // Quarter turns, and mirrored for the odd ones (the contour reversed).
    const double u = turn % 2 == 0 ? x : y, v = turn % 2 == 0 ? y : x;
    const double sx = turn >= 2 ? -1.0 : 1.0;
    contour.push_back({units(sx * u), units(v)});
  }
  if (!ClipperLib::Orientation(contour)) {
    std::reverse(contour.begin(), contour.end());
  }
  const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts({contour}, settings());
  ASSERT_EQ(parts.pieces.size(), 1u);
  ASSERT_EQ(parts.pieces[0].strokes.size(), 1u);
  const ThinWallNetwork::Stroke &s = parts.pieces[0].strokes[0];
  double length = 0.0;
  for (size_t i = 1; i < s.points.size(); ++i) {
    length += distance(s.points[i - 1], s.points[i]);
  }
  // From 0.2 mm short of its tip to the wall's perimeter (0.2 mm inside it).
  EXPECT_NEAR(length, double(units(15.0)), 50.0);
  // The rings go round the wall alone.
  const v4i box = PathTools::boundingBox(parts.rest);
  EXPECT_LT(std::max(box[2] - box[0], box[3] - box[1]), units(20.01));
  EXPECT_LT(std::min(box[2] - box[0], box[3] - box[1]), units(2.01));
}

INSTANTIATE_TEST_SUITE_P(Turns, ThinWallFinOnAWall, ::testing::Values(0, 1, 2, 3));

namespace {

ClipperLib::Path disc(double cx, double cy, double d, int sides = 64)
{
  ClipperLib::Path p;
  for (int k = 0; k < sides; ++k) {
    const double a = 2.0 * M_PI * k / sides;
    p.emplace_back(units(cx + d / 2.0 * std::cos(a)), units(cy + d / 2.0 * std::sin(a)));
  }
  return p;
}

} // namespace

TEST(ThinWallNetwork, ASmallSectionIsOneShortLineWithItsAreaOrLeftOutAndTold)
{
  // Round and square pins (mm across) on their own, and a stub as long as
  // it is wide: from the narrowest width (0.355 mm) to 1.95 lines (0.78 mm)
  // one short line along the longest extent laying the section's area; under
  // it left out and told; from 0.78 mm on, not a small section.
  const struct
  {
    const char *what;
    ClipperLib::Path outline;
    enum { e_Line, e_Told, e_Rings } kind;
  } cases[] = {{"disc 0.34", disc(0, 0, 0.34), decltype(cases[0].kind)::e_Told},
               {"square 0.35", box(0, 0, 0.35, 0.35), decltype(cases[0].kind)::e_Told},
               {"square 0.36", box(0, 0, 0.36, 0.36), decltype(cases[0].kind)::e_Line},
               {"disc 0.4", disc(0, 0, 0.4), decltype(cases[0].kind)::e_Line},
               {"disc 0.6", disc(0, 0, 0.6), decltype(cases[0].kind)::e_Line},
               {"square 0.65", box(0, 0, 0.65, 0.65), decltype(cases[0].kind)::e_Line},
               {"square 0.7", box(0, 0, 0.7, 0.7), decltype(cases[0].kind)::e_Line},
               {"square 0.76", box(0, 0, 0.76, 0.76), decltype(cases[0].kind)::e_Line},
               {"stub 0.5 x 0.9", box(0, 0, 0.5, 0.9), decltype(cases[0].kind)::e_Line},
               {"disc 0.8", disc(0, 0, 0.8), decltype(cases[0].kind)::e_Rings}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts({c.outline}, settings());
    const double area = std::abs(double(PathTools::totalArea({c.outline})));
    switch (c.kind) {
    case decltype(c.kind)::e_Line: {
      ASSERT_EQ(parts.pieces.size(), 1u);
      ASSERT_EQ(parts.pieces[0].strokes.size(), 1u);
      const ThinWallNetwork::Stroke &s = parts.pieces[0].strokes[0];
      ASSERT_EQ(s.points.size(), 2u);
      const double length = distance(s.points[0], s.points[1]);
      // At least a line long, the width at most one and a half lines, or
      // two where that would run past the piece's ends, the plastic the
      // section's.
      EXPECT_GE(length, W);
      const v4i box = PathTools::boundingBox({c.outline});
      const double extent = double(std::max(box[2] - box[0], box[3] - box[1]));
      EXPECT_LE(s.widths[0], (length >= extent - 2.0 ? 2.0 : 1.5) * W + 1e-6);
      EXPECT_LE(length, std::max(extent, W + 4.0) + 1e-6);
      EXPECT_NEAR(length * s.widths[0], area, 1e-6 * area);
      EXPECT_TRUE(parts.leftOut.empty());
      break;
    }
    case decltype(c.kind)::e_Told:
      EXPECT_TRUE(parts.pieces.empty());
      ASSERT_EQ(parts.leftOut.size(), 1u);
      EXPECT_LT(parts.leftOut[0].narrowest, 355.0);
      EXPECT_FALSE(parts.leftOut[0].tip);
      break;
    case decltype(c.kind)::e_Rings:
      // Not a small section: the rings or the network print it as before.
      EXPECT_TRUE(parts.leftOut.empty());
      for (const ThinWallNetwork::Parts::Piece &piece : parts.pieces) {
        for (const ThinWallNetwork::Stroke &s : piece.strokes) {
          EXPECT_FALSE(s.points.size() == 2 &&
                       std::abs(distance(s.points[0], s.points[1]) * s.widths[0] - area) < 1e-6 * area);
        }
      }
      break;
    }
  }
}

namespace {

// The plastic the strokes of a region's thin parts lay (square units: each
// segment's length times the mean of its ends' widths, at most two lines, a
// loop closed) and how they are laid: no piece, one line of two points, one
// loop, or a network.
enum class Laid
{
  e_Rings,
  e_Line,
  e_Loop,
  e_Network
};

double laidArea(const ThinWallNetwork::Parts &parts, Laid &kind)
{
  double sum = 0.0;
  size_t strokes = 0;
  const ThinWallNetwork::Stroke *only = nullptr;
  for (const ThinWallNetwork::Parts::Piece &piece : parts.pieces) {
    for (const ThinWallNetwork::Stroke &s : piece.strokes) {
      ++strokes;
      only = &s;
      const size_t n = s.points.size();
      for (size_t i = 1; i < n + (s.loop ? 1 : 0); ++i) {
        const size_t a = i - 1, b = i % n;
        const double w = std::min((s.widths[a] + s.widths[b]) / 2.0, ThinWallNetwork::k_WidestFlow * W);
        sum += distance(s.points[a], s.points[b]) * w;
      }
    }
  }
  kind = strokes == 0 ? Laid::e_Rings
         : strokes > 1 ? Laid::e_Network
         : only->loop  ? Laid::e_Loop
         : only->points.size() == 2 ? Laid::e_Line
                                    : Laid::e_Network;
  return sum;
}

} // namespace

TEST(ThinWallParts, ARoundPegGetsItsAreaWhateverItsSides)
{
  // Pegs 0.5 to 1.5 mm across drawn with 24, 48, 96 and 192 sides and with
  // 1440 (round to the grid): the same kind of line, with the section's
  // area within 5 %: a line under 1.95 lines across, a loop above, as wide
  // as the peg's radius; past 1.5 lines (1.2 mm across) rings go round it.
  for (int k = 0; k <= 20; ++k) {
    const double d = 0.5 + 0.05 * k;
    // At 1.2 mm the loop is 1.5 lines wide to the grid's rounding: either.
    const bool edge = std::abs(d - 1.2) < 1e-9;
    const Laid expected = d < 0.78 ? Laid::e_Line : d < 1.19 ? Laid::e_Loop : Laid::e_Rings;
    for (const int sides : {24, 48, 96, 192, 1440}) {
      SCOPED_TRACE(std::to_string(d) + " mm, " + std::to_string(sides) + " sides");
      const ClipperLib::Paths peg = {disc(0, 0, d, sides)};
      const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts(peg, settings());
      Laid kind = Laid::e_Rings;
      const double laid = laidArea(parts, kind);
      if (!edge) {
        EXPECT_EQ(int(kind), int(expected));
      }
      EXPECT_TRUE(parts.leftOut.empty());
      if (kind == Laid::e_Rings) {
        EXPECT_TRUE(parts.pieces.empty());
        continue;
      }
      const double area = std::abs(double(PathTools::totalArea(peg)));
      EXPECT_NEAR(laid / area, 1.0, 0.05);
      EXPECT_NEAR(laid / (M_PI * d * d / 4.0 * 1e6), 1.0, 0.05);
    }
  }
}

TEST(ThinWallParts, AStubOrAShortLoneWallGetsItsArea)
{
  // Walls standing alone, w 0.4 to 0.8 mm wide and one to three times as
  // long: their lines reach their ends (or a short one lays its area), the
  // plastic the wall's, whichever rule lays them (rings round one two lines
  // wide). Also with round ends and turned by 30 degrees.
  for (int i = 0; i <= 8; ++i) {
    const double w = 0.4 + 0.05 * i;
    for (int j = 0; j <= 8; ++j) {
      const double length = w * (1.0 + 0.25 * j);
      for (const bool round : {false, true}) {
        ClipperLib::Path wall;
        if (round) {
          // A stadium: two half discs of 48 sides joined.
          for (int k = 0; k <= 24; ++k) {
            const double a = -M_PI / 2.0 + M_PI * k / 24.0;
            wall.emplace_back(units(length - w / 2.0 + w / 2.0 * std::cos(a)), units(w / 2.0 * std::sin(a)));
          }
          for (int k = 0; k <= 24; ++k) {
            const double a = M_PI / 2.0 + M_PI * k / 24.0;
            wall.emplace_back(units(w / 2.0 + w / 2.0 * std::cos(a)), units(w / 2.0 * std::sin(a)));
          }
        } else {
          const double c = std::cos(M_PI / 6.0), s = std::sin(M_PI / 6.0);
          for (const auto &[x, y] : {std::pair{0.0, 0.0}, {length, 0.0}, {length, w}, {0.0, w}}) {
            wall.emplace_back(units(x * c - y * s), units(x * s + y * c));
          }
        }
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(length) + (round ? " round" : ""));
        const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts({wall}, settings());
        Laid kind = Laid::e_Rings;
        double laid = laidArea(parts, kind);
        const double area = std::abs(double(PathTools::totalArea({wall})));
        if (kind == Laid::e_Rings) {
          // Two lines wide: the rings take it, a perimeter half a line in.
          EXPECT_GE(w, 0.8 - 1e-9);
          ClipperLib::Paths middle;
          PathTools::offsetContours({wall}, float(-W / 2.0), middle, ClipperLib::jtRound, PathTools::e_ArcTolerance);
          laid = 0.0;
          for (const ClipperLib::Path &c : middle) {
            for (size_t k = 0; k < c.size(); ++k) {
              const ClipperLib::IntPoint &a = c[k], &b = c[(k + 1) % c.size()];
              laid += W * std::hypot(double(b.X - a.X), double(b.Y - a.Y));
            }
          }
        }
        EXPECT_NEAR(laid / area, 1.0, 0.05);
      }
    }
  }
}

TEST(ThinWallParts, AShortLoneWallsLineReachesItsEndsOnEitherSideOfTheSmallSectionRule)
{
  // Walls standing alone from a square to two and a half times as long as
  // they are wide, laid as small sections under twice their width and by the
  // wall rule from there on: their lines never run past the wall's ends
  // (but for a line's least length), span at least twice the wall's middle
  // line (its length less its width), and reach its ends from twice its
  // width on: no step in the lines where one rule hands over to the other.
  for (const double w : {0.4, 0.5, 0.6, 0.7, 0.75}) {
    for (const double k : {1.0, 1.5, 1.9, 1.98, 2.02, 2.1, 2.5}) {
      const double length = w * k;
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(length));
      const ClipperLib::Paths wall = {box(0, 0, length, w)};
      const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts(wall, settings());
      // The lines' extent along x and y (a square's line may run either
      // way): the longer one is their span.
      v2d low(HUGE_VAL, HUGE_VAL), high(-HUGE_VAL, -HUGE_VAL);
      for (const ThinWallNetwork::Parts::Piece &piece : parts.pieces) {
        for (const ThinWallNetwork::Stroke &s : piece.strokes) {
          for (const v2d &p : s.points) {
            low = v2d(std::min(low.x(), p.x()), std::min(low.y(), p.y()));
            high = v2d(std::max(high.x(), p.x()), std::max(high.y(), p.y()));
          }
        }
      }
      const double span = std::max(high.x() - low.x(), high.y() - low.y());
      EXPECT_LE(span, std::max(double(units(length)), W + 4.0) + 10.0);
      EXPECT_GE(span, std::min(double(units(length)), 2.0 * double(units(length - w))) - 10.0);
      Laid kind = Laid::e_Rings;
      EXPECT_NEAR(laidArea(parts, kind) / (length * w * 1e6), 1.0, 0.05);
    }
  }
}

TEST(ThinWallNetwork, ARingDrawnAtTheNarrowestWidthWithFacetsIsOneLoop)
{
  // A ring of outer radius 15 mm and 0.36 mm walls, its outer circle drawn
  // with 181 edges and its inner one with 163, their vertices up to 3 um off
  // the circles (as a solid's slice comes): one loop, nothing told of.
  // 0.34 mm walls drawn the same way are left out.
  for (const double w : {0.36, 0.34}) {
    SCOPED_TRACE(w);
    ClipperLib::Path outer, inner;
    for (int i = 0; i < 181; ++i) {
      const double a = 2.0 * M_PI * double(i) / 181.0;
      const double r = 15.0 - 0.003 * std::fmod(0.618 * i, 1.0);
      outer.emplace_back(units(r * std::cos(a)), units(r * std::sin(a)));
    }
    for (int i = 0; i < 163; ++i) {
      const double a = -2.0 * M_PI * double(i) / 163.0 + 0.01;
      const double r = 15.0 - w + 0.003 * std::fmod(0.414 * i, 1.0);
      inner.emplace_back(units(r * std::cos(a)), units(r * std::sin(a)));
    }
    const Network n = network({outer, inner});
    if (w > 0.35) {
      ASSERT_EQ(n.strokes.size(), 1u);
      EXPECT_TRUE(n.strokes[0].loop);
      // Nothing the warning tells of (a speck of a spur at most).
      for (const ThinWallNetwork::LeftOut &out : n.leftOut) {
        EXPECT_LT(out.length, 2.0 * W);
      }
    } else {
      EXPECT_TRUE(n.strokes.empty());
      EXPECT_FALSE(n.leftOut.empty());
    }
  }
}

// A wall drawn two lines wide comes from the slicer a micrometre or two wider
// on one side or at a corner, as it lies: a bar that wide, at every quarter
// turn, is one line (a short wall is on average narrower than rings want),
// as the bar drawn exactly two lines wide is, with or without a wide block
// elsewhere on the layer; a fiftieth of a line wider it gets rings. An L of
// arms that wide is wider at its corner (a disc 2.3 lines across fits
// there): rings, however it is turned.
TEST(ThinWallParts, AWallTwoLinesWideByAHairIsOneLineHoweverItIsTurnedOrWhatLiesBeside)
{
  auto turned = [](const ClipperLib::Path &p, int quarters) {
    ClipperLib::Path out;
    for (ClipperLib::IntPoint q : p) {
      for (int k = 0; k < quarters; ++k) {
        q = {-q.Y, q.X};
      }
      out.push_back(q);
    }
    return out;
  };
  for (const double w : {0.8, 0.801, 0.8015, 0.802, 0.82}) {
    const ClipperLib::Paths walls[] = {{box(0, -3, w, 3)}, unite({box(0, -3, w, 3), box(0, -3, 3, -3 + w)})};
    for (const ClipperLib::Paths &wall : walls) {
      for (int quarters = 0; quarters < 4; ++quarters) {
        for (const bool block : {false, true}) {
          ClipperLib::Paths region = {turned(wall[0], quarters)};
          if (block) {
            region.push_back(box(20, -5, 30, 5));
          }
          const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts(region, settings());
          if (w < 0.81 && wall[0].size() == 4) {
            ASSERT_EQ(parts.pieces.size(), 1u) << w << " " << wall[0].size() << " " << quarters << " " << block;
            EXPECT_EQ(parts.rest.size(), block ? 1u : 0u) << w << " " << quarters;
          } else {
            EXPECT_TRUE(parts.pieces.empty()) << w << " " << wall[0].size() << " " << quarters << " " << block;
          }
        }
      }
    }
  }
}

// A peg at a limit of the small section's rule is laid as it is drawn however
// it is turned or moved: a square peg three lines a side (its loop a line
// and a half wide, the widest laid) is one loop, a hair wider it gets rings;
// a stub drawn twice as long as it is wide is no small section (its extents,
// measured over directions a degree apart, read it up to 2 % wider turned
// half a degree off them), a shorter one is one loop.
TEST(ThinWallParts, APegAtTheSmallSectionsLimitsIsLaidAlikeHoweverItIsTurned)
{
  struct Case
  {
    double across, along;
    bool loop;
  };
  const Case cases[] = {{1.2, 1.2, true}, {1.21, 1.21, false}, {1.0, 2.0, false}, {1.0, 1.8, true}};
  for (const Case &c : cases) {
    for (double degrees = 0.0; degrees <= 90.0; degrees += 0.25) {
      const double a = degrees * M_PI / 180.0;
      ClipperLib::Path peg;
      for (const auto &[x, y] : {std::pair{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}}) {
        const double u = x * c.across, v = y * c.along;
        peg.push_back({units(u * std::cos(a) - v * std::sin(a) + 0.0137 * degrees),
                       units(u * std::sin(a) + v * std::cos(a) - 0.0071 * degrees)});
      }
      const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts({peg}, settings());
      ASSERT_EQ(parts.pieces.size(), c.loop ? 1u : 0u) << c.across << " x " << c.along << " at " << degrees;
      if (c.loop) {
        ASSERT_EQ(parts.pieces[0].strokes.size(), 1u);
        EXPECT_TRUE(parts.pieces[0].strokes[0].loop) << c.across << " x " << c.along << " at " << degrees;
      }
    }
  }
}

// A block 1.6 mm wide whose ends are cut at 51 and 53 degrees, with a wall
// 0.6 mm thin (one line and a half) running on from it: the sharp corner
// beside the wall (which the opening of the region cuts off) and the one at
// the far end are the rings', as the region is there, in one island with the
// rest (not a piece a hair apart); neither is part of the thin wall's piece.
// Turned by quarters and moved on the grid alike.
TEST(ThinWallParts, ASharpCornerOfTheThickPartIsTheRingsBesideAThinWall)
{
  const v2d corners[] = {{6.0, 0.0}, {-1.2, 1.6}};
  const ClipperLib::Path outline = {{units(0), units(0)},     {units(6), units(0)},      {units(5.2), units(1.0)},
                                    {units(12), units(1.0)}, {units(12), units(1.6)}, {units(-1.2), units(1.6)}};
  auto turned = [](ClipperLib::IntPoint q, int quarters, ClipperLib::cInt dx, ClipperLib::cInt dy) {
    for (int k = 0; k < quarters; ++k) {
      q = {-q.Y, q.X};
    }
    return ClipperLib::IntPoint(q.X + dx, q.Y + dy);
  };
  for (int quarters = 0; quarters < 4; ++quarters) {
    for (const ClipperLib::cInt shift : {0, 137, 2911}) {
      const ClipperLib::cInt dx = 5000 + shift, dy = 5000 + 2 * shift;
      ClipperLib::Paths region(1);
      for (const ClipperLib::IntPoint &q : outline) {
        region[0].push_back(turned(q, quarters, dx, dy));
      }
      const ThinWallNetwork::Parts parts = ThinWallNetwork::findParts(region, settings());
      ASSERT_EQ(parts.pieces.size(), 1u) << quarters << " " << shift;
      ClipperLib::Paths outer;
      for (const ClipperLib::Path &contour : parts.rest) {
        if (ClipperLib::Orientation(contour)) {
          outer.push_back(contour);
        }
      }
      EXPECT_EQ(outer.size(), 1u) << quarters << " " << shift;
      for (const v2d &c : corners) {
        ClipperLib::Path disc;
        for (int k = 0; k < 64; ++k) {
          const double a = 2.0 * std::acos(-1.0) * k / 64.0;
          disc.emplace_back(units(c.x() + 0.8 * std::cos(a)), units(c.y() + 0.8 * std::sin(a)));
        }
        ClipperLib::Paths near(1);
        for (const ClipperLib::IntPoint &q : disc) {
          near.front().push_back(turned(q, quarters, dx, dy));
        }
        ClipperLib::Paths drawn, rings, thin;
        PathTools::intersectContours(region, near, drawn);
        PathTools::intersectContours(parts.rest, near, rings);
        PathTools::intersectContours(parts.pieces[0].surface, near, thin);
        const double want = std::abs(double(PathTools::totalArea(drawn)));
        EXPECT_NEAR(std::abs(double(PathTools::totalArea(rings))), want, 0.005 * want)
            << c.x() << " " << quarters << " " << shift;
        EXPECT_EQ(PathTools::totalArea(thin), 0) << c.x() << " " << quarters << " " << shift;
      }
    }
  }
}

TEST(ThinWallNetwork, AStripFarNarrowerThanTheSamplesSpacingHasNoLineOffIt)
{
  // A crescent 10 mm across and a few micrometres to 0.3 mm wide at most: a
  // disc less the same disc moved down a hair. The circles through samples
  // on its two sides, nearly in a line, have centres millimetres off it; no
  // line goes there (the network checks every line is within half a line
  // of its region).
  for (const double gap : {0.004, 0.008, 0.012, 0.02, 0.05, 0.1, 0.3}) {
    for (const int sides : {96, 192}) {
      SCOPED_TRACE(testing::Message() << "gap " << gap << " mm, " << sides << " sides");
      ClipperLib::Paths crescent;
      PathTools::differenceContours({disc(0, 0, 10, sides)}, {disc(0, -gap, 10, sides)}, crescent,
                                    ClipperLib::pftPositive);
      ASSERT_FALSE(crescent.empty());
      network(crescent);
    }
  }
}
