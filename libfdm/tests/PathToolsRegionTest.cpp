// Region tools: conversions and path makers, boolean operations, uniform
// offsets and the grouping of polygon trees.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Memory/Pointer.h"

#include "PathTools.h"
#include "PathType.h"

#include "PathToolsTestSupport.h"

using namespace pathtoolstest;

// ---- conversions and path makers ----

TEST(PathToolsConvert, OutlinesKeepLow32BitsAndDropZ)
{
  const CPath p = {IntPoint(0x100000005LL, -3, 9), IntPoint(7, 8, 1)};
  std::vector<v2i> outline{v2i(1, 1)};
  PathTools::clipperToOutline(p, outline);
  EXPECT_EQ(outline, (std::vector<v2i>{v2i(5, -3), v2i(7, 8)}));

  std::vector<std::vector<v2i>> outlines(5);
  PathTools::convertContours({p, pts({{1, 2}})}, outlines);
  ASSERT_EQ(outlines.size(), 2u);
  EXPECT_EQ(outlines[1], std::vector<v2i>{v2i(1, 2)});

  CPaths set{pts({{4, 4}}, 3)};
  PathTools::appendContour({v2i(1, 2), v2i(3, 4)}, set);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[1], pts({{1, 2}, {3, 4}}, 0));
  EXPECT_EQ(set[1][0].Z, 0);
}

TEST(PathToolsConvert, TaggingSetsInARowContinuesTheNumbering)
{
  CPaths a{square(0, 0, 10), square(20, 0, 10)};
  CPaths b{square(40, 0, 10), square(60, 0, 10), square(80, 0, 10)};
  const int next = PathTools::tagPathIds(a, 10);
  EXPECT_EQ(next, 12);
  EXPECT_EQ(PathTools::tagPathIds(b, next), 15);
  for (int k = 0; k < 2; ++k) {
    for (const IntPoint &p : a[k]) {
      EXPECT_EQ(p.Z, 10 + k);
    }
  }
  for (int k = 0; k < 3; ++k) {
    for (const IntPoint &p : b[k]) {
      EXPECT_EQ(p.Z, 12 + k);
    }
  }
  CPaths none;
  EXPECT_EQ(PathTools::tagPathIds(none, 4), 4);
}

TEST(PathToolsConvert, RemoveDuplicateClosingPointsStopsAtTheMinimum)
{
  CPath p = pts({{0, 0}, {5, 0}, {5, 5}, {0, 0}, {0, 0}});
  p.back().Z = 4; // only x and y are compared
  PathTools::removeDuplicateClosingPoints(p, 4);
  EXPECT_EQ(p.size(), 4u);
  PathTools::removeDuplicateClosingPoints(p, 2);
  EXPECT_EQ(xy(p), xy(pts({{0, 0}, {5, 0}, {5, 5}})));
  CPath same = pts({{1, 1}, {1, 1}, {1, 1}});
  PathTools::removeDuplicateClosingPoints(same, 1);
  EXPECT_EQ(same.size(), 1u);
}

TEST(PathToolsConvert, ClosedTriangleBecomesAFourVertexPathWithTheFirstPointsRegionId)
{
  CPath triangle = pts({{0, 0}, {100, 0}, {0, 100}});
  triangle[0].Z = 9;
  triangle[1].Z = 4;
  triangle[2].Z = 5;
  std::vector<::Path::Ptr> out;
  PathTools::appendPathsFromClipper({triangle}, out, true, 2, PathType::e_Perimeter, 1.5f, 0.5f, 1.415);
  ASSERT_EQ(out.size(), 1u);
  const ::Path &p = *out[0];
  EXPECT_EQ(p.outline(), (std::vector<v2i>{v2i(0, 0), v2i(100, 0), v2i(0, 100), v2i(0, 0)}));
  EXPECT_EQ(p.m_RegionId, 9);
  EXPECT_TRUE(p.isCyclic());
  EXPECT_EQ(p.getTool(), 2);
  EXPECT_EQ(p.getType(), PathType::e_Perimeter);
  EXPECT_FLOAT_EQ(p.m_FlowMultiplier, 1.5f);
  EXPECT_FLOAT_EQ(p.m_SpeedMultiplier, 0.5f);
}

TEST(PathToolsConvert, PathMakersCleanClosedContoursAndKeepOpenOnes)
{
  std::vector<::Path::Ptr> out;
  // A closed contour that cleaning reduces below two points yields no path.
  PathTools::appendPathFromClipper(pts({{0, 0}, {1, 0}, {0, 1}}), out, true, 0, PathType::e_Infill, 1, 1, 1.415);
  EXPECT_TRUE(out.empty());
  // Cleaning drops a point within the distance of its neighbours' line.
  PathTools::appendPathFromClipper(pts({{0, 0}, {50, 1}, {100, 0}, {100, 100}}), out, true, 0, PathType::e_Infill, 1,
                                   1, 1.415);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->outline().size(), 4u);
  // Open paths are not cleaned nor closed; an empty one is skipped.
  PathTools::appendPathsFromClipper({pts({{0, 0}, {50, 1}, {100, 0}}, 6), CPath()}, out, false, 1,
                                    PathType::e_Infill, 1, 1, 1.415);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1]->outline(), (std::vector<v2i>{v2i(0, 0), v2i(50, 1), v2i(100, 0)}));
  EXPECT_FALSE(out[1]->isCyclic());
  EXPECT_EQ(out[1]->m_RegionId, 6);
}

namespace {

// A node of a region tree as the toolpath stages keep them.
struct TreeNode
{
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<TreeNode>;
  CPaths surface;
  std::vector<Ptr> children;
};

TreeNode::Ptr node(CPaths surface)
{
  TreeNode::Ptr n(new TreeNode);
  n->surface = std::move(surface);
  return n;
}

} // namespace

TEST(PathToolsConvert, FlattenContourTreeTakesEachNodeThenItsChildren)
{
  std::vector<TreeNode::Ptr> top{node({square(0, 0, 1, 1)}), node({square(0, 0, 1, 4)})};
  top[0]->children = {node({square(0, 0, 1, 2), square(0, 0, 1, 3)})};
  CPaths out{square(0, 0, 1, 0)};
  PathTools::flattenContourTree(top, out);
  ASSERT_EQ(out.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(out[k][0].Z, k);
  }

  top[1]->children = {TreeNode::Ptr()};
  try {
    PathTools::flattenContourTree(top, out);
    FAIL() << "no exception";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_EQ(std::string(e.message()).rfind("Invalid pointer !", 0), 0u) << e.message();
  }
}

// ---- boolean operations ----

TEST(PathToolsBoolean, UnionDifferenceIntersectionOfTwoSquares)
{
  const CPaths p{square(0, 0, 10)};
  const CPaths q{square(5, 0, 10)};
  CPaths out{square(100, 100, 1)};
  PathTools::unionContours(p, q, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(PathTools::totalArea(out), 150);
  PathTools::differenceContours(p, q, out, ClipperLib::pftPositive);
  EXPECT_EQ(PathTools::totalArea(out), 50);
  PathTools::intersectContours(p, q, out);
  EXPECT_EQ(PathTools::totalArea(out), 50);
  // The output may be an input.
  CPaths a = p;
  PathTools::unionContours(a, q, a);
  EXPECT_EQ(PathTools::totalArea(a), 150);
  // Positive fill: a clockwise contour alone is empty.
  PathTools::unionContours({reversed(square(0, 0, 10))}, {}, out);
  EXPECT_TRUE(out.empty());
}

TEST(PathToolsBoolean, DifferenceToTreeCutsOpenPaths)
{
  ClipperLib::PolyTree tree;
  PathTools::differenceToTree({pts({{-10, 5}, {20, 5}})}, {square(0, 0, 10)}, tree, false, true);
  CPaths open;
  ClipperLib::OpenPathsFromPolyTree(tree, open);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(tree.ChildCount(), 2);

  PathTools::differenceToTree({square(0, 0, 10)}, {square(5, 0, 10)}, tree, true, true);
  CPaths closed;
  ClipperLib::ClosedPathsFromPolyTree(tree, closed);
  EXPECT_EQ(PathTools::totalArea(closed), 50);
}

TEST(PathToolsBoolean, EvenOddUnionGroupsOuterContoursWithTheirHoles)
{
  // Three nested squares, all counter-clockwise: even-odd makes the middle a hole.
  std::vector<CPaths> groups;
  PathTools::unionContoursEvenOdd({square(0, 0, 100), square(10, 10, 80), square(30, 30, 40)}, groups);
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_EQ(groups[0].size(), 2u);
  EXPECT_EQ(extent({groups[0][0]}), std::make_pair(100, 100));
  EXPECT_EQ(extent({groups[0][1]}), std::make_pair(80, 80));
  EXPECT_FALSE(ClipperLib::Orientation(groups[0][1]));
  ASSERT_EQ(groups[1].size(), 1u);
  EXPECT_EQ(extent(groups[1]), std::make_pair(40, 40));
}

TEST(PathToolsBoolean, ClipLoopsByRegion)
{
  // A 100 x 20 loop across the strip 40 <= x <= 60: its two long edges.
  const CPaths loop{rect(0, 0, 100, 20)};
  const CPaths strip{rect(40, -10, 20, 40)};
  CPaths out;
  PathTools::clipLoopsByRegion(loop, strip, {}, out);
  ASSERT_EQ(out.size(), 2u);
  for (const CPath &piece : out) {
    EXPECT_EQ(extent({piece}), std::make_pair(20, 0));
  }

  // Wholly inside: one piece round the loop, from its first point back to it.
  const CPaths inner{square(10, 10, 20)};
  PathTools::clipLoopsByRegion(inner, {square(0, 0, 100)}, {}, out);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 5u);
  EXPECT_EQ(xy(out[0]).front(), xy(out[0]).back());
  EXPECT_EQ(xy(out[0]).front(), std::make_pair(10LL, 10LL));

  // A second region that cuts into fewer pieces wins; one that cuts into more
  // does not.
  PathTools::clipLoopsByRegion(loop, strip, {rect(-10, -10, 120, 40)}, out);
  EXPECT_EQ(out.size(), 1u);
  PathTools::clipLoopsByRegion(inner, {square(0, 0, 100)}, {rect(15, 0, 5, 100)}, out);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 5u);
}

// ---- uniform offsets ----

TEST(PathToolsOffset, OffsetContoursJoinTypes)
{
  const CPaths p{square(0, 0, 100, 7)};
  CPaths out;
  PathTools::offsetContours(p, 5.0f, out, ClipperLib::jtMiter, 0.25);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(canonical(out[0]), pts({{-5, -5}, {105, -5}, {105, 105}, {-5, 105}}));
  EXPECT_EQ(out[0][0].Z, 0); // offsets zero the region ids
  PathTools::offsetContours(p, -5.0f, out, ClipperLib::jtSquare, 0.25);
  EXPECT_EQ(extent(out), std::make_pair(90, 90));

  // Round joins use the caller's tolerance; the others ignore it.
  CPaths fine, coarse;
  PathTools::offsetContours(p, 20.0f, fine, ClipperLib::jtRound, 0.25);
  PathTools::offsetContours(p, 20.0f, coarse, ClipperLib::jtRound, 4.0);
  EXPECT_GT(fine[0].size(), coarse[0].size() + 8);
  CPaths miterFine, miterCoarse;
  PathTools::offsetContours(p, 20.0f, miterFine, ClipperLib::jtMiter, 0.25);
  PathTools::offsetContours(p, 20.0f, miterCoarse, ClipperLib::jtMiter, 4.0);
  EXPECT_EQ(miterFine, miterCoarse);

  ClipperLib::PolyTree tree;
  PathTools::offsetToTree(p, 5.0f, tree, ClipperLib::jtMiter, 0.25);
  CPaths fromTree;
  ClipperLib::PolyTreeToPaths(tree, fromTree);
  PathTools::offsetContours(p, 5.0f, out, ClipperLib::jtMiter, 0.25);
  EXPECT_EQ(fromTree, out);
}

TEST(PathToolsOffset, OffsetTwiceClosesANarrowGap)
{
  CPaths p{square(0, 0, 10), square(11, 0, 10)};
  PathTools::offsetTwice(p, 2.0f, ClipperLib::jtMiter, 0.25);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(extent(p), std::make_pair(21, 10));
  EXPECT_EQ(PathTools::totalArea(p), 210);
}

TEST(PathToolsOffset, OpeningWithGrowZeroGrowsBackByTheShrink)
{
  // A 40 x 40 square with a bar 2 units thick: an opening by 3 drops the bar.
  const CPaths shape{square(0, 0, 40), rect(40, 19, 30, 2)};
  CPaths merged;
  PathTools::unionContours(shape, {}, merged);
  CPaths zero = merged, same = merged;
  PathTools::openingOffset(zero, 3.0f, 0.0f, ClipperLib::jtMiter, 0.25);
  PathTools::openingOffset(same, 3.0f, 3.0f, ClipperLib::jtMiter, 0.25);
  EXPECT_EQ(zero, same);
  EXPECT_EQ(extent(zero), std::make_pair(40, 40));
  CPaths grown = merged;
  PathTools::openingOffset(grown, 3.0f, 5.0f, ClipperLib::jtMiter, 0.25);
  EXPECT_EQ(extent(grown), std::make_pair(44, 44));
}

TEST(PathToolsOffset, MixedOffsetAndThickenedPolylines)
{
  const CPaths closed{square(0, 0, 10)};
  const CPaths open{pts({{100, 0}, {110, 0}})};
  CPaths out;
  PathTools::offsetMixed(closed, open, 1.0f, out, 2.0f);
  ASSERT_EQ(out.size(), 2u);
  CPaths lineOnly;
  PathTools::offsetMixed({}, open, 1.0f, lineOnly, 2.0f);
  ASSERT_EQ(lineOnly.size(), 1u);
  // Square ends reach one delta beyond the ends.
  EXPECT_EQ(canonical(lineOnly[0]), pts({{99, -1}, {111, -1}, {111, 1}, {99, 1}}));
  PathTools::offsetMixed(closed, {}, 1.0f, out, 2.0f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(extent(out), std::make_pair(12, 12));

  PathTools::thickenPolylines(open, 20.0f, out);
  ASSERT_EQ(out.size(), 1u);
  const v4i box = PathTools::boundingBox(out);
  EXPECT_EQ(box, v4i(80, -20, 130, 20));
  EXPECT_GT(out[0].size(), 16u); // round ends
}

namespace {

// A rhombus of side `side` whose sharp corners have the angle `degrees`,
// centred on the origin, positive orientation.
CPath rhombus(double side, double degrees)
{
  const double a = degrees * M_PI / 360.0;
  const auto at = [](double x, double y) {
    return IntPoint(ClipperLib::cInt(std::lround(x)), ClipperLib::cInt(std::lround(y)));
  };
  return {at(side * std::cos(a), 0), at(0, side * std::sin(a)), at(-side * std::cos(a), 0), at(0, -side * std::sin(a))};
}

double areaOf(const CPaths &p)
{
  double sum = 0.0;
  for (const CPath &q : p) {
    sum += ClipperLib::Area(q);
  }
  return sum;
}

} // namespace

TEST(PathToolsOffset, CornersPastTheMiterLimitAreCutWithoutAStep)
{
  // A corner whose miter reaches 2.1 deltas has an angle of 56.87 degrees.
  const float limit = 2.1f;
  const float delta = 200.0f;
  struct Case
  {
    double degrees;
    bool asMiter; // the plain miter offset with the same limit
    bool asSquare; // the plain offset with the plain limit of 2
  };
  // What the offset adds to the rhombus.
  const auto grownBy = [&](double degrees, const auto &offset) {
    CPaths out;
    offset(CPaths{rhombus(3000.0, degrees)}, out);
    return areaOf(out) - ClipperLib::Area(rhombus(3000.0, degrees));
  };
  const auto cutOffset = [&](const CPaths &in, CPaths &out) { PathTools::offsetMiterCut(in, delta, out, limit); };
  const auto plainOffset = [&](const CPaths &in, CPaths &out) { PathTools::offsetMixed(in, {}, delta, out, limit); };
  for (const Case c : {Case{90.0, true, true}, Case{60.0, true, false}, Case{56.0, false, false},
                       Case{40.0, false, true}, Case{10.0, false, true}}) {
    SCOPED_TRACE(c.degrees);
    const CPaths in{rhombus(3000.0, c.degrees)};
    CPaths cut, mitred, full, squared;
    PathTools::offsetMiterCut(in, delta, cut, limit);
    PathTools::offsetMixed(in, {}, delta, mitred, limit);
    PathTools::offsetMixed(in, {}, delta, full, 1000.0f);
    PathTools::offsetMixed(in, {}, delta, squared, 2.0f);
    if (c.asMiter) {
      EXPECT_EQ(cut, mitred);
    }
    if (c.asSquare) {
      EXPECT_NEAR(areaOf(cut), areaOf(squared), 4000.0);
    }
    EXPECT_GE(areaOf(cut), areaOf(squared) - 4000.0);
    EXPECT_LE(areaOf(cut), areaOf(full) + 4000.0);
    // Reversed, the contour grows the same way.
    CPaths reversed{in[0]};
    ClipperLib::ReversePath(reversed[0]);
    CPaths cutReversed;
    PathTools::offsetMiterCut(reversed, delta, cutReversed, limit);
    EXPECT_NEAR(areaOf(cutReversed), areaOf(cut), 1.0);
  }
  // Either side of the limit (56.87 degrees) what the offset adds changes by
  // a little, not by a corner's tip: the plain offset squares the corners
  // at once (about 2 x 30,000 units less).
  EXPECT_NEAR(grownBy(56.90, cutOffset), grownBy(56.84, cutOffset), 3000.0);
  EXPECT_GT(grownBy(56.90, plainOffset) - grownBy(56.84, plainOffset), 30000.0);
  // A hole's corners grow no tips; nothing to grow, nothing out.
  CPath hole = rhombus(1000.0, 30.0);
  ClipperLib::ReversePath(hole);
  CPaths withHole, plain;
  PathTools::offsetMiterCut({square(-5000, -5000, 10000), hole}, delta, withHole, limit);
  PathTools::offsetMixed({square(-5000, -5000, 10000), hole}, {}, delta, plain, limit);
  EXPECT_EQ(withHole, plain);
  // A hairpin (its tip far past the ramp) grows as the plain offset grows
  // it; a bow tie (its lobes turn opposite ways; a corner of 53 degrees)
  // between the plain offset and the full miters.
  const CPath hairpin = pts({{0, 0}, {10000, 40}, {0, 80}});
  const CPath bowTie = pts({{0, 0}, {4000, 3000}, {4000, 0}, {0, 3000}});
  for (const CPath &odd : {hairpin, bowTie}) {
    CPaths cut, plain, full;
    PathTools::offsetMiterCut({odd}, delta, cut, limit);
    PathTools::offsetMixed({odd}, {}, delta, plain, limit);
    PathTools::offsetMixed({odd}, {}, delta, full, 1000.0f);
    if (odd == hairpin) {
      EXPECT_EQ(cut, plain);
    } else {
      EXPECT_GT(areaOf(cut), areaOf(plain) + 1000.0);
      EXPECT_LT(areaOf(cut), areaOf(full) - 1000.0);
    }
  }
  CPaths none{pts({{1, 1}})};
  PathTools::offsetMiterCut({}, delta, none, limit);
  EXPECT_TRUE(none.empty());
}

// ---- polygon trees ----

TEST(PathToolsTree, IslandInAHoleGetsLevelStartPlusThree)
{
  ClipperLib::PolyTree tree;
  PathTools::differenceToTree({square(0, 0, 100), reversed(square(10, 10, 80)), square(30, 30, 40),
                               square(200, 0, 10)},
                              {}, tree, true, true);
  std::vector<CPaths> groups;
  std::vector<std::vector<int>> levels;
  PathTools::groupPolygonsWithLevels(tree, groups, levels, 5);
  std::vector<CPaths> plain;
  PathTools::groupPolygons(tree, plain);
  EXPECT_EQ(plain, groups);
  ASSERT_EQ(groups.size(), 3u);
  ASSERT_EQ(levels.size(), 3u);
  // Depth first: each outer contour is followed by the islands of its holes.
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::pair<int, int> size = extent({groups[g][0]});
    if (size.first == 100) {
      EXPECT_EQ(levels[g], (std::vector<int>{6, -6}));
      ASSERT_EQ(groups[g].size(), 2u);
      ASSERT_LT(g + 1, groups.size());
      EXPECT_EQ(extent({groups[g + 1][0]}), std::make_pair(40, 40));
      EXPECT_EQ(levels[g + 1], std::vector<int>{8});
    } else if (size.first == 10) {
      EXPECT_EQ(levels[g], std::vector<int>{6});
    }
  }
}

TEST(PathToolsTree, DeeplyNestedRegionsNeedNoDeepStack)
{
  // 400 nested rings: contours alternate outer and hole 800 levels deep.
  CPaths rings;
  for (int k = 0; k < 800; ++k) {
    const CPath s = square(k * 2, k * 2, 4000 - k * 4);
    rings.push_back(k % 2 == 0 ? s : reversed(s));
  }
  ClipperLib::PolyTree tree;
  PathTools::differenceToTree(rings, {}, tree, true, true);
  std::vector<CPaths> groups;
  std::vector<std::vector<int>> levels;
  PathTools::groupPolygonsWithLevels(tree, groups, levels, 0);
  ASSERT_EQ(groups.size(), 400u);
  for (int g = 0; g < 400; ++g) {
    EXPECT_EQ(levels[g], (std::vector<int>{2 * g + 1, -(2 * g + 1)})) << g;
  }
}
