// Sticky single walls: lengthened chains, chains along the clipped cavity's
// outline oriented, measured, merged and stretched; closed loops last.
#include <gtest/gtest.h>

#include "CavityTestSupport.h"
#include "cavities/StickySingleWalls.h"

namespace {

using namespace cavity_test;
using ClipperLib::Path;
using ClipperLib::Paths;

constexpr int64_t W = 200;

void walls(const Paths &pieces, const Paths &polygons, Paths &w, Paths &cores)
{
  StickyWalls::computeWalls(pieces, polygons, W, 2 * W, w, cores);
}

TEST(StickySingleWalls, ATwoPointChainGrowsByOneRadiusAtEachEnd)
{
  Paths w, cores;
  walls({{{0, 0}, {2000, 0}}}, {}, w, cores);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], (Path{{-200, 0}, {2200, 0}}));
  EXPECT_DOUBLE_EQ(StickyWalls::distance(w[0][0], w[0][1]), 12.0 * W);
  ASSERT_EQ(cores.size(), 1u);
  EXPECT_EQ(cores[0], (Path{{0, 0}, {2000, 0}}));
}

TEST(StickySingleWalls, PiecesMeetingEndToEndJoinIntoOneChain)
{
  // Both end at (1000, 0): the second is appended reversed; the middle point,
  // collinear, goes, and the chain is a plain two-point wall.
  Paths w, cores;
  walls({{{0, 0}, {1000, 0}}, {{2000, 0}, {1000, 0}}}, {}, w, cores);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], (Path{{-200, 0}, {2200, 0}}));
  EXPECT_EQ(cores[0], (Path{{0, 0}, {2000, 0}}));
}

TEST(StickySingleWalls, AChainAgainstTheOutlineOrderIsReversedFirst)
{
  // The chain runs from the right edge round corner (4000, 0) onto the bottom
  // edge, against the counter-clockwise polygon.
  Paths w, cores;
  walls({{{4000, 2000}, {4000, 0}, {2000, 0}}}, {rect(0, 0, 4000, 4000)}, w, cores);
  ASSERT_EQ(w.size(), 1u);
  // Along the outline's order, stretched by 5w at both ends.
  EXPECT_EQ(w[0], (Path{{1000, 0}, {4000, 0}, {4000, 3000}}));
  EXPECT_EQ(cores[0], (Path{{2000, 0}, {4000, 2000}, {1000, 0}, {4000, 3000}}));
}

TEST(StickySingleWalls, ArcsWithASmallGapBecomeOneWall)
{
  // Gap 2000 along the right edge, below 12w = 2400.
  Paths w, cores;
  walls({{{16000, 0}, {20000, 0}, {20000, 4000}}, {{20000, 6000}, {20000, 20000}, {16000, 20000}}},
        {rect(0, 0, 20000, 20000)}, w, cores);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], (Path{{15000, 0}, {20000, 0}, {20000, 20000}, {15000, 20000}}));
  EXPECT_EQ(cores[0].size(), 6u);
  // A gap of 3000 keeps them apart.
  walls({{{16000, 0}, {20000, 0}, {20000, 4000}}, {{20000, 7000}, {20000, 20000}, {16000, 20000}}},
        {rect(0, 0, 20000, 20000)}, w, cores);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], (Path{{15000, 0}, {20000, 0}, {20000, 5000}}));
  EXPECT_EQ(w[1], (Path{{20000, 6000}, {20000, 20000}, {15000, 20000}}));
}

TEST(StickySingleWalls, AnArcReachingItsOwnStartGoesAllAround)
{
  Paths w, cores;
  walls({{{1000, 0}, {4000, 0}, {4000, 4000}, {0, 4000}, {0, 1000}}}, {rect(0, 0, 4000, 4000)}, w, cores);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], (Path{{0, 0}, {4000, 0}, {4000, 4000}, {0, 4000}, {0, 0}}));
}

TEST(StickySingleWalls, ClosedLoopsComeAfterTheOpenWallsWithoutCores)
{
  Paths w, cores;
  const Path loop = {{5000, 5000}, {6000, 5000}, {6000, 6000}, {5000, 5000}};
  walls({loop, {{0, 0}, {2000, 0}}}, {}, w, cores);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], (Path{{-200, 0}, {2200, 0}}));
  EXPECT_EQ(w[1], loop);
  EXPECT_EQ(cores.size(), 1u);
}

TEST(StickySingleWalls, AChainOffEveryOutlineIsKeptAndReported)
{
  testing::internal::CaptureStderr();
  Paths w, cores;
  walls({{{0, 0}, {1000, 0}, {1000, 1000}}}, {}, w, cores);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "\nOOPS! in wall with 3 vertices and length 2000");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], (Path{{-200, 0}, {1000, 0}, {1000, 1200}}));
  EXPECT_EQ(cores[0], (Path{{0, 0}, {1000, 1000}}));
}

TEST(StickySingleWalls, DistanceAndLengthening)
{
  EXPECT_DOUBLE_EQ(StickyWalls::distance({0, 0}, {3, 4}), 5.0);
  EXPECT_DOUBLE_EQ(StickyWalls::distance({7, 7}, {7, 7}), 0.0);
  Path p = {{0, 0}, {0, 0}, {10, 0}, {10, 10}, {10, 10}};
  StickyWalls::lengthen(p, 5.0);
  EXPECT_EQ(p, (Path{{-5, 0}, {0, 0}, {10, 0}, {10, 10}, {10, 15}}));
  Path same = {{3, 3}, {3, 3}};
  StickyWalls::lengthen(same, 5.0);
  EXPECT_EQ(same, (Path{{3, 3}, {3, 3}}));
}

} // namespace
