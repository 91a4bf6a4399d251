// Region tools: circle polygons and their cache, Minkowski convolution, disc
// and polygon dilation and erosion, and variable-width offsets.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "PathTools.h"

#include "PathToolsTestSupport.h"

using namespace pathtoolstest;

namespace {

std::set<long long> zValues(const CPaths &p)
{
  std::set<long long> out;
  for (const CPath &path : p) {
    for (const IntPoint &q : path) {
      out.insert(q.Z);
    }
  }
  return out;
}

} // namespace

// ---- circles ----

TEST(PathToolsDisc, CircleVertexCounts)
{
  CPath c;
  PathTools::makeCircle(3, c);
  ASSERT_EQ(c.size(), 12u);
  EXPECT_EQ(c[0], IntPoint(3, 0, 0));
  EXPECT_EQ(c[3], IntPoint(0, 3, 0));
  EXPECT_TRUE(ClipperLib::Orientation(c));
  PathTools::makeCircle(100, c);
  EXPECT_EQ(c.size(), 36u);
  EXPECT_EQ(c[9], IntPoint(0, 100, 0));
  PathTools::makeCircle(8, c);
  EXPECT_EQ(c.size(), 32u);
  PathTools::makeCircle(9, c);
  EXPECT_EQ(c.size(), 36u);
  // Radii 1 and 2: the square and the octagon of the same formula.
  PathTools::makeCircle(1, c);
  EXPECT_EQ(c, pts({{1, 0}, {0, 1}, {-1, 0}, {0, -1}}));
  PathTools::makeCircle(2, c);
  EXPECT_EQ(c, pts({{2, 0}, {1, 1}, {0, 2}, {-1, 1}, {-2, 0}, {-1, -1}, {0, -2}, {1, -1}}));
  EXPECT_EXIT(PathTools::makeCircle(0.5, c), testing::ExitedWithCode(255), "radius >= 1.0");
}

TEST(PathToolsDisc, CircleCacheBuildsEachRadiusOnce)
{
  PathTools::CircleCache cache;
  const CPath &five = cache.circle(5);
  const CPath &three = cache.circle(3);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(&cache.circle(5), &five);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(three.size(), 12u);
  EXPECT_EQ(five.front(), IntPoint(5, 0, 0));
  // A circle handed out stays valid while other radii are added.
  const CPath copy = five;
  for (int r = 6; r < 200; ++r) {
    cache.circle(r);
  }
  EXPECT_EQ(five, copy);
  EXPECT_EQ(&PathTools::circleTemplate(7), &PathTools::circleTemplate(7));
}

TEST(PathToolsDisc, CircleCacheServesConcurrentCallers)
{
  PathTools::CircleCache cache;
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, &wrong, t] {
      for (int i = 0; i < 400; ++i) {
        const int r = 1 + (i * 7 + t * 13) % 120;
        const CPath &c = cache.circle(r);
        if (c.empty() || c.front().X != r) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread &t : threads) {
    t.join();
  }
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_EQ(cache.size(), 120u);
}

// ---- convolution, dilation and erosion ----

TEST(PathToolsDisc, ConvolutionOfIdenticalPointsMovesThePolygon)
{
  const CPath p = pts({{2, 0}, {0, 2}, {-2, 0}, {0, -2}});
  CPath out;
  PathTools::minkowskiConvolution(p, pts({{10, 20}, {10, 20}, {10, 20}}, 6), out);
  EXPECT_EQ(out, pts({{12, 20}, {10, 22}, {8, 20}, {10, 18}}, 6));
  PathTools::minkowskiConvolution(p, CPath(), out);
  EXPECT_TRUE(out.empty());
}

TEST(PathToolsDisc, ConvolutionOfASquareWithADiamond)
{
  // Convex corners are rounded by the polygon; every point carries the z of
  // the contour's first point.
  const CPath diamond = pts({{1, 0}, {0, 1}, {-1, 0}, {0, -1}});
  CPath q = square(0, 0, 10, 4);
  q[2].Z = 9;
  CPath out;
  PathTools::minkowskiConvolution(diamond, q, out);
  EXPECT_EQ(canonical(out), pts({{-1, 0}, {0, -1}, {10, -1}, {11, 0}, {11, 10}, {10, 11}, {0, 11}, {-1, 10}}, 4));
}

// Each side of the box within tolerance of the expected one.
void expectBoxNear(const CPaths &p, const v4i &expected, int tolerance)
{
  const v4i box = PathTools::boundingBox(p);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(box[k], expected[k], tolerance) << box << " vs " << expected;
  }
}

TEST(PathToolsDisc, DilationAndErosionOfASquareByACircle)
{
  // The clean-up at 1.415 may move a side of a small result by one unit.
  const CPaths sq{square(0, 0, 100)};
  CPaths grown;
  PathTools::dilateByPolygon(PathTools::circleTemplate(10), sq, grown);
  ASSERT_EQ(grown.size(), 1u);
  expectBoxNear(grown, v4i(-10, -10, 110, 110), 1);
  CPaths back;
  PathTools::erodeByPolygon(PathTools::circleTemplate(10), grown, back);
  ASSERT_EQ(back.size(), 1u);
  expectBoxNear(back, v4i(0, 0, 100, 100), 1);

  // At the scale of a nozzle in grid units the sides are exact and the
  // corners round.
  const CPaths big{square(0, 0, 1000)};
  PathTools::dilateByPolygon(PathTools::circleTemplate(100), big, grown);
  ASSERT_EQ(grown.size(), 1u);
  EXPECT_EQ(PathTools::boundingBox(grown), v4i(-100, -100, 1100, 1100));
  const double ideal = 1000.0 * 1000 + 4 * 1000 * 100 + M_PI * 100 * 100;
  EXPECT_NEAR(double(PathTools::totalArea(grown)), ideal, ideal * 1e-3);
  EXPECT_FALSE(PathTools::isInside(IntPoint(1090, 1090), grown, false));
  PathTools::erodeByPolygon(PathTools::circleTemplate(100), grown, back);
  ASSERT_EQ(back.size(), 1u);
  expectBoxNear(back, v4i(0, 0, 1000, 1000), 1);
  EXPECT_NEAR(double(PathTools::totalArea(back)), 1e6, 5e3);

  CPaths shrunk;
  PathTools::erodeByPolygon(PathTools::circleTemplate(10), sq, shrunk);
  ASSERT_EQ(shrunk.size(), 1u);
  EXPECT_EQ(canonical(shrunk[0]), pts({{10, 10}, {90, 10}, {90, 90}, {10, 90}}));
  // Eroding away everything leaves nothing.
  PathTools::erodeByPolygon(PathTools::circleTemplate(60), sq, shrunk);
  EXPECT_TRUE(shrunk.empty());
}

TEST(PathToolsDisc, DilationOfConcaveRegionsAndHoles)
{
  // An L shape: the concave corner stays sharp, as with a round offset.
  const CPaths l{pts({{0, 0}, {1000, 0}, {1000, 400}, {400, 400}, {400, 1000}, {0, 1000}})};
  CPaths disc, reference;
  PathTools::dilateByPolygon(PathTools::circleTemplate(100), l, disc);
  PathTools::offsetContours(l, 100.0f, reference, ClipperLib::jtRound, 0.25);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_NEAR(double(PathTools::totalArea(disc)), double(PathTools::totalArea(reference)), 1e3);
  EXPECT_EQ(PathTools::boundingBox(disc), v4i(-100, -100, 1100, 1100));
  EXPECT_TRUE(PathTools::isInside(IntPoint(499, 499), disc, false));
  EXPECT_FALSE(PathTools::isInside(IntPoint(501, 501), disc, false));
  // Eroded, the outer corners stay sharp and the inner one rounds about the
  // corner (400, 400).
  PathTools::erodeByPolygon(PathTools::circleTemplate(100), l, disc);
  PathTools::offsetContours(l, -100.0f, reference, ClipperLib::jtRound, 0.25);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_NEAR(double(PathTools::totalArea(disc)), double(PathTools::totalArea(reference)), 1e3);
  EXPECT_EQ(PathTools::boundingBox(disc), v4i(100, 100, 900, 900));
  EXPECT_TRUE(PathTools::isInside(IntPoint(101, 101), disc, false));
  EXPECT_TRUE(PathTools::isInside(IntPoint(310, 310), disc, false));
  EXPECT_FALSE(PathTools::isInside(IntPoint(332, 332), disc, false)); // within 100 of the corner

  // A hole shrinks by the radius when the region grows, and grows when it
  // shrinks.
  const CPaths ring{square(0, 0, 100), reversed(square(30, 30, 40))};
  PathTools::dilateByPolygon(PathTools::circleTemplate(5), ring, disc);
  ASSERT_EQ(disc.size(), 2u);
  for (const CPath &c : disc) {
    if (!ClipperLib::Orientation(c)) {
      EXPECT_EQ(PathTools::boundingBox({c}), v4i(35, 35, 65, 65));
    }
  }
  PathTools::erodeByPolygon(PathTools::circleTemplate(5), ring, disc);
  ASSERT_EQ(disc.size(), 2u);
  EXPECT_EQ(PathTools::boundingBox(disc), v4i(5, 5, 95, 95));
  EXPECT_TRUE(PathTools::isInside(IntPoint(50, 50), disc, true) == false);
  EXPECT_FALSE(PathTools::isInside(IntPoint(26, 50), disc, false));
}

TEST(PathToolsDisc, CrossingsTakeTheSmallestRegionId)
{
  const CPaths regions{square(0, 0, 50, 5), square(30, 20, 50, 3)};
  CPaths out;
  PathTools::dilateByPolygon(PathTools::circleTemplate(4), regions, out);
  ASSERT_EQ(out.size(), 1u);
  // Points of the convolutions keep their ids; points made where the edges
  // of the two cross carry 3.
  std::set<std::pair<long long, long long>> swept;
  for (const CPath &r : regions) {
    CPath c;
    PathTools::minkowskiConvolution(PathTools::circleTemplate(4), r, c);
    for (const IntPoint &p : c) {
      swept.emplace(p.X, p.Y);
    }
  }
  int made = 0;
  for (const IntPoint &p : out[0]) {
    EXPECT_TRUE(p.Z == 3 || p.Z == 5) << p.Z;
    if (!swept.count({p.X, p.Y})) {
      ++made;
      EXPECT_EQ(p.Z, 3) << p.X << " " << p.Y;
    }
  }
  EXPECT_GE(made, 2);
}

// ---- disc offsets ----

TEST(PathToolsDisc, SmallDiscsMoveEdgesAndKeepRegionIds)
{
  // Radii 1 and 2: the square and the octagon, cleaned at half the radius.
  const CPaths sq{square(0, 0, 20, 7)};
  CPaths out;
  PathTools::offsetByDisc(sq, 1.4, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(canonical(out[0]), pts({{-1, 0}, {0, -1}, {20, -1}, {21, 0}, {21, 20}, {20, 21}, {0, 21}, {-1, 20}}, 7));
  PathTools::offsetByDisc(sq, 1.6, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(PathTools::boundingBox(out), v4i(-2, -2, 22, 22));
  EXPECT_EQ(zValues(out), std::set<long long>{7});
  PathTools::offsetByDisc(sq, -2.0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(canonical(out[0]), pts({{2, 2}, {18, 2}, {18, 18}, {2, 18}}, 7));
  PathTools::offsetByDisc(sq, -1.0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(canonical(out[0]), pts({{1, 1}, {19, 1}, {19, 19}, {1, 19}}, 7));
  // Radius 0: the input.
  PathTools::offsetByDisc(sq, 0.4, out);
  EXPECT_EQ(out, sq);
  PathTools::offsetByDisc(sq, -0.4, out);
  EXPECT_EQ(out, sq);
  // Halves round away from zero: -2.5 is a disc of radius 3.
  PathTools::offsetByDisc(sq, -2.5, out);
  EXPECT_EQ(canonical(out[0]), pts({{3, 3}, {17, 3}, {17, 17}, {3, 17}}, 7));
}

TEST(PathToolsDisc, OpeningByADiscRemovesThinParts)
{
  CPaths shape;
  PathTools::unionContours({square(0, 0, 400, 2), rect(400, 190, 300, 20, 2)}, {}, shape);
  CPaths out;
  // Radius 30: the bar 20 thick goes, but for the bump that the disc leaves
  // where it meets the square (the disc touching both corners of the joint).
  PathTools::openByDisc(shape, 30.0, out);
  ASSERT_EQ(out.size(), 1u);
  expectBoxNear(out, v4i(0, 0, 402, 400), 2);
  EXPECT_EQ(zValues(out), std::set<long long>{2});
  // Radius 9: the bar stays.
  PathTools::openByDisc(shape, -8.6, out);
  ASSERT_EQ(out.size(), 1u);
  expectBoxNear(out, v4i(0, 0, 700, 400), 2); // a unit of clean-up per step
  PathTools::openByDisc(shape, 0.2, out);
  EXPECT_EQ(out, shape);
}

TEST(PathToolsDisc, OffsetCacheGivesThePlainResultsAndReusesThem)
{
  CPaths shape;
  PathTools::unionContours({square(0, 0, 400, 2), rect(400, 190, 300, 20, 3)}, {}, shape);
  CPaths other = shape;
  other[0][0].Z += 1; // the same outline with another region id
  PathTools::DiscOffsetCache cache(3);
  struct Case
  {
    bool open;
    double delta;
  };
  const Case cases[] = {{false, 25.0}, {false, -25.0}, {true, 12.0}};
  for (int round = 0; round < 2; ++round) {
    for (const Case &c : cases) {
      CPaths plain, kept;
      (c.open ? PathTools::openByDisc : PathTools::offsetByDisc)(shape, c.delta, plain);
      if (c.open) {
        cache.openByDisc(shape, c.delta, kept);
      } else {
        cache.offsetByDisc(shape, c.delta, kept);
      }
      EXPECT_EQ(kept, plain) << c.open << " " << c.delta;
    }
  }
  // The second round came from the cache; another id, radius or kind does not.
  EXPECT_EQ(cache.hits(), 3u);
  CPaths out, plain;
  cache.offsetByDisc(other, 25.0, out);
  PathTools::offsetByDisc(other, 25.0, plain);
  EXPECT_EQ(out, plain);
  cache.offsetByDisc(shape, 26.0, out);
  EXPECT_EQ(cache.hits(), 3u);
  // At most three kept: the oldest (the dilation by 25) went first.
  EXPECT_EQ(cache.size(), 3u);
  cache.offsetByDisc(shape, 25.0, out);
  EXPECT_EQ(cache.hits(), 3u);
  // Other results are kept under the caller's tag and parameter.
  int computed = 0;
  auto grow = [&](CPaths &r) {
    ++computed;
    PathTools::offsetContours(shape, 7.0f, r, ClipperLib::jtMiter, 0.25);
  };
  CPaths grown, plainGrown;
  PathTools::offsetContours(shape, 7.0f, plainGrown, ClipperLib::jtMiter, 0.25);
  for (int round = 0; round < 2; ++round) {
    cache.keep(PathTools::DiscOffsetCache::e_Caller, 7, shape, grown, grow);
    EXPECT_EQ(grown, plainGrown);
  }
  EXPECT_EQ(computed, 1);
  cache.keep(PathTools::DiscOffsetCache::e_Caller + 1, 7, shape, grown, grow);
  cache.keep(PathTools::DiscOffsetCache::e_Caller, 8, shape, grown, grow);
  EXPECT_EQ(computed, 3);
  // A radius of 0 gives the input and keeps nothing.
  cache.clear();
  cache.offsetByDisc(shape, 0.4, out);
  EXPECT_EQ(out, shape);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(PathToolsDisc, OffsetCacheServesConcurrentCallers)
{
  const CPaths shape{square(0, 0, 500, 1)};
  CPaths plain;
  PathTools::offsetByDisc(shape, -40.0, plain);
  PathTools::DiscOffsetCache cache(2);
  std::vector<CPaths> results(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) {
        cache.offsetByDisc(shape, -40.0, results[t]);
      }
    });
  }
  for (std::thread &t : threads) {
    t.join();
  }
  for (const CPaths &r : results) {
    EXPECT_EQ(r, plain);
  }
  EXPECT_GE(cache.hits(), 8u * 19u);
}

TEST(PathToolsDisc, OffsetCacheSharesResultsOfAnyKind)
{
  const CPaths shape{square(0, 0, 500, 1)};
  CPaths other = shape;
  other[0][0].Z += 1; // the same outline with another region id
  PathTools::DiscOffsetCache cache(4);
  int computed = 0;
  auto make = [&]() -> std::shared_ptr<const void> {
    ++computed;
    return std::make_shared<const std::vector<int>>(3, computed);
  };
  const int tag = PathTools::DiscOffsetCache::e_Caller + 5;
  const auto first = cache.keepShared(tag, 2, shape, make);
  const auto again = cache.keepShared(tag, 2, shape, make);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(again, first); // the same object, not a copy
  EXPECT_EQ(*std::static_pointer_cast<const std::vector<int>>(again), std::vector<int>(3, 1));
  EXPECT_EQ(computed, 1);
  // Another tag, parameter or region id is another result.
  struct Key
  {
    int tag;
    int64_t parameter;
    const CPaths *input;
  };
  const Key keys[] = {{tag + 1, 2, &shape}, {tag, 3, &shape}, {tag, 2, &other}};
  for (const Key &k : keys) {
    EXPECT_NE(cache.keepShared(k.tag, k.parameter, *k.input, make), first);
  }
  EXPECT_EQ(computed, 4);
  // A compute that gives nothing keeps nothing: it runs each time.
  size_t kept = cache.size();
  auto none = [&]() -> std::shared_ptr<const void> {
    ++computed;
    return nullptr;
  };
  EXPECT_EQ(cache.keepShared(tag, 9, shape, none), nullptr);
  EXPECT_EQ(cache.keepShared(tag, 9, shape, none), nullptr);
  EXPECT_EQ(computed, 6);
  EXPECT_EQ(cache.size(), kept);
  // Full, it drops the result used longest ago: the first, used again just
  // now, stays; the next one kept goes.
  ASSERT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache.keepShared(tag, 2, shape, make), first);
  cache.keepShared(tag, 4, shape, make);
  EXPECT_EQ(computed, 7);
  EXPECT_EQ(cache.keepShared(tag, 2, shape, make), first);
  EXPECT_EQ(computed, 7);
  cache.keepShared(keys[0].tag, keys[0].parameter, *keys[0].input, make);
  EXPECT_EQ(computed, 8);
  // A result dropped from the cache stays valid for whoever holds it.
  cache.clear();
  EXPECT_EQ(std::static_pointer_cast<const std::vector<int>>(first)->size(), 3u);
  // Concurrent callers all get a result equal to the one computed.
  std::vector<std::shared_ptr<const void>> results(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) {
        results[t] = cache.keepShared(tag, 1, shape,
                                      [] { return std::shared_ptr<const void>(std::make_shared<const int>(42)); });
      }
    });
  }
  for (std::thread &t : threads) {
    t.join();
  }
  for (const auto &r : results) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*std::static_pointer_cast<const int>(r), 42);
  }
  EXPECT_GE(cache.hits(), 8u * 19u);
}

TEST(PathToolsDisc, OffsetCacheKeepsWithinItsPoints)
{
  // Squares of 4 points kept under a budget of 20 points, inputs and
  // outputs counted: two fit, a third drops the one used longest ago, and a
  // result larger than the whole budget is never kept.
  PathTools::DiscOffsetCache cache(10, 20);
  int computed = 0;
  auto same = [&](CPaths &r) { ++computed; r = {square(0, 0, 10, 1)}; };
  const CPaths inputs[] = {{square(0, 0, 100, 1)}, {square(0, 0, 200, 1)}, {square(0, 0, 300, 1)}};
  const int tag = PathTools::DiscOffsetCache::e_Caller;
  CPaths out;
  cache.keep(tag, 0, inputs[0], out, same);
  cache.keep(tag, 0, inputs[1], out, same);
  EXPECT_EQ(cache.size(), 2u);
  cache.keep(tag, 0, inputs[0], out, same); // used again: the second is now the oldest
  cache.keep(tag, 0, inputs[2], out, same);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(computed, 3);
  cache.keep(tag, 0, inputs[0], out, same);
  EXPECT_EQ(computed, 3);
  cache.keep(tag, 0, inputs[1], out, same);
  EXPECT_EQ(computed, 4);
  const CPaths large{square(0, 0, 100, 1), square(200, 0, 100, 1), square(400, 0, 100, 1)};
  auto copy = [&](CPaths &r) { ++computed; r = large; };
  cache.keep(tag, 1, large, out, copy);
  EXPECT_EQ(out, large);
  cache.keep(tag, 1, large, out, copy);
  EXPECT_EQ(computed, 6);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(PathToolsDisc, OffsetCacheMakesEachResultOnceForConcurrentCallers)
{
  // Eight callers ask at once for the result of one input. The one making
  // it finishes only after all eight have asked: the others wait for it
  // instead of making it again. A making that fails leaves nothing to wait
  // for: the next caller makes it.
  const CPaths shape{square(0, 0, 500, 1)};
  const int tag = PathTools::DiscOffsetCache::e_Caller;
  for (const bool fails : {false, true}) {
    PathTools::DiscOffsetCache cache;
    std::atomic<int> asked{0}, made{0}, failed{0};
    std::vector<CPaths> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
      threads.emplace_back([&, t] {
        ++asked;
        try {
          cache.keep(tag, 0, shape, results[t], [&](CPaths &r) {
            while (asked.load() < int(results.size())) {
              std::this_thread::yield();
            }
            if (fails && made.fetch_add(1) == 0) {
              throw std::runtime_error("first making fails");
            }
            if (!fails) {
              ++made;
            }
            r = {square(0, 0, 10, 1)};
          });
        } catch (const std::runtime_error &) {
          ++failed;
        }
      });
    }
    for (std::thread &t : threads) {
      t.join();
    }
    EXPECT_EQ(made.load(), fails ? 2 : 1) << fails;
    EXPECT_EQ(failed.load(), fails ? 1 : 0);
    for (size_t t = 0; t < results.size(); ++t) {
      if (!results[t].empty()) {
        EXPECT_EQ(results[t], CPaths{square(0, 0, 10, 1)});
      }
    }
    EXPECT_EQ(cache.hits(), fails ? 6u : 7u);
  }
}

TEST(PathToolsDisc, OffsetCacheGrowsWhereDroppedResultsComeBack)
{
  // Rounds of 300 results, more than the cache first holds: met again round
  // after round (a part whose slices come back after a turn), the bounds
  // grow until a round is kept whole, the last one all answered from the
  // cache; never met again (a part whose slices all differ), or with no
  // growth allowed (0 counts as 1), the bounds stay.
  struct Case
  {
    bool again;
    size_t growth;
  };
  for (const Case c : {Case{false, 4}, Case{true, 4}, Case{true, 0}}) {
    const bool again = c.again;
    const bool grows = again && c.growth > 1;
    PathTools::DiscOffsetCache cache(100, 100000, c.growth);
    int made = 0;
    auto make = [&](CPaths &r) {
      ++made;
      r = {square(0, 0, 10, 1)};
    };
    auto input = [](int k) {
      CPath contour;
      for (int i = 0; i < 200; ++i) {
        contour.emplace_back(ClipperLib::cInt(i), ClipperLib::cInt(k), k);
      }
      return CPaths{contour};
    };
    CPaths out;
    int madeBefore = 0;
    for (int round = 0; round < 4; ++round) {
      madeBefore = made;
      for (int k = 0; k < 300; ++k) {
        cache.keep(PathTools::DiscOffsetCache::e_Caller, 0, input(again ? k : 300 * round + k), out, make);
        EXPECT_EQ(out, CPaths{square(0, 0, 10, 1)});
      }
    }
    EXPECT_EQ(made - madeBefore, grows ? 0 : 300) << again << " " << c.growth;
    EXPECT_EQ(cache.capacity(), grows ? 400u : 100u);
    EXPECT_EQ(cache.budget(), grows ? 400000u : 100000u);
  }
}

// ---- variable offset ----

TEST(PathToolsVariableOffset, UniformOffsetsOfASquare)
{
  const CPaths sq{square(0, 0, 1000)};
  CPaths out;
  PathTools::variableOffset(sq, {{100, 100, 100, 100}}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(PathTools::boundingBox(out), v4i(-100, -100, 1100, 1100));
  // Rounded corners.
  EXPECT_GT(out[0].size(), 16u);
  EXPECT_FALSE(PathTools::isInside(IntPoint(1090, 1090), out, false));
  const double ideal = 1000.0 * 1000 + 4 * 1000 * 100 + M_PI * 100 * 100;
  EXPECT_NEAR(double(PathTools::totalArea(out)), ideal, ideal * 1e-3);

  PathTools::variableOffset(sq, {{0, 0, 0, 0}}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(canonical(out[0]), square(0, 0, 1000));

  PathTools::variableOffset(sq, {{-100, -100, -100, -100}}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(canonical(out[0]), square(100, 100, 800));
}

TEST(PathToolsVariableOffset, EachVertexMovesByItsOwnOffset)
{
  // Vertices 2 and 3 move by 100, 0 and 1 stay: the top edge moves out and
  // the side edges tilt towards the corners that stay.
  CPaths out;
  PathTools::variableOffset({square(0, 0, 1000)}, {{0, 0, 100, 100}}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(PathTools::boundingBox(out), v4i(-100, 0, 1100, 1100));
  EXPECT_TRUE(PathTools::isInside(IntPoint(500, 1099), out, false));
  EXPECT_TRUE(PathTools::isInside(IntPoint(1049, 500), out, false));
  EXPECT_FALSE(PathTools::isInside(IntPoint(1051, 500), out, false));
  EXPECT_FALSE(PathTools::isInside(IntPoint(500, -1), out, false));
}
