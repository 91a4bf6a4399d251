// The prepared area answers every inside test as PathTools::isInside and
// isInsideWithMargin do: points inside, outside, on vertices, on horizontal,
// vertical and slanted edges, in holes, and in self-crossing contours.
#include <gtest/gtest.h>

#include <random>

#include "PathTools.h"

namespace {

using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

void expectSameAnswers(const Paths &area, const std::vector<IntPoint> &points)
{
  const PathTools::AreaIndex index(area);
  for (const IntPoint &p : points) {
    ASSERT_EQ(index.contains(p), PathTools::isInside(p, area, false)) << p.X << " " << p.Y;
    for (const float radius : {0.0f, 3.0f, 25.0f}) {
      ASSERT_EQ(index.containsWithMargin(p, radius), PathTools::isInsideWithMargin(p, area, radius, false))
          << p.X << " " << p.Y << " " << radius;
    }
  }
}

// Every vertex, edge middle and point around them, and a grid over the box.
std::vector<IntPoint> probesOf(const Paths &area, int step)
{
  std::vector<IntPoint> out;
  for (const Path &path : area) {
    for (size_t i = 0; i < path.size(); ++i) {
      const IntPoint &a = path[i];
      const IntPoint &b = path[(i + 1) % path.size()];
      for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
          out.emplace_back(a.X + dx, a.Y + dy);
        }
      }
      out.emplace_back((a.X + b.X) / 2, (a.Y + b.Y) / 2);
    }
  }
  for (int x = -60; x <= 160; x += step) {
    for (int y = -60; y <= 160; y += step) {
      out.emplace_back(x, y);
    }
  }
  return out;
}

TEST(PathToolsAreaIndex, AnswersAsTheInsideTestOnSquaresHolesAndEdges)
{
  const Paths squareWithHole = {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{20, 20}, {20, 80}, {80, 80}, {80, 20}}};
  expectSameAnswers(squareWithHole, probesOf(squareWithHole, 1));
  // A clockwise contour alone, a bow tie, a sliver and degenerate contours.
  const Paths odd = {{{0, 0}, {0, 50}, {50, 50}, {50, 0}},
                     {{60, 60}, {140, 140}, {140, 60}, {60, 140}},
                     {{0, 120}, {150, 121}, {0, 122}},
                     {{5, 5}, {6, 6}},
                     {}};
  expectSameAnswers(odd, probesOf(odd, 1));
}

TEST(PathToolsAreaIndex, AnswersAsTheInsideTestOnRandomContours)
{
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> coordinate(-50, 150);
  for (int round = 0; round < 40; ++round) {
    Paths area(1 + round % 3);
    for (Path &path : area) {
      const int n = 3 + int(rng() % 30);
      for (int k = 0; k < n; ++k) {
        // Some repeated heights, so that horizontal edges occur.
        const int y = (k % 4 == 1) ? int(path.back().Y) : coordinate(rng);
        path.emplace_back(coordinate(rng), y);
      }
    }
    expectSameAnswers(area, probesOf(area, 7));
  }
}

} // namespace
