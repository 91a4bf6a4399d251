// CurrentPos: the nozzle state at a vertex of a path.
#include <gtest/gtest.h>

#include <cmath>

#include "CurrentPos.h"
#include "Path.h"

#include "PathModelTestSupport.h"

using namespace pathtest;

// Builds nozzle states directly and through CurrentPos::atVertex, which takes a layer, a path, a
// vertex index and a forward flag, and compares them with values worked out by hand. The direction
// needs the most care: it has unit length or is zero, comes from the vertices around the given
// one, and must stay continuous across the seam of a closed path. The last test runs inputs that
// must end the process.
TEST(CurrentPos, StartStateAndNormalisedConstruction)
{
  const CurrentPos start;
  EXPECT_EQ(start.pos, v2i(0, 0));
  EXPECT_EQ(start.dir, v2f(1.0f, 0.0f));
  EXPECT_EQ(start.layer, -1);
  EXPECT_EQ(start.type, 0);
  EXPECT_EQ(start.extruder, -1);
  EXPECT_FALSE(start.hasRatios);

  // The direction (3, 4) has length 5, so it is stored as (0.6, 0.8).
  const CurrentPos s(4, PathType::e_Shell, v2i(7, 8), v2f(3.0f, 4.0f), 2, true);
  EXPECT_EQ(s.pos, v2i(7, 8));
  EXPECT_FLOAT_EQ(s.dir[0], 0.6f);
  EXPECT_FLOAT_EQ(s.dir[1], 0.8f);
  EXPECT_EQ(s.layer, 4);
  EXPECT_EQ(s.type, PathType::e_Shell);
  EXPECT_EQ(s.extruder, 2);
  EXPECT_TRUE(s.hasRatios);
  // A length of 1e-10 counts as zero, so the direction becomes (0, 0) and is not scaled up to (1,
  // 0).
  EXPECT_EQ(CurrentPos(0, 0, v2i(0, 0), v2f(1e-10f, 0.0f), 0, false).dir, v2f(0.0f, 0.0f));
}

TEST(CurrentPos, ClosedSquareHasTheSameStateAtBothEnds)
{
  Path p = square(10);
  p.m_Tool = 3;
  const CurrentPos a = CurrentPos::atVertex(5, p, 0, true);
  // Vertex 4 repeats vertex 0 to close the square, so its neighbours must skip the duplicate.
  const CurrentPos b = CurrentPos::atVertex(5, p, 4, true);
  EXPECT_EQ(a.pos, v2i(0, 0));
  EXPECT_EQ(b.pos, a.pos);
  EXPECT_EQ(b.dir, a.dir);
  // From vertex 3 (0, 10) to vertex 1 (10, 0).
  EXPECT_FLOAT_EQ(a.dir[0], std::sqrt(0.5f));
  EXPECT_FLOAT_EQ(a.dir[1], -std::sqrt(0.5f));
  EXPECT_EQ(a.layer, 5);
  EXPECT_EQ(a.type, PathType::e_Perimeter);
  EXPECT_EQ(a.extruder, 3);
  EXPECT_FALSE(a.hasRatios);

  // Going backward negates the direction and leaves the position alone.
  const CurrentPos back = CurrentPos::atVertex(5, p, 0, false);
  EXPECT_EQ(back.pos, a.pos);
  EXPECT_EQ(back.dir, v2f(-a.dir[0], -a.dir[1]));
}

TEST(CurrentPos, OpenPathDirections)
{
  const Path two(points({{1, 1}, {1, 6}}), PathType::e_Travel, -1, -1, false);
  const CurrentPos s = CurrentPos::atVertex(0, two, 0, true);
  // The end vertex has no successor, so the last segment (0, 5) gives its direction, (0, 1).
  const CurrentPos e = CurrentPos::atVertex(0, two, 1, true);
  EXPECT_EQ(s.dir, v2f(0.0f, 1.0f));
  EXPECT_EQ(e.dir, s.dir);
  EXPECT_EQ(e.pos, v2i(1, 6));
  EXPECT_EQ(e.extruder, -1);

  // Inner vertices use the central difference.
  const Path three(points({{0, 0}, {4, 0}, {4, 4}}), 0, 0, -1, false);
  // (4, 4) - (0, 0) normalises to about (0.707, 0.707).
  const CurrentPos m = CurrentPos::atVertex(0, three, 1, true);
  EXPECT_FLOAT_EQ(m.dir[0], std::sqrt(0.5f));
  EXPECT_FLOAT_EQ(m.dir[1], std::sqrt(0.5f));
}

TEST(CurrentPos, ZeroLengthSegmentGivesNoDirection)
{
  const Path still(points({{2, 2}, {2, 2}}), 0, 0, -1, false);
  for (int k : {0, 1}) {
    const CurrentPos s = CurrentPos::atVertex(0, still, k, k == 0);
    // Dividing by the zero length would give NaN here.
    EXPECT_FALSE(std::isnan(s.dir[0]) || std::isnan(s.dir[1]));
    EXPECT_EQ(std::fabs(s.dir[0]) + std::fabs(s.dir[1]), 0.0f);
  }
  const Path dot(points({{2, 2}}), 0, 0, -1, false);
  EXPECT_EQ(CurrentPos::atVertex(0, dot, 0, true).dir, v2f(0.0f, 0.0f));
}

TEST(CurrentPos, AnyNonZeroRatioCounts)
{
  Path p = square();
  const float nan = std::nanf("");
  const std::vector<std::pair<Path::t_Ratios, bool>> cases = {
    {Path::t_Ratios(0.0f), false},
    {Path::t_Ratios(0.0f, 0.0f, 0.0f, 0.0f), false},
    {Path::t_Ratios(0.0f, 0.0f, 0.0f, 0.25f), true},
    {Path::t_Ratios(nan, 0.0f, 0.0f, 0.0f), true},
  };
  for (const auto &c : cases) {
    p.m_Ratios = c.first;
    EXPECT_EQ(CurrentPos::atVertex(0, p, 0, true).hasRatios, c.second);
  }
  // Clears the NaN of the last case, so only component 4 can set the flag.
  p.m_Ratios = Path::t_Ratios(0.0f);
  p.m_Ratios[4] = -1.0f;
  EXPECT_TRUE(CurrentPos::atVertex(0, p, 0, true).hasRatios);
}

TEST(CurrentPosDeathTest, DegenerateClosedPathFailsItsAssertion)
{
  // Two vertices are too few for a closed path, which needs more than 2.
  const Path closed(points({{0, 0}, {0, 0}}), 0, 0, -1, true);
  EXPECT_EXIT(CurrentPos::atVertex(0, closed, 0, true), testing::ExitedWithCode(255), "sz > 2");
  const Path open(points({{0, 0}, {1, 0}, {2, 0}}), 0, 0, -1, false);
  // Index 3 is one past the last vertex, 2.
  EXPECT_EXIT(CurrentPos::atVertex(0, open, 3, true), testing::ExitedWithCode(255), "k == sz - 1");
}
