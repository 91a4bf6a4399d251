// The thin parts of a region and the rest left for the rings: a round wall at
// the threshold between the two is one or the other whole, and a short neck
// between two thicker parts is a bar through it. Grid 0.001 mm, line W = 400
// units.
#include <gtest/gtest.h>

#include <cmath>

#include "PathTools.h"
#include "ThinWallParts.h"

namespace {

constexpr double W = 400.0;

ClipperLib::cInt units(double mm) { return ClipperLib::cInt(std::llround(mm * 1000.0)); }

ThinWallNetwork::Settings settings()
{
  ThinWallNetwork::Settings s;
  s.lineWidth = W;
  s.narrowest = 355.0;
  s.step = W / 2.0;
  s.tolerance = 5.0;
  return s;
}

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

TEST(ThinWallParts, ARingAtTheThresholdIsOneLoopOrLeftWholeToTheRings)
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

TEST(ThinWallParts, AShallowCrossingIsOneWallThroughItsNeck)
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
              EXPECT_LT(std::max(s.widths[i - 1], s.widths[i]), 2.0 * W + 1.0);
            }
          }
        }
      }
      EXPECT_TRUE(fed) << x;
    }
  }
}
