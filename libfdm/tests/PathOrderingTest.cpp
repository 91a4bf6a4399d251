// Path list ordering and the toolpath tree walk on hand-made paths and trees
// (nozzle width w = 400 units, near-distance limit 32 w^2).
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>
#include <iostream>

#include "EntryBox.h"
#include "PathOrdering.h"
#include "ToolpathTestSupport.h"

namespace {

// Checks path ordering in two ways: on hand-made lists and trees whose result can be worked out,
// and on random ones compared with plain scans that look at each candidate in turn. The scans use
// closestEntry and applyEntry themselves, so the comparisons are about which path is taken when,
// ties included. Ordering rotates and reverses the paths in place and a copied Path::Ptr shares
// its path, so the two sides of a comparison must work on separate copies. The tree tests build
// their nodes by hand and call walkNode or nextChild directly.
Path::Ptr makePath(std::vector<v2i> v, int32_t type, bool closed, int32_t region = 0)
{
  if (closed) {
    // A closed outline repeats its first vertex, so v must hold at least one point; the square
    // below ends up with five vertices.
    v.push_back(v.front());
  }
  return Path::Ptr(new Path(v, type, 0, region, closed));
}

// A closed square of side s with its lower-left corner at (x, y).
Path::Ptr square(int x, int y, int s, int32_t type, int32_t region = 0)
{
  return makePath({v2i(x, y), v2i(x + s, y), v2i(x + s, y + s), v2i(x, y + s)}, type, true, region);
}

// Distances are compared squared, so 5120000 corresponds to about 2263 units: a vertex 300 away is
// near, one 3000 away is not.
const uint64_t kNear = nearDistanceLimit(400.0f);

class PathOrderingTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  PathOrderingTest() : toolpath_test::Fixture("path_ordering") {}
};

TEST_F(PathOrderingTest, NearLimitIsTakenInSinglePrecision)
{
  EXPECT_EQ(kNear, uint64_t(5120000));
}

TEST_F(PathOrderingTest, ShellStraightAheadWinsOverOneBehind)
{
  // Nozzle at the origin heading +x; two open shells at equal distance, one
  // ahead (continuing +x), one behind (also heading +x away from it).
  const CurrentPos from(0, 0, v2i(0, 0), v2f(1.0f, 0.0f), 0, false);
  // The shell behind stands first in the list and both starts are 300 away, so by distance alone
  // the tie would go to it; the heading must decide. From (1300, 0) the other shell is then
  // entered at its nearer end, -300.
  std::vector<Path::Ptr> paths = {makePath({v2i(-300, 0), v2i(-1300, 0)}, PathType::e_Shell, false),
                                  makePath({v2i(300, 0), v2i(1300, 0)}, PathType::e_Shell, false)};
  const CurrentPos end = orderPathList(*m_Metrics, true, 0, paths, from, kNear);
  EXPECT_EQ(paths[0]->outline().front(), v2i(300, 0));
  EXPECT_EQ(paths[1]->outline().front(), v2i(-300, 0));
  EXPECT_EQ(end.pos, v2i(-1300, 0));
  // Each cost of a near shell is at most 1, a far one at least 1.
  EXPECT_LE(transitionCost(from, CurrentPos(0, PathType::e_Shell, v2i(300, 0), v2f(1, 0), 0, false), kNear), 1.0);
  // The infill cost is the squared distance plus one: 300 * 300 + 1.
  EXPECT_DOUBLE_EQ(transitionCost(from, CurrentPos(0, PathType::e_Infill, v2i(300, 0), v2f(1, 0), 0, false), kNear),
                   90001.0);
}

TEST_F(PathOrderingTest, FreeSeamPathIsEnteredAtItsNearestVertexLowestOnTies)
{
  const CurrentPos from(0, 0, v2i(0, 0), v2f(1.0f, 0.0f), 0, false);
  // Far square: nearest vertex (10000, 10000) is vertex 0... use one whose
  // nearest vertex is vertex 2.
  Path::Ptr p = square(-20000, -20000, 10000, PathType::e_Infill);
  PathEntry e = closestEntry(true, 0, *p, from, kNear);
  // The corners run (-20000, -20000), (-10000, -20000), (-10000, -10000), (-20000, -10000), so
  // index 2 is nearest to the origin. Applying the entry moves the closing vertex along with the
  // start.
  EXPECT_EQ(e.closest_rot, 2);
  EXPECT_FALSE(e.reverse);
  applyEntry(*p, e);
  EXPECT_EQ(p->outline().front(), v2i(-10000, -10000));
  EXPECT_EQ(p->outline().back(), v2i(-10000, -10000));
  // Two vertices at the same distance: the lower index wins.
  Path::Ptr tie = makePath({v2i(5000, 0), v2i(0, 5000), v2i(-9000, -9000)}, PathType::e_Infill, true);
  EXPECT_EQ(closestEntry(true, 0, *tie, from, kNear).closest_rot, 0);
}

TEST_F(PathOrderingTest, PreservedOrientationKeepsClosedPathsButNotOpenEnds)
{
  const CurrentPos from(0, 0, v2i(0, 0), v2f(1.0f, 0.0f), 0, false);
  Path::Ptr open = makePath({v2i(50000, 0), v2i(1000, 0)}, PathType::e_Infill, false);
  Path::Ptr closed = square(1000, 1000, 5000, PathType::e_Perimeter | PathType::e_FreeZipper);
  for (bool allowReverse : {true, false}) {
    // The nearest end of the open path is its last vertex, so it is entered there in reverse
    // whatever allowReverse says; here the flag restrains the closed path alone. When reversal is
    // allowed, no direction is demanded of the loop.
    const PathEntry eo = closestEntry(allowReverse, 0, *open, from, kNear);
    EXPECT_EQ(eo.closest_rot, 1);
    EXPECT_TRUE(eo.reverse);
    const PathEntry ec = closestEntry(allowReverse, 0, *closed, from, kNear);
    if (!allowReverse) {
      EXPECT_FALSE(ec.reverse);
    }
  }
  // A fixed-seam closed perimeter without reversal keeps vertex 0 forward.
  Path::Ptr fixed = square(-9000, -9000, 3000, PathType::e_Perimeter);
  // Vertex 2 at (-6000, -6000) is nearer than vertex 0 at (-9000, -9000), but without e_FreeZipper
  // the start may not move.
  const PathEntry ef = closestEntry(false, 0, *fixed, from, kNear);
  EXPECT_EQ(ef.closest_rot, 0);
  EXPECT_FALSE(ef.reverse);
}

TEST_F(PathOrderingTest, ReversalTogglesTheFlagAndReversesPerVertexValues)
{
  Path::Ptr p = makePath({v2i(0, 0), v2i(10, 0), v2i(20, 0)}, PathType::e_Infill, false);
  p->flow() = {1.0f, 2.0f, 3.0f};
  applyEntry(*p, PathEntry{2, true, 1.0});
  EXPECT_EQ(p->outline().front(), v2i(20, 0));
  EXPECT_EQ(p->flow().front(), 3.0f);
  EXPECT_TRUE(p->m_Reversed);
}

TEST_F(PathOrderingTest, RegionsNeverInterleave)
{
  const CurrentPos from(0, 0, v2i(0, 0), v2f(1.0f, 0.0f), 0, false);
  // Region 1's path is next to the nozzle, but region 0 comes first.
  std::vector<Path::Ptr> paths = {makePath({v2i(100, 0), v2i(200, 0)}, PathType::e_Infill, false, 1),
                                  makePath({v2i(90000, 0), v2i(91000, 0)}, PathType::e_Infill, false, 0),
                                  makePath({v2i(300, 0), v2i(400, 0)}, PathType::e_Infill, false, 1),
                                  makePath({v2i(80000, 0), v2i(81000, 0)}, PathType::e_Infill, false, 0)};
  // The groups are finished one after the other: 80000, then 90000 in region 0, and only then the
  // paths at 100 and 300, although these lie closest to the start.
  orderPathList(*m_Metrics, true, 0, paths, from, kNear);
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0]->m_RegionId, 0);
  EXPECT_EQ(paths[1]->m_RegionId, 0);
  EXPECT_EQ(paths[2]->m_RegionId, 1);
  EXPECT_EQ(paths[3]->m_RegionId, 1);
  // Within region 0 the nearer path goes first.
  EXPECT_EQ(paths[0]->outline().front(), v2i(80000, 0));
}

// The plain nearest-first scan of each group of a list: what the ordering of
// a long list must give, path for path.
std::vector<Path::Ptr> scanned(const MetricsFDM &metrics, bool allowReverse, const std::vector<Path::Ptr> &list,
                               CurrentPos current)
{
  std::vector<Path::Ptr> out;
  for (std::vector<Path::Ptr> &paths : groupPaths(metrics, list)) {
  for (size_t s = 0; s < paths.size(); ++s) {
    size_t best = s;
    PathEntry bestEntry = closestEntry(allowReverse, 0, *paths[s], current, kNear);
    for (size_t i = s + 1; i < paths.size(); ++i) {
      const PathEntry entry = closestEntry(allowReverse, 0, *paths[i], current, kNear);
      // Strictly less, so the earlier of equally cheap paths stays chosen; the tested ordering has
      // to settle ties the same way.
      if (entry.closest_dist < bestEntry.closest_dist) {
        best = i;
        bestEntry = entry;
      }
    }
    applyEntry(*paths[best], bestEntry);
    // The swap puts the displaced path into the winner's slot, which changes who comes first in
    // later ties: when C wins in A B C, the rest is B A, not A B. An ordering built on another
    // data structure must reproduce this.
    std::swap(paths[s], paths[best]);
    // The next costs are measured from the last vertex after rotation or reversal; for a closed
    // path this is the vertex it was entered at.
    current = CurrentPos::atVertex(0, *paths[s], int(paths[s]->outline().size()) - 1, true);
  }
  out.insert(out.end(), paths.begin(), paths.end());
  }
  return out;
}

TEST_F(PathOrderingTest, ALongListIsOrderedAsThePlainScanOrdersIt)
{
  // Lines, shells (alignment costs), free and fixed loops, on a coarse
  // lattice (ties of equal distance) and scattered, some far off, the nozzle
  // inside and outside their box.
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    // The sequence of mt19937 is fixed by the standard, that of the distributions is not: a run
    // repeats itself, but the paths can differ between standard libraries.
    std::uniform_int_distribution<int> kind(0, 4), count(30, 160), lattice(0, 12);
    const bool coarse = round % 2 == 0;
    std::uniform_int_distribution<int> spread(-60000, 60000);
    auto point = [&] { return coarse ? v2i(lattice(random) * 1000, lattice(random) * 1000) : v2i(spread(random), spread(random)); };
    const int n = count(random);
    std::vector<Path::Ptr> a, b;
    for (int i = 0; i < n; ++i) {
      const v2i p = point(), q = point();
      Path::Ptr path;
      // Infill and shells, or perimeters, seen and hidden (alignment costs).
      const int32_t hidden = round % 3 == 1 ? PathType::e_Perimeter : PathType::e_Shell;
      switch (kind(random)) {
      case 0:
        path = makePath({p, q}, round % 3 == 1 ? PathType::e_Perimeter | PathType::e_Visible : PathType::e_Infill, false);
        break;
      case 1:
        path = makePath({p, v2i(p[0] + 700, p[1] + 300), q}, hidden, false);
        break;
      case 2:
        path = square(p[0], p[1], 900, hidden | PathType::e_FreeZipper);
        break;
      case 3:
        path = square(p[0], p[1], 1500, PathType::e_Perimeter | PathType::e_Visible);
        break;
      default:
        path = square(p[0], p[1], 2000, PathType::e_Perimeter | PathType::e_Visible | PathType::e_FreeZipper);
        break;
      }
      if (round % 5 == 0 && i % 7 == 0) {
        path->outline() = std::vector<v2i>(path->outline().size(), p); // a speck
      }
      a.push_back(path);
      // Copied before either ordering runs, because scanned changes the paths behind a in place.
      b.push_back(Path::Ptr(new Path(*path)));
    }
    const v2i start = round % 3 == 0 ? v2i(900000, -700000) : point();
    const CurrentPos from(0, 0, start, v2f(0.6f, 0.8f), 0, false);
    const bool allowReverse = round % 4 != 3;
    const std::vector<Path::Ptr> expected = scanned(*m_Metrics, allowReverse, a, from);
    orderPathList(*m_Metrics, allowReverse, 0, b, from, kNear);
    ASSERT_EQ(b.size(), expected.size());
    for (size_t i = 0; i < b.size(); ++i) {
      // b holds copies, so contents are compared, not pointers. The outline is taken after
      // rotation and reversal, which checks the entry as well as the order.
      ASSERT_EQ(b[i]->outline(), expected[i]->outline()) << "round " << round << ", path " << i;
      ASSERT_EQ(b[i]->m_Reversed, expected[i]->m_Reversed) << "round " << round << ", path " << i;
    }
  }
}

// Random paths for the comparisons with the plain scans: lines, one-point
// paths, open polylines, free and fixed loops and specks, of every kind of
// cost (infill, shells and hidden perimeters with their alignment costs),
// on a coarse lattice (equal distances) or scattered, some repeated as
// copies (equal paths), in a few regions.
struct RandomPaths
{
  explicit RandomPaths(unsigned seed) : random(seed) {}
  std::mt19937 random;
  v2i point(bool coarse)
  {
    std::uniform_int_distribution<int> lattice(0, 6), spread(-40000, 40000);
    return coarse ? v2i(lattice(random) * 1500, lattice(random) * 1500) : v2i(spread(random), spread(random));
  }
  Path::Ptr path(bool coarse, int regions)
  {
    std::uniform_int_distribution<int> kind(0, 7), region(0, regions - 1);
    const v2i p = point(coarse), q = point(coarse);
    const int32_t r = region(random);
    switch (kind(random)) {
    case 0:
      return makePath({p, q}, PathType::e_Infill, false, r);
    case 1:
      return makePath({p}, PathType::e_Infill, false, r);
    case 2:
      return makePath({p, v2i(p[0] + 700, p[1] + 300), q}, PathType::e_Shell, false, r);
    case 3:
      return square(p[0], p[1], 900, PathType::e_Shell | PathType::e_FreeZipper, r);
    case 4:
      return square(p[0], p[1], 1500, PathType::e_Perimeter, r);
    case 5:
      return makePath({p, p, p, p}, PathType::e_Perimeter | PathType::e_Visible | PathType::e_FreeZipper, true, r);
    case 6:
      return makePath({p, q, v2i(q[0], p[1])}, PathType::e_Perimeter | PathType::e_Visible, false, r);
    default:
      return square(p[0], p[1], 2000, PathType::e_Perimeter | PathType::e_Visible | PathType::e_FreeZipper, r);
    }
  }
  // 'n' paths, about one in six a copy of an earlier one.
  std::vector<Path::Ptr> list(int n, bool coarse, int regions)
  {
    std::vector<Path::Ptr> out;
    for (int i = 0; i < n; ++i) {
      // The emptiness test comes first, so the modulus by out.size() is not taken with 0. A copy
      // costs the same as its original, which gives ties even among scattered points.
      if (!out.empty() && random() % 6 == 0) {
        out.push_back(Path::Ptr(new Path(*out[random() % out.size()])));
      } else {
        out.push_back(path(coarse, regions));
      }
    }
    return out;
  }
};

std::vector<Path::Ptr> copies(const std::vector<Path::Ptr> &paths)
{
  std::vector<Path::Ptr> out;
  for (const Path::Ptr &p : paths) {
    // Copying the Path::Ptr alone would share the path, and one ordering would then change the
    // input of the other.
    out.push_back(Path::Ptr(new Path(*p)));
  }
  return out;
}

void expectSameOrder(const std::vector<Path::Ptr> &got, const std::vector<Path::Ptr> &expected, int round)
{
  // ASSERT_EQ leaves only this helper, not the calling test, so the size check guards the indexing
  // below while the remaining rounds still run.
  ASSERT_EQ(got.size(), expected.size()) << "round " << round;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i]->outline(), expected[i]->outline()) << "round " << round << ", path " << i;
    ASSERT_EQ(got[i]->m_Reversed, expected[i]->m_Reversed) << "round " << round << ", path " << i;
    ASSERT_EQ(got[i]->m_RegionId, expected[i]->m_RegionId) << "round " << round << ", path " << i;
  }
}

// A scan may pass over a path by its box only if the bound does not exceed the true entry cost;
// otherwise the cheapest path could be skipped. Each box holds one path and is tried from eight
// positions, with and without reversal.
TEST_F(PathOrderingTest, EntryBoxBoundsEveryEntryCost)
{
  RandomPaths random(11);
  for (int round = 0; round < 400; ++round) {
    const Path::Ptr path = random.path(round % 2 == 0, 1);
    EntryBox box;
    box.add(*path);
    for (int k = 0; k < 8; ++k) {
      const CurrentPos from(0, 0, random.point(round % 2 == 0), v2f(0.6f, -0.8f), 0, false);
      for (bool allowReverse : {true, false}) {
        const double cost = closestEntry(allowReverse, 0, *path, from, kNear).closest_dist;
        EXPECT_LE(box.lowerCost(from.pos, kNear), cost) << "round " << round;
      }
    }
  }
  // An empty box gives minus infinity, so a comparison of bounds cannot rule it out.
  EXPECT_EQ(EntryBox().lowerCost(v2i(0, 0), kNear), -std::numeric_limits<double>::infinity());
}

TEST_F(PathOrderingTest, ListsOfEveryLengthAreOrderedAsThePlainScanOrdersThem)
{
  // Short groups (the scan with entry boxes) and long ones (the grid), the
  // nozzle within the paths or far off.
  RandomPaths random(23);
  for (int round = 0; round < 120; ++round) {
    // One round in three draws up to 90 paths, and as round % 3 is then 0 they share one region
    // and are not split by it into smaller groups.
    const int n = 1 + int(random.random() % (round % 3 == 0 ? 90 : 30));
    const bool coarse = round % 2 == 0;
    const std::vector<Path::Ptr> a = random.list(n, coarse, 1 + round % 3);
    std::vector<Path::Ptr> b = copies(a);
    const v2i start = round % 5 == 0 ? v2i(700000, -900000) : random.point(coarse);
    const CurrentPos from(0, 0, start, round % 4 == 0 ? v2f(0.0f, 0.0f) : v2f(0.6f, 0.8f), 0, false);
    const bool allowReverse = round % 4 != 3;
    const std::vector<Path::Ptr> expected = scanned(*m_Metrics, allowReverse, a, from);
    orderPathList(*m_Metrics, allowReverse, 0, b, from, kNear);
    expectSameOrder(b, expected, round);
  }
}

// The plain dependent ordering: each step scans the ready paths in the order
// they became ready, the first of the cheapest wins; the paths left by a
// cycle follow by the same scan in list order.
std::vector<Path::Ptr> dependentScan(bool allowReverse, std::vector<Path::Ptr> paths, std::vector<DependencyRecord> deps,
                                     CurrentPos current)
{
  // Both lists are parameters by value, so counting down pending leaves the caller's records
  // intact, while the Path::Ptr entries still refer to the caller's paths.
  std::vector<int64_t> ready;
  for (size_t i = 0; i < deps.size(); ++i) {
    if (deps[i].pending == 0) {
      ready.push_back(int64_t(i));
    }
  }
  std::vector<bool> placed(paths.size(), false);
  std::vector<Path::Ptr> out;
  // Picks from candidates, which must not be empty, applies the entry and moves current. The
  // result is an index into candidates, not a path number, so callers look it up in their list or
  // erase by it.
  auto take = [&](const std::vector<int64_t> &candidates) {
    size_t best = 0;
    PathEntry bestEntry = closestEntry(allowReverse, 0, *paths[size_t(candidates[0])], current, kNear);
    for (size_t r = 1; r < candidates.size(); ++r) {
      const PathEntry entry = closestEntry(allowReverse, 0, *paths[size_t(candidates[r])], current, kNear);
      if (entry.closest_dist < bestEntry.closest_dist) {
        best = r;
        bestEntry = entry;
      }
    }
    Path &path = *paths[size_t(candidates[best])];
    applyEntry(path, bestEntry);
    current = CurrentPos::atVertex(0, path, int(path.outline().size()) - 1, true);
    out.push_back(paths[size_t(candidates[best])]);
    placed[size_t(candidates[best])] = true;
    return best;
  };
  while (!ready.empty()) {
    const size_t r = take(ready);
    const int64_t chosen = ready[r];
    // Newly ready paths are appended before the chosen one is erased, so r still refers to it.
    // Erasing keeps the order of the others, unlike the swap in scanned, and with it the outcome
    // of later ties.
    for (int64_t dependent : deps[size_t(chosen)].dependents) {
      if (--deps[size_t(dependent)].pending == 0) {
        ready.push_back(dependent);
      }
    }
    ready.erase(ready.begin() + std::ptrdiff_t(r));
  }
  // Paths still unplaced are in a cycle or behind one; their pending counts are ignored from here
  // on.
  std::vector<int64_t> rest;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!placed[i]) {
      rest.push_back(int64_t(i));
    }
  }
  while (!rest.empty()) {
    rest.erase(rest.begin() + std::ptrdiff_t(take(rest)));
  }
  return out;
}

TEST_F(PathOrderingTest, AnEarlierPathAsCheapAsOneWithANearerBoxWins)
{
  // The point (3000, 0) and, after it, a loop round the nozzle whose box
  // holds it but whose vertices lie as far: equal costs, the point first.
  const CurrentPos from(0, 0, v2i(0, 0), v2f(1.0f, 0.0f), 0, false);
  // Both lie at squared distance 9000000, but the box of the loop, x from -3000 to 0 and y from
  // -3000 to 3000, contains the nozzle and is therefore nearer. A search that starts with the
  // nearest box must still give the tie to the point.
  auto point = [] { return makePath({v2i(3000, 0)}, PathType::e_Infill, false); };
  auto loop = [] {
    return makePath({v2i(0, 3000), v2i(-3000, 0), v2i(0, -3000)}, PathType::e_Infill | PathType::e_FreeZipper, true);
  };
  std::vector<Path::Ptr> list = {point(), loop()};
  orderPathList(*m_Metrics, true, 0, list, from, kNear);
  EXPECT_EQ(list[0]->outline().size(), 1u);
  std::vector<Path::Ptr> dependent = {point(), loop()};
  std::vector<DependencyRecord> deps(2);
  sort_dependent_paths(true, 0, dependent, deps, from, kNear);
  EXPECT_EQ(dependent[0]->outline().size(), 1u);
}

TEST_F(PathOrderingTest, DependentPathsAreOrderedAsThePlainScanOrdersThem)
{
  RandomPaths random(31);
  for (int round = 0; round < 80; ++round) {
    const int n = 1 + int(random.random() % 60);
    const bool coarse = round % 2 == 0;
    const std::vector<Path::Ptr> a = random.list(n, coarse, 1);
    // Each path waits for up to two earlier ones; now and then the first
    // waits for the last (a cycle).
    std::vector<DependencyRecord> deps(static_cast<size_t>(n));
    for (int i = 1; i < n; ++i) {
      // The limit is drawn anew at each test: the first pass happens in about two cases of three,
      // a second then in one of three, and a third is impossible because 2 < 2 fails.
      for (int k = 0; k < int(random.random() % 3); ++k) {
        const int on = int(random.random() % unsigned(i));
        // An edge has two halves, the entry in dependents and the count in pending. Since on is
        // below i, these edges alone form no cycle; on may repeat, and is then counted twice in
        // both halves.
        deps[size_t(on)].dependents.push_back(i);
        ++deps[size_t(i)].pending;
      }
    }
    if (round % 7 == 6 && n > 1) {
      // This edge closes a cycle when the last path waits, directly or through others, for path 0.
      // Otherwise path 0 just has to come after it.
      deps[size_t(n - 1)].dependents.push_back(0);
      ++deps[0].pending;
    }
    const CurrentPos from(0, 0, random.point(coarse), v2f(1.0f, 0.0f), 0, false);
    const bool allowReverse = round % 4 != 3;
    // dependentScan works on its own copy of deps, whereas sort_dependent_paths empties the list
    // it is given, so the reference has to run first.
    const std::vector<Path::Ptr> expected = dependentScan(allowReverse, copies(a), deps, from);
    std::vector<Path::Ptr> b = copies(a);
    std::stringstream captured;
    std::streambuf *old = std::cerr.rdbuf(captured.rdbuf());
    sort_dependent_paths(allowReverse, 0, b, deps, from, kNear);
    std::cerr.rdbuf(old);
    expectSameOrder(b, expected, round);
  }
}

TEST_F(PathOrderingTest, PrioritiesFollowTheSettings)
{
  EXPECT_EQ(pathPriority(*m_Metrics, PathType::e_Shell | PathType::e_Perimeter), 4);
  EXPECT_EQ(pathPriority(*m_Metrics, PathType::e_Perimeter), 3);
  EXPECT_EQ(pathPriority(*m_Metrics, PathType::e_Bridge), -1);
  EXPECT_EQ(pathPriority(*m_Metrics, PathType::e_Infill), 0);
  // With the defaults switched off, the value of path_priority_bridge counts instead of -1.
  m_Metrics->path_priority_use_default = false;
  m_Metrics->path_priority_bridge = 7;
  EXPECT_EQ(pathPriority(*m_Metrics, PathType::e_Bridge), 7);
}

TEST_F(PathOrderingTest, DependencyCycleIsReportedAndKeepsEveryPath)
{
  const CurrentPos from(0, 0, v2i(0, 0), v2f(1.0f, 0.0f), 0, false);
  std::vector<Path::Ptr> paths = {makePath({v2i(0, 0), v2i(100, 0)}, PathType::e_Infill, false),
                                  makePath({v2i(500, 0), v2i(600, 0)}, PathType::e_Infill, false),
                                  makePath({v2i(900, 0), v2i(1000, 0)}, PathType::e_Infill, false)};
  std::vector<DependencyRecord> deps(3);
  // Paths 1 and 2 wait for each other, so only path 0 becomes ready, which matches the 1 at the
  // end of the message. The other two are still placed, and the records are used up.
  deps[1].pending = 1;
  deps[1].dependents = {2};
  deps[2].pending = 1;
  deps[2].dependents = {1};
  std::stringstream captured;
  std::streambuf *old = std::cerr.rdbuf(captured.rdbuf());
  sort_dependent_paths(true, 0, paths, deps, from, kNear);
  std::cerr.rdbuf(old);
  EXPECT_EQ(captured.str(), "\n paths/deps = 3/3  -->  result = 1");
  EXPECT_EQ(paths.size(), 3u);
  EXPECT_TRUE(deps.empty());
}

TEST_F(PathOrderingTest, DependenciesOrderBeforeDistance)
{
  const CurrentPos from(0, 0, v2i(0, 0), v2f(1.0f, 0.0f), 0, false);
  // This path starts at the nozzle yet waits for the other, so the move to 9000 has to be accepted
  // first.
  Path::Ptr near = makePath({v2i(0, 0), v2i(100, 0)}, PathType::e_Infill, false);
  Path::Ptr far = makePath({v2i(9000, 0), v2i(9100, 0)}, PathType::e_Infill, false);
  std::vector<Path::Ptr> paths = {near, far};
  std::vector<DependencyRecord> deps(2);
  deps[0].pending = 1;
  deps[1].dependents = {0};
  sort_dependent_paths(true, 0, paths, deps, from, kNear);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].raw(), far.raw());
}

ToolpathNode::Ptr node(uint32_t type, std::vector<Path::Ptr> paths = {})
{
  ToolpathNode::Ptr n(new ToolpathNode);
  n->type = type;
  n->paths = std::move(paths);
  return n;
}

class ToolpathWalkTest : public PathOrderingTest
{
protected:
  void SetUp() override
  {
    m_Processor = processor();
    // walkNode and nextChild are called directly, so the limit is set here to the one the expected
    // costs are computed with.
    m_Processor->m_NearLimit = kNear;
  }
  std::vector<int32_t> walkTypes(const ToolpathNode::Ptr &root)
  {
    ToolpathProcessor::ExportList exported;
    m_Processor->walkNode(m_Layer, false, root, CurrentPos(), exported);
    std::vector<int32_t> types;
    // The list holds the paths in the order of the walk, so the types show which node was exported
    // when; pathless nodes leave no trace.
    for (const auto &p : exported) {
      types.push_back(p->getType());
    }
    return types;
  }
  std::unique_ptr<ToolpathProcessor> m_Processor;
  Layer m_Layer = Layer(0, 0.2, 0.0, 0.0, false);
};

TEST_F(ToolpathWalkTest, PerimeterExportsInfillChildrenFirstAndShellsAfter)
{
  ToolpathNode::Ptr perimeter = node(PathType::e_Perimeter, {square(0, 0, 10000, PathType::e_Perimeter)});
  // The shell child is added before the infill child, so the expected order comes from the types
  // and not from the order of the children.
  perimeter->children.push_back(node(PathType::e_Shell, {square(400, 400, 9200, PathType::e_Shell)}));
  perimeter->children.push_back(node(PathType::e_Infill, {makePath({v2i(900, 900), v2i(9000, 900)},
                                                                   PathType::e_Infill, false)}));
  EXPECT_EQ(walkTypes(perimeter),
            (std::vector<int32_t>{PathType::e_Infill, PathType::e_Perimeter, PathType::e_Shell}));
}

TEST_F(ToolpathWalkTest, IroningKeepsItsOrderAndDependenciesWinOverKeepOrder)
{
  std::vector<Path::Ptr> lines = {makePath({v2i(90000, 0), v2i(91000, 0)}, PathType::e_Ironing, false),
                                  makePath({v2i(0, 0), v2i(1000, 0)}, PathType::e_Ironing, false)};
  ToolpathNode::Ptr ironing = node(PathType::e_Ironing, lines);
  ironing->keepOrder = true;
  ToolpathProcessor::ExportList exported;
  m_Processor->walkNode(m_Layer, false, ironing, CurrentPos(), exported);
  ASSERT_EQ(exported.size(), 2u);
  EXPECT_EQ(exported[0]->vertex(0)[0], 90000);
  // The same node with dependencies (none pending) is sorted nearest first.
  ironing->dependencies.resize(2);
  // Emptied so that the size check counts the second walk alone; that it is 2 again shows that the
  // first walk left the paths in the node.
  exported.clear();
  m_Processor->walkNode(m_Layer, false, ironing, CurrentPos(), exported);
  ASSERT_EQ(exported.size(), 2u);
  EXPECT_EQ(exported[0]->vertex(0)[0], 0);
  EXPECT_TRUE(ironing->dependencies.empty());
}

TEST_F(ToolpathWalkTest, ChildlessNodeWithoutPathsIsVisitedLast)
{
  ToolpathNode::Ptr group = node(0);
  ToolpathNode::Ptr empty = node(PathType::e_Perimeter);
  ToolpathNode::Ptr leafWithChild = node(PathType::e_Perimeter);
  // The path has type 0 although its node is infill, which tells it apart from the perimeter in
  // the result.
  leafWithChild->children.push_back(node(PathType::e_Infill, {makePath({v2i(5, 0), v2i(6, 0)}, 0, false)}));
  group->children = {empty, node(PathType::e_Perimeter, {square(0, 0, 1000, PathType::e_Perimeter)}),
                     leafWithChild};
  // Order: the child with paths, then the first pathless one (empty), then
  // the next pathless one whose child is then walked.
  const std::vector<int32_t> types = walkTypes(group);
  EXPECT_EQ(types, (std::vector<int32_t>{PathType::e_Perimeter, 0}));
  EXPECT_TRUE(ToolpathProcessor::hasNoPaths(empty));
  EXPECT_FALSE(ToolpathProcessor::hasNoPaths(group));
}

TEST_F(ToolpathWalkTest, NextChildIsTheOnePlainScanFinds)
{
  // Children with none to three paths (pathless ones too), some visited:
  // the child to walk next is the first of the cheapest by their own paths,
  // else the first pathless one left.
  const int32_t priority = 0;
  {
    // As cheap as a later one with a nearer box (see above): the earlier.
    const std::vector<ToolpathNode::Ptr> tie = {
        node(PathType::e_Infill, {makePath({v2i(3000, 0)}, PathType::e_Infill, false)}),
        node(PathType::e_Infill, {makePath({v2i(0, 3000), v2i(-3000, 0), v2i(0, -3000)},
                                           PathType::e_Infill | PathType::e_FreeZipper, true)})};
    // Box i must cover the paths of child i, as the two lists are matched by index.
    std::vector<EntryBox> boxes(2);
    boxes[0].add(*tie[0]->paths[0]);
    boxes[1].add(*tie[1]->paths[0]);
    const CurrentPos origin(0, 0, v2i(0, 0), v2f(1.0f, 0.0f), 0, false);
    EXPECT_EQ(m_Processor->nextChild(tie, boxes, priority, {}, 1, origin), 0);
  }
  RandomPaths random(43);
  for (int round = 0; round < 200; ++round) {
    const bool coarse = round % 2 == 0;
    const int n = 1 + int(random.random() % 30);
    std::vector<ToolpathNode::Ptr> children;
    std::vector<EntryBox> boxes(static_cast<size_t>(n));
    std::set<std::pair<int32_t, int>> visited;
    for (int i = 0; i < n; ++i) {
      // A child with no paths leaves its box empty; it is not to be chosen while an unvisited
      // child with a path remains.
      children.push_back(node(PathType::e_Infill, random.list(int(random.random() % 4), coarse, 1)));
      for (const Path::Ptr &path : children.back()->paths) {
        boxes[size_t(i)].add(*path);
      }
      if (random.random() % 4 == 0) {
        visited.insert({priority, i});
      }
    }
    const CurrentPos current(0, 0, random.point(coarse), v2f(0.0f, 1.0f), 0, false);
    // nextChild takes its reversal rule from this setting, so the reference scan has to derive its
    // own flag from the same value.
    m_Metrics->preserve_contour_orientations = round % 3 == 0;
    const bool allowReverse = !m_Metrics->preserve_contour_orientations;
    int expected = -1, firstFree = -1;
    double bestCost = std::numeric_limits<double>::max();
    for (int i = 0; i < n; ++i) {
      if (visited.count({priority, i}) != 0) {
        continue;
      }
      if (firstFree < 0) {
        firstFree = i;
      }
      for (const Path::Ptr &path : children[size_t(i)]->paths) {
        const double cost = closestEntry(allowReverse, -1, *path, current, kNear).closest_dist;
        if (cost < bestCost) {
          bestCost = cost;
          expected = i;
        }
      }
    }
    // No unvisited child has a path, so the first unvisited one is taken; if all are visited, this
    // is -1 as well.
    if (expected < 0) {
      expected = firstFree;
    }
    EXPECT_EQ(m_Processor->nextChild(children, boxes, priority, visited, 1, current), expected) << "round " << round;
    // With the fifth argument equal to the priority instead of 1, no child is returned, whatever
    // is left.
    EXPECT_EQ(m_Processor->nextChild(children, boxes, priority, visited, priority, current), -1);
  }
}

TEST_F(ToolpathWalkTest, DeepTreesAreWalkedWithoutRecursion)
{
  ToolpathNode::Ptr root = node(0);
  ToolpathNode::Ptr cur = root;
  // A walk with one stack frame per level would risk running out of stack at 100000 levels. The
  // single path sits at the very bottom, so hasNoPaths also has to go all the way down.
  for (int i = 0; i < 100000; ++i) {
    ToolpathNode::Ptr child = node(PathType::e_Shell);
    cur->children.push_back(child);
    cur = child;
  }
  cur->paths.push_back(makePath({v2i(0, 0), v2i(10, 0)}, PathType::e_Shell, false));
  EXPECT_FALSE(ToolpathProcessor::hasNoPaths(root));
  EXPECT_EQ(walkTypes(root).size(), 1u);
  // Takes the chain apart explicitly: nodes that release their children from within their own
  // destruction would nest as deep as the tree.
  ToolpathNode::releaseTree(root);
}

} // namespace
