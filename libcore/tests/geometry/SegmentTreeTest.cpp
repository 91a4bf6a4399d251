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

namespace {

// The leaves in the order of a depth-first walk that visits child 2 before
// child 1: the order that settles equally near hits.
std::vector<int> leavesInWalkOrder(const SegmentTree &t)
{
  std::vector<int> order, stack;
  if (t.root() != -1) {
    stack.push_back(t.root());
  }
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const SegmentTree::Node &n = t.nodes()[size_t(i)];
    if (n.isLeaf()) {
      order.push_back(i);
    } else {
      stack.push_back(n.child1);
      stack.push_back(n.child2);
    }
  }
  return order;
}

} // namespace

// The first-hit queries against a reference that asks every leaf on its own,
// in walk order, and keeps the strictly nearest hit: the same point and the
// same segment, ties included. Chained segments on small grids make shared
// ends, crossings at vertices and collinear overlaps common; a wide grid
// makes long queries over many boxes.
TEST(SegmentTree, FirstHitsMatchEveryLeafAskedInWalkOrder)
{
  struct Case
  {
    int range, segments, queries, maxStep;
  };
  for (const bool cells : {false, true}) {
  for (const Case c : {Case{12, 150, 2000, 12}, Case{40, 400, 2000, 40}, Case{1000000, 800, 1000, 600000}}) {
    std::mt19937 rng(uint32_t(c.range));
    std::uniform_int_distribution<int> u(0, c.range), step(-c.maxStep, c.maxStep);
    SegmentTree t;
    // Chains of segments, each mostly starting where the last one ended, as
    // contours do: shared ends tie.
    v2i end(u(rng), u(rng));
    for (int k = 0; k < c.segments; ++k) {
      const v2i a = k % 4 == 0 ? v2i(u(rng), u(rng)) : end;
      end = a + v2i(step(rng) / 2, step(rng) / 2);
      t.insert(a, end, tag(k % 97 + 1));
    }
    if (cells) {
      t.buildCellIndex();
      EXPECT_TRUE(t.hasCellIndex()) << "range " << c.range;
    }
    const std::vector<int> order = leavesInWalkOrder(t);
    const SegmentTree::Accept odd = [](void *d) { return untag(d) % 2 == 1; };
    const SegmentTree::Filter three = [](void *d) { return untag(d) % 3 == 0; };
    for (int q = 0; q < c.queries; ++q) {
      const v2i A(u(rng), u(rng));
      const v2i B = q % 5 == 0 ? A + v2i(step(rng) / 8, step(rng) / 8) : A + v2i(step(rng), step(rng));
      const int variant = q % 4;
      auto ask = [&](const SegmentTree &tree, v2d &p, void **data) {
        switch (variant) {
        case 0:
          return tree.firstIntersection(A, B, p, data);
        case 1:
          return tree.firstIntersection(A, B, p, data, tag(5), odd);
        case 2:
          return tree.hasClosest(A, B, p, data, three);
        default:
          *data = tag(7);
          return tree.hasClosest(A, B, p, data);
        }
      };
      v2d got(0, 0);
      void *gotData = nullptr;
      const bool hit = ask(t, got, &gotData);
      bool want = false;
      double best = DBL_MAX;
      v2d wantPoint(0, 0);
      void *wantData = nullptr;
      for (const int leaf : order) {
        const SegmentTree::Node &n = t.nodes()[size_t(leaf)];
        SegmentTree one;
        one.insert(n.a, n.b, n.data);
        v2d p(0, 0);
        void *d = nullptr;
        if (ask(one, p, &d)) {
          const double dist = std::hypot(p.x() - A.x(), p.y() - A.y());
          if (dist < best) {
            best = dist;
            want = true;
            wantPoint = p;
            wantData = d;
          }
        }
      }
      ASSERT_EQ(hit, want) << "cells " << cells << " range " << c.range << " query " << q;
      if (want) {
        ASSERT_EQ(got, wantPoint) << "cells " << cells << " range " << c.range << " query " << q;
        ASSERT_EQ(gotData, wantData) << "cells " << cells << " range " << c.range << " query " << q;
      }
    }
  }
  }
}

// A segment added after the grid was laid is found: the insert drops the
// grid, and the tree answers until it is laid again.
TEST(SegmentTree, AnInsertAfterTheCellIndexIsSeen)
{
  SegmentTree t;
  t.insertContours(squareContour());
  t.buildCellIndex();
  v2d p(0, 0);
  ASSERT_TRUE(t.firstIntersection(v2i(5, 5), v2i(30, 5), p));
  EXPECT_EQ(p, v2d(10, 5));
  t.insert(v2i(7, 0), v2i(7, 10), tag(9));
  void *data = nullptr;
  ASSERT_TRUE(t.firstIntersection(v2i(5, 5), v2i(30, 5), p, &data));
  EXPECT_EQ(p, v2d(7, 5));
  EXPECT_EQ(untag(data), 9);
  t.buildCellIndex();
  ASSERT_TRUE(t.hasClosest(v2i(5, 5), v2i(30, 5), p, &data));
  EXPECT_EQ(p, v2d(10, 5)); // the segment tagged 9 is skipped as given
  // Queries that start or end off the grid, or miss it.
  ASSERT_TRUE(t.firstIntersection(v2i(-50, 5), v2i(5, 5), p));
  EXPECT_EQ(p, v2d(0, 5));
  EXPECT_FALSE(t.firstIntersection(v2i(-50, -50), v2i(-50, 50), p));
  EXPECT_FALSE(t.firstIntersection(v2i(-50, 20), v2i(50, 20), p));
}

// Long slanted segments would be listed in every cell of their boxes: no grid
// is laid for them, and the tree answers as before.
TEST(SegmentTree, NoCellIndexForLongSlantedSegments)
{
  SegmentTree t;
  for (int k = 0; k < 200; ++k) {
    t.insert(v2i(0, 50 * k), v2i(10000, 10000 - 50 * k), tag(k + 1));
  }
  v2d before(0, 0), after(0, 0);
  void *dataBefore = nullptr, *dataAfter = nullptr;
  ASSERT_TRUE(t.firstIntersection(v2i(0, 4990), v2i(10000, 4990), before, &dataBefore));
  t.buildCellIndex();
  EXPECT_FALSE(t.hasCellIndex());
  ASSERT_TRUE(t.firstIntersection(v2i(0, 4990), v2i(10000, 4990), after, &dataAfter));
  EXPECT_EQ(before, after);
  EXPECT_EQ(dataBefore, dataAfter);
}
