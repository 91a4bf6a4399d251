// Checks the project's Clipper build: points carry a Z coordinate through
// boolean operations, and new intersection points get theirs from the
// Z-fill callback.
#include <clipper.hpp>

#include <gtest/gtest.h>

#include <algorithm>

using namespace ClipperLib;

static_assert(sizeof(IntPoint) == 3 * sizeof(cInt), "Clipper must be built with use_xyz");

namespace {

// Marks every point that Clipper creates at an edge crossing.
void markCrossing(IntPoint&, IntPoint&, IntPoint&, IntPoint&, IntPoint& pt) { pt.Z = -1; }

Path square(cInt x0, cInt y0, cInt size, cInt z)
{
  return {IntPoint(x0, y0, z), IntPoint(x0 + size, y0, z), IntPoint(x0 + size, y0 + size, z),
          IntPoint(x0, y0 + size, z)};
}

const IntPoint* findPoint(const Paths& paths, cInt x, cInt y)
{
  for (const Path& p : paths)
    for (const IntPoint& q : p)
      if (q.X == x && q.Y == y) return &q;
  return nullptr;
}

} // namespace

TEST(Clipper, UnionKeepsInputZAndFillsCrossings)
{
  Clipper c;
  c.ZFillFunction(markCrossing);
  c.AddPath(square(0, 0, 10, 7), ptSubject, true);
  c.AddPath(square(5, 5, 10, 9), ptClip, true);
  Paths out;
  ASSERT_TRUE(c.Execute(ctUnion, out, pftNonZero, pftNonZero));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 8u);

  // Input corners keep the Z of their own polygon.
  const IntPoint* a = findPoint(out, 0, 0);
  const IntPoint* b = findPoint(out, 15, 15);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->Z, 7);
  EXPECT_EQ(b->Z, 9);

  // The two crossings of the outlines are new points: the callback set them.
  const IntPoint* x1 = findPoint(out, 10, 5);
  const IntPoint* x2 = findPoint(out, 5, 10);
  ASSERT_NE(x1, nullptr);
  ASSERT_NE(x2, nullptr);
  EXPECT_EQ(x1->Z, -1);
  EXPECT_EQ(x2->Z, -1);
}

TEST(Clipper, IntersectionWithoutCallbackLeavesNewPointsAtZero)
{
  Clipper c;
  c.AddPath(square(0, 0, 10, 3), ptSubject, true);
  c.AddPath(square(5, 5, 10, 4), ptClip, true);
  Paths out;
  ASSERT_TRUE(c.Execute(ctIntersection, out));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 4u);
  EXPECT_EQ(findPoint(out, 10, 10)->Z, 3);
  EXPECT_EQ(findPoint(out, 5, 5)->Z, 4);
  EXPECT_EQ(findPoint(out, 10, 5)->Z, 0);
}
