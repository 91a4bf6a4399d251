// Bridge lines over the empty holes of a cavity, and the removal of a hole's
// wall.
#include <gtest/gtest.h>

#include <set>

#include "CavityTestSupport.h"
#include "cavities/CavityBridgeLines.h"

namespace {

using namespace cavity_test;
using ClipperLib::Path;
using ClipperLib::Paths;

// A 4 mm square hole as a polygon tree gives it: clockwise.
Path squareHole()
{
  // rect() runs counter-clockwise, so reversing it gives the direction of a hole.
  Path h = rect(0, 0, 4000, 4000);
  std::reverse(h.begin(), h.end());
  return h;
}

// The x of every line of a set, each line parallel to y inside the hole.
std::set<ClipperLib::cInt> verticalLines(const Paths &set)
{
  std::set<ClipperLib::cInt> xs;
  for (const Path &line : set) {
    // EXPECT rather than ASSERT, since GoogleTest's fatal assertions need a function that returns
    // void.
    EXPECT_EQ(line.size(), 2u);
    EXPECT_EQ(line[0].X, line[1].X);
    EXPECT_GE(line[0].X, 0);
    EXPECT_LE(line[0].X, 4000);
    for (const ClipperLib::IntPoint &q : line) {
      EXPECT_GE(q.Y, 0);
      EXPECT_LE(q.Y, 4000);
    }
    xs.insert(line[0].X);
  }
  return xs;
}

TEST(CavityBridgeLines, ASquareHoleGetsTwoInterleavedSetsAlongTheFirstCheapestDirection)
{
  Paths a, b;
  CavityBridges::bridgeLines(squareHole(), 200.0, a, b);
  const std::set<ClipperLib::cInt> xa = verticalLines(a);
  const std::set<ClipperLib::cInt> xb = verticalLines(b);
  ASSERT_GE(xa.size(), 9u);
  ASSERT_GE(xb.size(), 9u);
  for (const auto &xs : {xa, xb}) {
    for (auto it = std::next(xs.begin()); it != xs.end(); ++it) {
      EXPECT_EQ(*it - *std::prev(it), 400);
    }
  }
  // Each set has a pitch of twice the radius; an offset of 200 puts the lines of one set midway
  // between those of the other. The remainder makes it irrelevant which set starts first.
  EXPECT_EQ(std::abs(*xa.begin() - *xb.begin()) % 400, 200);
  // The lines span the hole.
  for (const Path &line : a) {
    EXPECT_EQ(std::abs(line[1].Y - line[0].Y), 4000);
  }
}

TEST(CavityBridgeLines, AnAnticlockwiseHoleGetsTheSameLines)
{
  Paths a1, b1, a2, b2;
  CavityBridges::bridgeLines(squareHole(), 200.0, a1, b1);
  CavityBridges::bridgeLines(rect(0, 0, 4000, 4000), 200.0, a2, b2);
  EXPECT_EQ(verticalLines(a1), verticalLines(a2));
  EXPECT_EQ(verticalLines(b1), verticalLines(b2));
}

TEST(CavityBridgeLines, AHoleWhoseWallIsFoundLosesItAndItsCore)
{
  // The second wall runs through three corners of the hole and is the match. The third has no
  // core, as there are only two, so wall and core must both be erased at index 1.
  Paths walls = {{{9000, 9000}, {9500, 9000}}, {{4000, 4000}, {0, 4000}, {0, 0}}, {{0, 0}, {100, 100}}};
  Paths cores = {{{1, 1}, {2, 2}}, {{3, 3}, {4, 4}}};
  Paths a, b;
  EXPECT_TRUE(CavityBridges::removeHole(squareHole(), walls, cores, 200.0, a, b));
  ASSERT_EQ(walls.size(), 2u);
  EXPECT_EQ(walls[1], (Path{{0, 0}, {100, 100}}));
  EXPECT_EQ(cores, (Paths{{{1, 1}, {2, 2}}}));
  EXPECT_FALSE(a.empty());
  EXPECT_FALSE(b.empty());
}

TEST(CavityBridgeLines, AHoleWithoutAWallIsReportedAndSkipped)
{
  // This wall lies at 9000, away from the hole's 0 to 4000, so no match is possible.
  Paths walls = {{{9000, 9000}, {9500, 9000}}};
  Paths cores, a, b;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CavityBridges::removeHole(squareHole(), walls, cores, 200.0, a, b));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nwanted to remove a hole which can't be found.");
  // A failed search must leave the walls as they were and add no bridge lines.
  EXPECT_EQ(walls.size(), 1u);
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());
}

} // namespace
