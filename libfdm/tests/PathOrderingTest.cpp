// Path list ordering and the toolpath tree walk on hand-made paths and trees
// (nozzle width w = 400 units, near-distance limit 32 w^2).
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <iostream>

#include "PathOrdering.h"
#include "ToolpathTestSupport.h"

namespace {

Path::Ptr makePath(std::vector<v2i> v, int32_t type, bool closed, int32_t region = 0)
{
  if (closed) {
    v.push_back(v.front());
  }
  return Path::Ptr(new Path(v, type, 0, region, closed));
}

// A closed square of side s with its lower-left corner at (x, y).
Path::Ptr square(int x, int y, int s, int32_t type, int32_t region = 0)
{
  return makePath({v2i(x, y), v2i(x + s, y), v2i(x + s, y + s), v2i(x, y + s)}, type, true, region);
}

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
  std::vector<Path::Ptr> paths = {makePath({v2i(-300, 0), v2i(-1300, 0)}, PathType::e_Shell, false),
                                  makePath({v2i(300, 0), v2i(1300, 0)}, PathType::e_Shell, false)};
  const CurrentPos end = orderPathList(*m_Metrics, true, 0, paths, from, kNear);
  EXPECT_EQ(paths[0]->outline().front(), v2i(300, 0));
  EXPECT_EQ(paths[1]->outline().front(), v2i(-300, 0));
  EXPECT_EQ(end.pos, v2i(-1300, 0));
  // Each cost of a near shell is at most 1, a far one at least 1.
  EXPECT_LE(transitionCost(from, CurrentPos(0, PathType::e_Shell, v2i(300, 0), v2f(1, 0), 0, false), kNear), 1.0);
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
      if (entry.closest_dist < bestEntry.closest_dist) {
        best = i;
        bestEntry = entry;
      }
    }
    applyEntry(*paths[best], bestEntry);
    std::swap(paths[s], paths[best]);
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
      b.push_back(Path::Ptr(new Path(*path)));
    }
    const v2i start = round % 3 == 0 ? v2i(900000, -700000) : point();
    const CurrentPos from(0, 0, start, v2f(0.6f, 0.8f), 0, false);
    const bool allowReverse = round % 4 != 3;
    const std::vector<Path::Ptr> expected = scanned(*m_Metrics, allowReverse, a, from);
    orderPathList(*m_Metrics, allowReverse, 0, b, from, kNear);
    ASSERT_EQ(b.size(), expected.size());
    for (size_t i = 0; i < b.size(); ++i) {
      ASSERT_EQ(b[i]->outline(), expected[i]->outline()) << "round " << round << ", path " << i;
      ASSERT_EQ(b[i]->m_Reversed, expected[i]->m_Reversed) << "round " << round << ", path " << i;
    }
  }
}

TEST_F(PathOrderingTest, PrioritiesFollowTheSettings)
{
  EXPECT_EQ(pathPriority(*m_Metrics, PathType::e_Shell | PathType::e_Perimeter), 4);
  EXPECT_EQ(pathPriority(*m_Metrics, PathType::e_Perimeter), 3);
  EXPECT_EQ(pathPriority(*m_Metrics, PathType::e_Bridge), -1);
  EXPECT_EQ(pathPriority(*m_Metrics, PathType::e_Infill), 0);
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
    m_Processor->m_NearLimit = kNear;
  }
  std::vector<int32_t> walkTypes(const ToolpathNode::Ptr &root)
  {
    ToolpathProcessor::ExportList exported;
    m_Processor->walkNode(m_Layer, false, root, CurrentPos(), exported);
    std::vector<int32_t> types;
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

TEST_F(ToolpathWalkTest, DeepTreesAreWalkedWithoutRecursion)
{
  ToolpathNode::Ptr root = node(0);
  ToolpathNode::Ptr cur = root;
  for (int i = 0; i < 100000; ++i) {
    ToolpathNode::Ptr child = node(PathType::e_Shell);
    cur->children.push_back(child);
    cur = child;
  }
  cur->paths.push_back(makePath({v2i(0, 0), v2i(10, 0)}, PathType::e_Shell, false));
  EXPECT_FALSE(ToolpathProcessor::hasNoPaths(root));
  EXPECT_EQ(walkTypes(root).size(), 1u);
  ToolpathNode::releaseTree(root);
}

} // namespace
