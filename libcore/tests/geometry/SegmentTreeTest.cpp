#include "geometry/SegmentTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

void *tag(intptr_t i) { return reinterpret_cast<void *>(i); }
intptr_t untag(void *p) { return reinterpret_cast<intptr_t>(p); }

// Every internal node's box is the union of its children's, its height 1 +
// the larger child height, parents and children agree; leaves hold their
// segment's exact box.
void checkInvariants(const SegmentTree &t)
{
  const auto &nodes = t.nodes();
  if (t.root() == -1) {
    EXPECT_TRUE(nodes.empty());
    return;
  }
  EXPECT_EQ(nodes[t.root()].parent, -1);
  for (int i = 0; i < int(nodes.size()); ++i) {
    const auto &n = nodes[i];
    if (n.isLeaf()) {
      EXPECT_EQ(n.child2, -1);
      EXPECT_EQ(n.height, 0);
      EXPECT_EQ(n.box[0], std::min(n.a.x(), n.b.x()));
      EXPECT_EQ(n.box[1], std::min(n.a.y(), n.b.y()));
      EXPECT_EQ(n.box[2], std::max(n.a.x(), n.b.x()));
      EXPECT_EQ(n.box[3], std::max(n.a.y(), n.b.y()));
      continue;
    }
    const auto &c1 = nodes[n.child1];
    const auto &c2 = nodes[n.child2];
    EXPECT_EQ(c1.parent, i);
    EXPECT_EQ(c2.parent, i);
    EXPECT_EQ(n.height, 1 + std::max(c1.height, c2.height));
    EXPECT_LE(std::abs(c1.height - c2.height), 1);
    EXPECT_EQ(n.box[0], std::min(c1.box[0], c2.box[0]));
    EXPECT_EQ(n.box[1], std::min(c1.box[1], c2.box[1]));
    EXPECT_EQ(n.box[2], std::max(c1.box[2], c2.box[2]));
    EXPECT_EQ(n.box[3], std::max(c1.box[3], c2.box[3]));
  }
}

ClipperLib::Paths squareContour()
{
  return {{ClipperLib::IntPoint(10, 0), ClipperLib::IntPoint(10, 10), ClipperLib::IntPoint(0, 10),
           ClipperLib::IntPoint(0, 0)}};
}

double segDist(const v2i &p, const v2i &a, const v2i &b)
{
  v2d q = SegmentTree::closestPointOnSegment(p, a, b);
  return std::hypot(q.x() - p.x(), q.y() - p.y());
}

} // namespace

TEST(SegmentTree, InsertKeepsBalance)
{
  SegmentTree t;
  EXPECT_TRUE(t.empty());
  const int expectedNodes[] = {1, 3, 5, 7};
  const int expectedHeights[] = {0, 1, 2, 2};
  int rotated = -1;
  for (int i = 0; i < 4; ++i) {
    if (i == 3) {
      rotated = t.nodes()[t.root()].child2;
    }
    t.insert(v2i(20 * i, 0), v2i(20 * i + 10, 0), tag(i + 1));
    EXPECT_EQ(int(t.nodes().size()), expectedNodes[i]);
    EXPECT_EQ(t.nodes()[t.root()].height, expectedHeights[i]);
    checkInvariants(t);
  }
  // The fourth insert rotated the root's child 2 up to the root.
  EXPECT_EQ(t.root(), rotated);
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(t.numSegments(), 4);

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> u(-1000, 1000);
  for (int i = 0; i < 500; ++i) {
    v2i a(u(rng), u(rng));
    t.insert(a, a + v2i(u(rng) / 20, u(rng) / 20));
  }
  checkInvariants(t);
  EXPECT_LE(t.nodes()[t.root()].height, 20);
}

TEST(SegmentTree, ClosestPointOnSegment)
{
  EXPECT_EQ(SegmentTree::closestPointOnSegment({5, 5}, {0, 0}, {10, 0}), v2d(5, 0));
  EXPECT_EQ(SegmentTree::closestPointOnSegment({-5, 5}, {0, 0}, {10, 0}), v2d(0, 0));
  EXPECT_EQ(SegmentTree::closestPointOnSegment({15, 5}, {0, 0}, {10, 0}), v2d(10, 0));
  EXPECT_EQ(SegmentTree::closestPointOnSegment({1, 1}, {3, 4}, {3, 4}), v2d(3, 4));
}

TEST(SegmentTree, FindClosestBasics)
{
  SegmentTree t;
  v2d q(-1, -1);
  double d = 0;
  void *data = tag(99);
  t.findClosest(v2i(5, 5), q, d, &data);
  EXPECT_EQ(d, DBL_MAX);
  EXPECT_EQ(q, v2d(-1, -1));
  EXPECT_EQ(untag(data), 99);

  t.insert(v2i(0, 0), v2i(10, 0), tag(1));
  EXPECT_EQ(t.findClosest(v2i(5, 5), q, d, &data), v2d(5, 0));
  EXPECT_EQ(d, 5.0);
  EXPECT_EQ(untag(data), 1);

  SegmentTree dot;
  dot.insert(v2i(3, 4), v2i(3, 4));
  EXPECT_EQ(dot.findClosest(v2i(0, 0), q, d), v2d(3, 4));
  EXPECT_EQ(d, 5.0);
}

TEST(SegmentTree, FindClosestFilterAndWeight)
{
  SegmentTree t;
  t.insert(v2i(0, 0), v2i(10, 0), tag(1));
  t.insert(v2i(0, 100), v2i(10, 100), tag(2));
  v2d q(0, 0);
  double d = 0;
  void *data = nullptr;

  t.findClosest(v2i(5, 5), q, d, &data, [](void *) { return true; });
  EXPECT_EQ(d, DBL_MAX);

  t.findClosest(v2i(5, 5), q, d, &data, [](void *p) { return untag(p) == 1; });
  EXPECT_EQ(untag(data), 2);
  EXPECT_EQ(d, 95.0);

  t.findClosest(v2i(5, 5), q, d, &data, nullptr, [](void *, double) { return 0.5; });
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(untag(data), 1);

  // The far segment wins under its weight although its box is far away:
  // weighted queries must not prune by unweighted box distance.
  t.findClosest(v2i(5, 5), q, d, &data, nullptr,
                [](void *p, double) { return untag(p) == 2 ? 0.01 : 1.0; });
  EXPECT_EQ(untag(data), 2);
  EXPECT_NEAR(d, 0.95, 1e-12);
  EXPECT_EQ(q, v2d(5, 100));

  // Weights above one are accepted.
  t.findClosest(v2i(5, 5), q, d, &data, nullptr, [](void *, double) { return 1.0000001; });
  EXPECT_EQ(untag(data), 1);
  EXPECT_NEAR(d, 5.0000005, 1e-9);
  t.findClosest(v2i(5, 5), q, d, &data, nullptr, [](void *p, double) { return untag(p) == 1 ? 30.0 : 1.0; });
  EXPECT_EQ(untag(data), 2);
  EXPECT_EQ(d, 95.0);

  EXPECT_EXIT(t.findClosest(v2i(5, 5), q, d, &data, nullptr, [](void *, double) { return -1.0; }),
              ::testing::ExitedWithCode(255), "ASSERT FAILED");
}

TEST(SegmentTree, FindClosestMatchesBruteForce)
{
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> u(-5000, 5000);
  struct Seg
  {
    v2i a, b;
  };
  std::vector<Seg> segs;
  SegmentTree t;
  for (int i = 0; i < 2000; ++i) {
    v2i a(u(rng), u(rng));
    v2i b = a + v2i(u(rng) / 25, u(rng) / 25);
    segs.push_back({a, b});
    t.insert(a, b, tag(i));
  }
  auto weightOf = [](void *p, double) { return 0.25 + double(untag(p) % 7) * 0.5; };
  for (int k = 0; k < 300; ++k) {
    v2i p(u(rng), u(rng));
    double best = DBL_MAX, bestW = DBL_MAX;
    for (int i = 0; i < int(segs.size()); ++i) {
      const double s = segDist(p, segs[i].a, segs[i].b);
      best = std::min(best, s);
      bestW = std::min(bestW, s * weightOf(tag(i), s));
    }
    v2d q;
    double d;
    t.findClosest(p, q, d);
    EXPECT_DOUBLE_EQ(d, best);
    t.findClosest(p, q, d, nullptr, nullptr, weightOf);
    EXPECT_DOUBLE_EQ(d, bestW);
  }
}

TEST(SegmentTree, ALeastWeightPrunesWithoutChangingTheAnswer)
{
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> u(-5000, 5000);
  SegmentTree t;
  for (int i = 0; i < 2000; ++i) {
    const v2i a(u(rng), u(rng));
    // Short segments, many of them collinear or sharing end points.
    const v2i b = (i % 5 == 0) ? a : a + v2i(u(rng) / 50, (i % 3 == 0) ? 0 : u(rng) / 50);
    t.insert(a, b, tag(i));
  }
  // Half weight for the even segments within 300 units, as a piecewise weight.
  const SegmentTree::Weight weight = [](void *p, double d) { return untag(p) % 2 == 0 && d <= 300.0 ? 0.5 : 1.0; };
  const SegmentTree::Filter filter = [](void *p) { return untag(p) % 11 == 0; };
  for (int k = 0; k < 300; ++k) {
    const v2i p(u(rng), u(rng));
    v2d q1(0, 0), q2(0, 0);
    double d1 = 0, d2 = 0;
    void *data1 = nullptr, *data2 = nullptr;
    t.findClosest(p, q1, d1, &data1, filter, weight);
    t.findClosest(p, q2, d2, &data2, filter, weight, 0.5);
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(q1, q2);
    EXPECT_EQ(data1, data2);
  }
}

TEST(SegmentTree, FirstIntersectionOverContour)
{
  SegmentTree t;
  v2d p(0, 0);
  EXPECT_FALSE(t.firstIntersection(v2i(0, 5), v2i(20, 5), p));
  t.insertContours(squareContour());
  EXPECT_EQ(t.numSegments(), 4);

  ASSERT_TRUE(t.firstIntersection(v2i(0, 5), v2i(20, 5), p));
  EXPECT_EQ(p, v2d(10, 5));
  ASSERT_TRUE(t.firstIntersection(v2i(-5, 0), v2i(20, 0), p));
  EXPECT_EQ(p, v2d(0, 0));
  ASSERT_TRUE(t.firstIntersection(v2i(5, -5), v2i(5, 5), p));
  EXPECT_EQ(p, v2d(5, 0));
  EXPECT_FALSE(t.firstIntersection(v2i(3, 3), v2i(3, 3), p));
  EXPECT_FALSE(t.firstIntersection(v2i(2, 2), v2i(8, 8), p));

  // Empty and one-point contours.
  SegmentTree u;
  u.insertContours({{}, {ClipperLib::IntPoint(4, 4)}});
  EXPECT_EQ(u.numSegments(), 1);
}

TEST(SegmentTree, FirstIntersectionEndsAndExclusion)
{
  SegmentTree t;
  // Touches the query line y = 0 with its second end only: not reported.
  t.insert(v2i(5, 5), v2i(5, 0), tag(1));
  v2d p(0, 0);
  void *data = nullptr;
  EXPECT_FALSE(t.firstIntersection(v2i(0, 0), v2i(10, 0), p, &data));
  // Its first end on the query: reported.
  t.insert(v2i(7, 0), v2i(7, 5), tag(2));
  ASSERT_TRUE(t.firstIntersection(v2i(0, 0), v2i(10, 0), p, &data));
  EXPECT_EQ(p, v2d(7, 0));
  EXPECT_EQ(untag(data), 2);

  t.insert(v2i(8, -5), v2i(8, 5), tag(3));
  t.insert(v2i(3, -5), v2i(3, 5), tag(4));
  ASSERT_TRUE(t.firstIntersection(v2i(0, 0), v2i(10, 0), p, &data));
  EXPECT_EQ(untag(data), 4);
  ASSERT_TRUE(t.firstIntersection(v2i(0, 0), v2i(10, 0), p, &data, tag(4)));
  EXPECT_EQ(untag(data), 2);
  EXPECT_EQ(p, v2d(7, 0));
  ASSERT_TRUE(t.firstIntersection(v2i(0, 0), v2i(10, 0), p, &data, std::nullopt,
                                  [](void *d) { return untag(d) == 3; }));
  EXPECT_EQ(untag(data), 3);
  EXPECT_EQ(p, v2d(8, 0));

  // A collinear stored segment yields its ends that lie inside the query.
  SegmentTree c;
  c.insert(v2i(4, 0), v2i(20, 0));
  ASSERT_TRUE(c.firstIntersection(v2i(0, 0), v2i(10, 0), p));
  EXPECT_EQ(p, v2d(4, 0));
  // Both ends inside: the one nearer to the query's start, whichever end it is.
  SegmentTree r;
  r.insert(v2i(8, 0), v2i(2, 0));
  ASSERT_TRUE(r.firstIntersection(v2i(0, 0), v2i(10, 0), p));
  EXPECT_EQ(p, v2d(2, 0));
}

TEST(SegmentTree, HasClosest)
{
  SegmentTree t;
  v2d p(0, 0);
  EXPECT_FALSE(t.hasClosest(v2i(0, 0), v2i(10, 0), p));
  t.insertContours(squareContour());
  EXPECT_TRUE(t.hasClosest(v2i(5, 5), v2i(20, 5), p));
  EXPECT_EQ(p, v2d(10, 5));
  EXPECT_FALSE(t.hasClosest(v2i(2, 2), v2i(8, 8), p));
  EXPECT_FALSE(t.hasClosest(v2i(5, 5), v2i(5, 5), p));
  // Touching counts at either end of either segment.
  EXPECT_TRUE(t.hasClosest(v2i(5, 5), v2i(10, 5), p));
  EXPECT_EQ(p, v2d(10, 5));
  EXPECT_TRUE(t.hasClosest(v2i(0, 5), v2i(5, 5), p));
  EXPECT_EQ(p, v2d(0, 5));
  EXPECT_TRUE(t.hasClosest(v2i(-5, 15), v2i(5, 5), p));
  EXPECT_EQ(p, v2d(0, 10));
  // Along an edge: the overlap point nearest to the start.
  EXPECT_TRUE(t.hasClosest(v2i(-5, 0), v2i(5, 0), p));
  EXPECT_EQ(p, v2d(0, 0));
  EXPECT_TRUE(t.hasClosest(v2i(3, 0), v2i(7, 0), p));
  EXPECT_EQ(p, v2d(3, 0));
  EXPECT_FALSE(t.hasClosest(v2i(11, 0), v2i(20, 0), p));
  // A stored point on the query.
  SegmentTree d;
  d.insert(v2i(4, 4), v2i(4, 4));
  EXPECT_TRUE(d.hasClosest(v2i(0, 0), v2i(8, 8), p));
  EXPECT_EQ(p, v2d(4, 4));
  EXPECT_FALSE(d.hasClosest(v2i(0, 0), v2i(8, 9), p));
}

TEST(SegmentTree, HasClosestDataAndFilter)
{
  SegmentTree t;
  t.insert(v2i(2, -5), v2i(2, 5), tag(0)); // data 0: an edge numbered 0
  t.insert(v2i(6, -5), v2i(6, 5), tag(1));
  t.insert(v2i(8, -5), v2i(8, 5), tag(2));
  v2d p(0, 0);
  ASSERT_TRUE(t.hasClosest(v2i(0, 0), v2i(10, 0), p));
  EXPECT_EQ(p, v2d(2, 0));

  void *data = tag(0);
  ASSERT_TRUE(t.hasClosest(v2i(0, 0), v2i(10, 0), p, &data));
  EXPECT_EQ(untag(data), 1);
  EXPECT_EQ(p, v2d(6, 0));

  data = tag(7);
  ASSERT_TRUE(t.hasClosest(v2i(0, 0), v2i(10, 0), p, &data, [](void *d) { return untag(d) < 2; }));
  EXPECT_EQ(untag(data), 2);
  EXPECT_FALSE(t.hasClosest(v2i(0, 0), v2i(10, 0), p, nullptr, [](void *) { return true; }));
}
