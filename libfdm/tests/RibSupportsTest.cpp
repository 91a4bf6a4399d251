// The rib supports over slice trees and plans built by hand: the steps and
// their progress, the seeding order, ribs from a point to the wall continued
// slice by slice at the rib angle, ribs ending near walls, ribs hanging from
// ribs, and the printed lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "RibSupportsFDM.h"
#include "PrinterTestHelpers.h"
#include "SupportsTestSupport.h"

namespace {

using namespace supports_test;

OverhangPoint point(int x, int y, int slice)
{
  OverhangPoint p;
  p.x = x;
  p.y = y;
  p.slice = slice;
  p.required = true;
  return p;
}

const ClipperLib::Paths square20 = {rect(0, 0, 20000, 20000)};

class RibSupportsTest : public ::testing::Test, public Fixture
{
protected:
  RibSupportsTest() : Fixture("ribs") 
  {
    printer_test::CapturedStreams quiet(true);
    createService();
  }

  // n slices of the 20 mm square without paths or inner support surfaces.
  void squareSlices(int n)
  {
    m_Plan = plan(n);
    m_Slices.assign(size_t(n), ToolpathNode::Ptr());
    for (ToolpathNode::Ptr &s : m_Slices) {
      s = slice(square20);
    }
    m_Surfaces.assign(size_t(n), ClipperLib::Paths());
  }

  std::unique_ptr<RibSupportsFDM> make(const std::vector<OverhangPoint> &points)
  {
    auto ribs = std::make_unique<RibSupportsFDM>();
    ribs->setSettings(&service());
    ribs->setMetrics(&service());
    printer_test::CapturedStreams quiet(true); // the set-up's timer
    ribs->setup(m_Slices, m_Surfaces, points, *m_Plan);
    return ribs;
  }

  // Runs every step; returns their number.
  static int build(RibSupportsFDM &ribs)
  {
    int steps = 1;
    while (!ribs.step()) {
      ++steps;
    }
    return steps;
  }

  std::unique_ptr<UniformSlicingPlan> m_Plan;
  std::vector<ToolpathNode::Ptr> m_Slices;
  std::vector<ClipperLib::Paths> m_Surfaces;
};

TEST_F(RibSupportsTest, StepsRunFromTheTopSliceDownWithProgressFromHalfToOne)
{
  const int n = 6;
  squareSlices(n);
  // Points on the first and on the top slice get no rib.
  auto ribs = make({point(5000, 5000, 0), point(5000, 5000, n - 1)});
  EXPECT_TRUE(ribs->isInternal());
  EXPECT_EQ(ribs->progress(), 0.5f);
  for (int k = 0; k < n; ++k) {
    EXPECT_FALSE(ribs->step()) << k;
    EXPECT_GE(ribs->progress(), 0.5f);
    EXPECT_LE(ribs->progress(), 1.0f);
  }
  EXPECT_TRUE(ribs->step());
  EXPECT_EQ(ribs->progress(), 1.0f);
  for (int s = 0; s < n; ++s) {
    EXPECT_TRUE(ribs->ribs(s).empty()) << s;
  }
  // A structure without slices is done at its second step.
  m_Slices.clear();
  m_Surfaces.clear();
  auto none = make({});
  EXPECT_FALSE(none->step());
  EXPECT_TRUE(none->step());
  EXPECT_EQ(none->progress(), 1.0f);
}

TEST_F(RibSupportsTest, PointsOfASliceAreSeededInAFixedShuffledOrder)
{
  EXPECT_EQ(RibSupportsFDM::seedingOrder(5), (std::vector<int>{3, 0, 2, 1, 4}));
  EXPECT_EQ(RibSupportsFDM::seedingOrder(8), (std::vector<int>{5, 0, 2, 6, 7, 3, 1, 4}));
  EXPECT_EQ(RibSupportsFDM::seedingOrder(1), (std::vector<int>{0}));
  EXPECT_TRUE(RibSupportsFDM::seedingOrder(0).empty());

  // The ribs of a slice start at its points in that order.
  squareSlices(5);
  const std::vector<OverhangPoint> points = {point(2000, 2000, 2), point(18000, 2000, 2), point(2000, 18000, 2),
                                             point(18000, 18000, 2), point(10000, 1000, 2)};
  auto ribs = make(points);
  build(*ribs);
  const std::vector<int> order = {3, 0, 2, 1, 4};
  ASSERT_GE(ribs->ribs(2).size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    const RibWall &rib = ribs->ribs(2)[k];
    EXPECT_EQ(rib.segment[0].X, points[size_t(order[k])].x) << k;
    EXPECT_EQ(rib.segment[0].Y, points[size_t(order[k])].y) << k;
    EXPECT_EQ(rib.snapped, 1);
  }
}

TEST_F(RibSupportsTest, TwoRunsGiveTheSameRibs)
{
  squareSlices(12);
  std::vector<OverhangPoint> points;
  for (int k = 0; k < 9; ++k) {
    points.push_back(point(1500 + 2000 * k, 3000 + (k * 3700) % 14000, 10));
    points.push_back(point(17000 - 1800 * k, 2500 + (k * 5100) % 15000, 7));
  }
  auto first = make(points);
  auto second = make(points);
  build(*first);
  build(*second);
  size_t total = 0;
  for (int s = 0; s < 12; ++s) {
    ASSERT_EQ(first->ribs(s).size(), second->ribs(s).size()) << s;
    for (size_t k = 0; k < first->ribs(s).size(); ++k) {
      const RibWall &a = first->ribs(s)[k];
      const RibWall &b = second->ribs(s)[k];
      EXPECT_TRUE(a.segment[0] == b.segment[0] && a.segment[1] == b.segment[1]) << s << " " << k;
      EXPECT_EQ(a.onModel, b.onModel);
      EXPECT_EQ(a.deleted, b.deleted);
      EXPECT_EQ(a.snapped_wall == nullptr, b.snapped_wall == nullptr);
    }
    total += first->ribs(s).size();
  }
  EXPECT_GT(total, 18u);
}

TEST_F(RibSupportsTest, ARibFromTheCentreShrinksByTheRibAngleEverySliceDown)
{
  squareSlices(40);
  // The walls are the contours grown by a nozzle width.
  ASSERT_EQ(make({})->walls(5).size(), 1u);
  EXPECT_DOUBLE_EQ(std::abs(ClipperLib::Area(make({})->walls(5)[0])), 20800.0 * 20800.0);

  auto ribs = make({point(10000, 10000, 30)});
  EXPECT_EQ(build(*ribs), 41);
  for (int s = 31; s < 40; ++s) {
    EXPECT_TRUE(ribs->ribs(s).empty()) << s;
  }
  ASSERT_EQ(ribs->ribs(30).size(), 1u);
  const RibWall &top = ribs->ribs(30)[0];
  EXPECT_TRUE(top.onModel);
  EXPECT_EQ(top.above, nullptr);
  EXPECT_NEAR(top.length(), 10400.0, 0.5);
  // 45 degrees and 0.2 mm slices: 200 units a slice, the half-nozzle cap.
  for (int s = 29; s >= 0; --s) {
    ASSERT_EQ(ribs->ribs(s).size(), 1u) << s;
    const RibWall &rib = ribs->ribs(s)[0];
    EXPECT_EQ(rib.above, &ribs->ribs(s + 1)[0]);
    EXPECT_EQ(ribs->ribs(s + 1)[0].below, &rib);
    EXPECT_TRUE(rib.onModel);
    EXPECT_FALSE(rib.deleted);
    // The attached end stays on the wall.
    EXPECT_TRUE(rib.segment[1] == top.segment[1]);
    EXPECT_NEAR(rib.length(), 10400.0 - 200.0 * (30 - s), 0.5) << s;
  }
  EXPECT_NEAR(ribs->ribs(0)[0].length(), 4400.0, 0.5);

  // At 30 degrees: 0.2 / 0.001 / tan 60 = 115.47 units, then truncated.
  service().inner_support_rib_angle = 30.0f;
  ribs = make({point(10000, 10000, 30)});
  build(*ribs);
  for (int s = 29; s >= 0; --s) {
    ASSERT_EQ(ribs->ribs(s).size(), 1u) << s;
    const double shrink = ribs->ribs(s + 1)[0].length() - ribs->ribs(s)[0].length();
    EXPECT_GE(shrink, 115.0) << s;
    EXPECT_LE(shrink, 116.0) << s;
  }
}

TEST_F(RibSupportsTest, ARibNearTheWallEndsWhenBothEndsReachIt)
{
  squareSlices(40);
  // 1.1 mm from the grown wall at x = -400.
  auto ribs = make({point(700, 10000, 30)});
  build(*ribs);
  const double expected[] = {1100, 900, 700, 500, 300};
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(ribs->ribs(30 - k).size(), 1u) << k;
    const RibWall &rib = ribs->ribs(30 - k)[0];
    EXPECT_NEAR(rib.length(), expected[k], 0.5) << k;
    EXPECT_EQ(rib.segment[1].X, -400);
    EXPECT_EQ(rib.deleted, k == 4) << k;
  }
  for (int s = 25; s >= 0; --s) {
    EXPECT_TRUE(ribs->ribs(s).empty()) << s;
  }

  // Printed inside the part: the end on the wall is cut at the square's
  // edge, where it takes the wall's mark, and reaches half a nozzle width
  // beyond it.
  ClipperLib::Paths areas, lines = {{{1, 1}, {2, 2}}};
  ribs->generateSlicePaths(30, 6.0f, 6.2f, areas, lines, square20, {});
  EXPECT_TRUE(areas.empty());
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 2u);
  const ClipperLib::cInt lo = std::min(lines[0][0].X, lines[0][1].X);
  const ClipperLib::cInt hi = std::max(lines[0][0].X, lines[0][1].X);
  EXPECT_EQ(lo, -200);
  EXPECT_EQ(hi, 700);
  for (const ClipperLib::IntPoint &p : lines[0]) {
    EXPECT_EQ(p.Y, 10000);
    EXPECT_EQ(p.Z, 0);
  }
  // An inner support surface away from the rib leaves it whole.
  ribs->generateSlicePaths(30, 6.0f, 6.2f, areas, lines, square20, {rect(15000, 15000, 16000, 16000)});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::min(lines[0][0].X, lines[0][1].X), -200);
  EXPECT_EQ(std::max(lines[0][0].X, lines[0][1].X), 700);
  // One across it cuts it in two.
  ribs->generateSlicePaths(30, 6.0f, 6.2f, areas, lines, square20, {rect(300, 9000, 500, 11000)});
  EXPECT_EQ(lines.size(), 2u);
  // A slice without ribs prints nothing.
  ribs->generateSlicePaths(10, 2.0f, 2.2f, areas, lines, square20, {});
  EXPECT_TRUE(lines.empty());
  // The inner support surfaces of the slice are left out.
  ribs->generateSlicePaths(29, 5.8f, 6.0f, areas, lines, square20, {rect(-1000, 0, 20000, 20000)});
  EXPECT_TRUE(lines.empty());
}

TEST_F(RibSupportsTest, ARibFromTheCentreRunsToTheWallAndPrintsFromIt)
{
  squareSlices(40);
  auto ribs = make({point(10000, 10000, 30)});
  build(*ribs);
  ClipperLib::Paths areas, lines;
  ribs->generateSlicePaths(30, 6.0f, 6.2f, areas, lines, square20, {});
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 2u);
  // One end at the point, the other 200 units beyond the square's edge.
  const ClipperLib::IntPoint &a = lines[0][0];
  const ClipperLib::IntPoint &b = lines[0][1];
  const ClipperLib::IntPoint &outer = (a.X == 10000 && a.Y == 10000) ? b : a;
  const ClipperLib::IntPoint &inner = (a.X == 10000 && a.Y == 10000) ? a : b;
  EXPECT_TRUE(inner.X == 10000 && inner.Y == 10000);
  const ClipperLib::cInt beyond = std::max({-outer.X, outer.X - 20000, -outer.Y, outer.Y - 20000});
  EXPECT_EQ(beyond, 200);
}

TEST_F(RibSupportsTest, ANearbyPointHangsItsRibFromAnotherRib)
{
  squareSlices(10);
  auto ribs = make({point(10000, 10000, 5), point(10000, 12000, 5)});
  build(*ribs);
  ASSERT_EQ(ribs->ribs(5).size(), 2u);
  const RibWall &first = ribs->ribs(5)[0];
  const RibWall &second = ribs->ribs(5)[1];
  EXPECT_TRUE(first.onModel);
  EXPECT_FALSE(second.onModel);
  EXPECT_EQ(second.snapped_wall, &first);
  EXPECT_NEAR(second.length(), 2000.0, 0.5);
  // The chain's lengths: the path to the wall and what hangs from the first.
  EXPECT_NEAR(second.pathToModel, first.pathToModel + 2000.0f, 1.0f);
  EXPECT_NEAR(first.hangingLength, 2000.0f, 1.0f);
  // Below, the hanging rib follows the rib it hangs from.
  ASSERT_GE(ribs->ribs(4).size(), 2u);
  const RibWall &lower = ribs->ribs(4)[1];
  EXPECT_EQ(lower.above, &second);
  EXPECT_EQ(lower.snapped_wall, &ribs->ribs(4)[0]);
}

TEST_F(RibSupportsTest, ARibDriftingFarFromTheWallsGetsAFoot)
{
  squareSlices(8);
  // Below slice 5 the walls are a small solid area, far from the rib's
  // attached end at the part's wall (x = -400).
  m_Surfaces[4] = {rect(5000, 5000, 6000, 6000)};
  auto ribs = make({point(10000, 10000, 5)});
  build(*ribs);
  ASSERT_EQ(ribs->ribs(5).size(), 1u);
  const ClipperLib::IntPoint attached = ribs->ribs(5)[0].segment[1];
  ASSERT_EQ(ribs->ribs(4).size(), 2u);
  const RibWall &hanging = ribs->ribs(4)[0];
  const RibWall &foot = ribs->ribs(4)[1];
  // The attached end stays, and hangs from a foot to the nearest wall.
  EXPECT_TRUE(hanging.segment[1] == attached);
  EXPECT_FALSE(hanging.onModel);
  EXPECT_EQ(hanging.snapped_wall, &foot);
  EXPECT_EQ(foot.above, nullptr);
  EXPECT_TRUE(foot.onModel);
  EXPECT_EQ(foot.snapped, 1);
  EXPECT_TRUE(foot.segment[0] == attached);
  // The nearest point of the small area.
  EXPECT_EQ(foot.segment[1].X, std::clamp<ClipperLib::cInt>(attached.X, 5000, 6000));
  EXPECT_EQ(foot.segment[1].Y, std::clamp<ClipperLib::cInt>(attached.Y, 5000, 6000));
  EXPECT_NEAR(foot.hangingLength, hanging.length(), 1.0);
}

TEST_F(RibSupportsTest, ARibOfNoLengthEndsInItsSlice)
{
  squareSlices(8);
  // A point on the wall: its rib has no length.
  auto ribs = make({point(-400, 10000, 5)});
  build(*ribs);
  ASSERT_EQ(ribs->ribs(5).size(), 1u);
  EXPECT_EQ(ribs->ribs(5)[0].length(), 0.0);
  EXPECT_TRUE(ribs->ribs(5)[0].deleted);
  EXPECT_TRUE(ribs->ribs(4).empty());
}

TEST_F(RibSupportsTest, SetUpKeepsTheInnerSupportSurfacesAsWalls)
{
  squareSlices(3);
  m_Surfaces[1] = {rect(5000, 5000, 6000, 6000)};
  auto ribs = make({});
  EXPECT_EQ(ribs->walls(1), m_Surfaces[1]);
  EXPECT_EQ(ribs->walls(0), ribs->grownContours(0));
  EXPECT_EQ(ribs->cleanDistance(), 0.25);
  ribs->setCleanDistance(1.414);
  EXPECT_EQ(ribs->cleanDistance(), 1.414);
  const float origin[2] = {-3.0f, 4.0f};
  ribs->setOrigin(origin);
  EXPECT_EQ(ribs->origin()[0], -3.0f);
  EXPECT_EQ(ribs->origin()[1], 4.0f);
}

} // namespace
