// The ordering stage of a layer: extruder groups, travel insertion, the
// retraction rule, the detour search, finalizing, and a whole run over
// slice regions (nozzle width w = 400 units, grid 0.001 mm).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "PathOrdering.h"
#include "PathToolsOffset.h"
#include "PathToolsQuery.h"
#include "ToolpathTestSupport.h"

namespace {

using toolpath_test::rect;
using State = ToolpathProcessingState;

Path::Ptr openPath(std::vector<v2i> v, int32_t type, int32_t tool = 0)
{
  return Path::Ptr(new Path(v, type, tool, 0, false));
}

Path::Ptr loop(const ClipperLib::Path &region, int32_t type, int32_t tool = 0)
{
  ClipperLib::Path closed = region;
  closed.push_back(region.front());
  return Path::Ptr(new Path(closed, type, tool, 0, true));
}

ToolpathNode::Ptr groupNode(int32_t extruder, int32_t brush, std::vector<Path::Ptr> paths)
{
  ToolpathNode::Ptr group(new ToolpathNode);
  group->extruder = extruder;
  group->brush = brush;
  if (!paths.empty()) {
    ToolpathNode::Ptr island(new ToolpathNode);
    island->extruder = extruder;
    island->paths = std::move(paths);
    group->children.push_back(island);
  }
  return group;
}

class ToolpathTravelTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  ToolpathTravelTest() : toolpath_test::Fixture("toolpath_travel") {}
  void SetUp() override
  {
    m_Processor = processor();
    m_Processor->m_MaxNozzleWidth = 400.0f;
    m_Processor->m_NearLimit = nearDistanceLimit(400.0f);
  }
  // The obstacles of islands given as perimeters (mm rectangles).
  TravelObstacles obstacles(const std::vector<ClipperLib::Path> &islands)
  {
    ToolpathNode::Ptr root(new ToolpathNode);
    std::vector<Path::Ptr> perimeters;
    for (const ClipperLib::Path &r : islands) {
      perimeters.push_back(loop(r, PathType::e_Perimeter));
    }
    root->children.push_back(groupNode(0, -1, perimeters));
    TravelObstacles o;
    m_Processor->buildObstacles(root, {}, o);
    return o;
  }
  std::unique_ptr<ToolpathProcessor> m_Processor;
};

TEST_F(ToolpathTravelTest, ExtruderGroupsOrderAlternateAndPutPrintedFirstBrushesFirst)
{
  ToolpathNode::Ptr root(new ToolpathNode);
  root->children = {groupNode(1, 0, {openPath({v2i(0, 0), v2i(10, 0)}, PathType::e_Infill, 1)}),
                    groupNode(0, 1, {openPath({v2i(0, 0), v2i(10, 0)}, PathType::e_Infill)}),
                    groupNode(0, -1, {})};
  std::set<int32_t> unique;
  m_Metrics->path_extruder_alternate = false;
  using Order = std::vector<std::pair<int32_t, int>>;
  EXPECT_EQ(m_Processor->extruderOrder(root, 2, unique), (Order{{0, 1}, {1, 0}}));
  EXPECT_EQ(m_Processor->extruderOrder(root, 3, unique), (Order{{0, 1}, {1, 0}}));
  m_Metrics->path_extruder_alternate = true;
  EXPECT_EQ(m_Processor->extruderOrder(root, 3, unique), (Order{{1, 0}, {0, 1}}));
  m_Metrics->path_extruder_alternate = false;
  m_Metrics->alternate_brushes = true;
  bool alternated = false;
  EXPECT_EQ(m_Processor->extruderOrder(root, 3, unique, &alternated), (Order{{1, 0}}));
  EXPECT_TRUE(alternated);
  EXPECT_EQ(m_Processor->extruderOrder(root, 4, unique, &alternated), (Order{{0, 1}}));
  EXPECT_TRUE(alternated);
  // A group left alone on a layer is never skipped: the layer keeps its
  // content and its flow is not doubled.
  {
    ToolpathNode::Ptr single(new ToolpathNode);
    single->children = {groupNode(0, 0, {openPath({v2i(0, 0), v2i(10, 0)}, PathType::e_Infill)}),
                        groupNode(1, 1, {})};
    for (int layer : {0, 1, 2}) {
      EXPECT_EQ(m_Processor->extruderOrder(single, layer, unique, &alternated), (Order{{0, 0}})) << layer;
      EXPECT_FALSE(alternated) << layer;
    }
  }
  m_Metrics->alternate_brushes = false;
  // Brush 2 printed first on extruder 0: built after (printed before) the
  // ordinary extruder-0 group.
  m_Metrics->brushes[2].printed_first = true;
  root->children.push_back(groupNode(0, 2, {openPath({v2i(0, 0), v2i(10, 0)}, PathType::e_Infill)}));
  EXPECT_EQ(m_Processor->extruderOrder(root, 2, unique), (Order{{0, 1}, {0, 3}, {1, 0}}));
  // With no ordinary extruder-0 group it comes at the end (printed first).
  root->children[1] = groupNode(0, 1, {});
  EXPECT_EQ(m_Processor->extruderOrder(root, 2, unique), (Order{{1, 0}, {0, 3}}));
}

TEST_F(ToolpathTravelTest, NearEntriesHopDirectlyAndFarOnesAreRouted)
{
  Layer layer(0, 0.2, 0.0, 0.0, false);
  const TravelObstacles o = obstacles({});
  std::vector<TravelRequest> requests;
  ToolpathProcessor::ExportList exported;
  exported.push_back(ToolpathProcessor::ExportList::value_type(new Path(*openPath({v2i(39, 0), v2i(1000, 0)}, 0))));
  exported.push_back(
      ToolpathProcessor::ExportList::value_type(new Path(*openPath({v2i(1800, 0), v2i(3000, 0)}, 0))));
  CurrentPos start(0, 0, v2i(0, 0), v2f(1, 0), 0, false);
  const CurrentPos end = m_Processor->insertPaths(*m_Plan, layer, start, exported, false, o, requests);
  ASSERT_EQ(layer.getPaths().size(), 4u);
  EXPECT_EQ(layer.getPaths()[0]->getType(), 0x4002);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].index, 2);
  m_Processor->resolveTravels(layer, o, requests);
  EXPECT_TRUE(requests.empty());
  const Path &routed = *layer.getPaths()[2];
  EXPECT_EQ(routed.outline().front(), v2i(1000, 0));
  EXPECT_EQ(routed.outline().back(), v2i(1800, 0));
  EXPECT_NE(routed.getType() & PathType::e_Travel, 0);
  EXPECT_EQ(end.pos, v2i(3000, 0));
}

TEST_F(ToolpathTravelTest, BridgeRunsOnAndInwardRetractionStartsInside)
{
  // A bridge stored end to start: its first segment runs -x, so the nozzle
  // goes on 1.1 nozzle widths further along -x.
  Path::Ptr bridge = openPath({v2i(0, 0), v2i(5000, 0)}, PathType::e_Bridge);
  const TravelObstacles none = obstacles({});
  EXPECT_EQ(m_Processor->entryPoint(*bridge, false, none), v2i(-440, 0));
  Layer layer(0, 0.2, 0.0, 0.0, false);
  std::vector<TravelRequest> requests;
  ToolpathProcessor::ExportList exported = {ToolpathProcessor::ExportList::value_type(new Path(*bridge))};
  m_Processor->insertPaths(*m_Plan, layer, CurrentPos(0, 0, v2i(-440, 0), v2f(1, 0), 0, false), exported, false,
                           none, requests);
  ASSERT_EQ(layer.getPaths().size(), 3u);
  EXPECT_EQ(layer.getPaths()[1]->getType(), 0x4002);

  m_Metrics->retract_inwards_perimeter_end = true;
  m_Metrics->retract_perimeter_safety_distance_mm = 1.0f;
  const ClipperLib::Path square = rect(0, 0, 10, 10);
  const TravelObstacles o = obstacles({square});
  Path::Ptr perimeter = loop(square, PathType::e_Perimeter);
  const v2i e = m_Processor->entryPoint(*perimeter, false, o);
  EXPECT_TRUE(PathTools::isInside(ClipperLib::IntPoint(e[0], e[1]), {square}, false));
  EXPECT_NE(e, perimeter->outline().front());
  // A thin wall (0.6 mm): the point moves towards the seam to stay inside.
  const ClipperLib::Path thin = rect(0, 0, 10, 0.6);
  const TravelObstacles t = obstacles({thin});
  Path::Ptr wall = loop(thin, PathType::e_Perimeter);
  const v2i w = m_Processor->entryPoint(*wall, false, t);
  EXPECT_TRUE(PathTools::isInside(ClipperLib::IntPoint(w[0], w[1]), {thin}, false));
  EXPECT_LT(std::abs(w[1]), 600);
  Layer l2(0, 0.2, 0.0, 0.0, false);
  exported = {ToolpathProcessor::ExportList::value_type(new Path(*perimeter))};
  m_Processor->insertPaths(*m_Plan, l2, CurrentPos(0, 0, e, v2f(1, 0), 0, false), exported, false, o, requests);
  EXPECT_EQ(l2.getPaths().back()->getType(), 0x40002);
  EXPECT_EQ(l2.getPaths().back()->outline().back(), e);
}

TEST_F(ToolpathTravelTest, RetractionRule)
{
  m_Metrics->xy_mm_per_int = 1.0f / 1024.0f;
  m_Metrics->travel_max_length_without_retract = 20.0f;
  m_Metrics->travel_no_retract_below_length = 2.0f;
  const CurrentPos infill(3, PathType::e_Infill, v2i(0, 0), v2f(1, 0), 0, false);
  const CurrentPos bridge(3, PathType::e_Bridge, v2i(0, 0), v2f(1, 0), 0, false);
  const CurrentPos perimeterAbove(4, PathType::e_Perimeter, v2i(0, 0), v2f(1, 0), 0, false);
  auto travel = [](int len) { return std::vector<v2i>{v2i(0, 0), v2i(len, 0)}; };
  const MetricsFDM *m = m_Metrics.get();
  EXPECT_FALSE(retractRule(m, 3, 0.7, travel(20480), false, infill, v2i(0, 0), PathType::e_Infill));
  EXPECT_TRUE(retractRule(m, 3, 0.7, travel(20481), false, infill, v2i(0, 0), PathType::e_Infill));
  EXPECT_FALSE(retractRule(m, 3, 0.7, travel(900000), true, bridge, v2i(0, 0), PathType::e_Bridge));
  EXPECT_FALSE(retractRule(m, 3, 0.7, travel(2047), true, infill, v2i(0, 0), PathType::e_Infill));
  EXPECT_TRUE(retractRule(m, 3, 0.7, travel(2048), true, infill, v2i(0, 0), PathType::e_Infill));
  EXPECT_TRUE(retractRule(m, 3, 0.7, travel(10), false, perimeterAbove, v2i(0, 0), PathType::e_Infill));
  // A retracting travel lifts the nozzle with "enable_z_lift".
  m_Metrics->xy_mm_per_int = 0.001f;
  m_Metrics->enable_z_lift = true;
  TravelRequest r;
  r.from = infill;
  r.to = v2i(50000, 0);
  r.layer = 3;
  r.rule = retractRule;
  EXPECT_EQ(m_Processor->makeTravel(r, obstacles({}))->getType(), 0x8002);
  m_Metrics->enable_z_lift = false;
  EXPECT_EQ(m_Processor->makeTravel(r, obstacles({}))->getType(), 0x2);
}

TEST_F(ToolpathTravelTest, RetractionFollowsWhetherTheRouteLeavesThePrintedMatter)
{
  m_Metrics->xy_mm_per_int = 0.001f;
  m_Metrics->travel_max_length_without_retract = 20.0f;
  m_Metrics->travel_no_retract_below_length = 0.0f;
  m_Metrics->enable_z_lift = false;
  // An L-shaped island (its perimeter; the slice lies 0.2 mm outside it),
  // two support lines 3 mm apart beside it and, below y 4 mm, a third one
  // 1.2 mm from the first.
  const ClipperLib::Path perimeter = {{0, 0}, {10000, 0}, {10000, 5000}, {5000, 5000}, {5000, 10000}, {0, 10000}};
  const ClipperLib::Path slice = {{-200, -200},  {10200, -200}, {10200, 5200},
                                  {5200, 5200},  {5200, 10200}, {-200, 10200}};
  ToolpathNode::Ptr root(new ToolpathNode);
  root->children.push_back(groupNode(0, 0, {loop(perimeter, PathType::e_Perimeter)}));
  ToolpathNode::Ptr supports(new ToolpathNode);
  supports->type = PathType::e_Support;
  supports->extruder = 0;
  supports->paths = {openPath({v2i(20000, 0), v2i(20000, 10000)}, PathType::e_Support),
                     openPath({v2i(23000, 0), v2i(23000, 10000)}, PathType::e_Support),
                     openPath({v2i(21200, 0), v2i(21200, 4000)}, PathType::e_Support)};
  root->children.push_back(supports);
  TravelObstacles o;
  m_Processor->buildObstacles(root, {}, o);
  const int32_t retracting = PathType::e_Travel;
  const int32_t keeping = PathType::e_Travel | PathType::e_NoRetract;
  struct Case
  {
    const char *what;
    v2i from, to;
    int32_t type;
    int32_t withMatter, without;
  };
  const Case cases[] = {
      // The straight move crosses the notch; the detour stays over the part.
      {"round the inner corner", v2i(9000, 2000), v2i(2000, 9000), PathType::e_Infill, keeping, retracting},
      {"inside the island", v2i(1000, 1000), v2i(4000, 9000), PathType::e_Infill, keeping, keeping},
      {"along a support line", v2i(20000, 1000), v2i(20000, 9000), PathType::e_Support, keeping, keeping},
      {"between the supports", v2i(20000, 5000), v2i(23000, 5000), PathType::e_Support, retracting, keeping},
      // A hop between support pieces over at most 2 mm of open air.
      {"between near supports", v2i(20000, 2000), v2i(21200, 2000), PathType::e_Support, keeping, keeping},
      {"from a near support to infill", v2i(20000, 2000), v2i(21200, 2000), PathType::e_Infill, retracting,
       keeping},
  };
  for (const Case &c : cases) {
    TravelRequest r;
    r.layer = 3;
    r.from = CurrentPos(3, c.type, c.from, v2f(1, 0), 0, false);
    r.to = c.to;
    r.type = c.type;
    r.rule = retractRule;
    EXPECT_EQ(m_Processor->makeTravel(r, o)->getType(), c.without) << c.what;
    TravelObstacles withMatter;
    m_Processor->buildObstacles(root, {}, withMatter);
    m_Processor->buildMatter(root, SliceRegions{{0, {slice}}}, withMatter);
    EXPECT_EQ(m_Processor->makeTravel(r, withMatter)->getType(), c.withMatter) << c.what;
  }
}

TEST_F(ToolpathTravelTest, DetoursBetweenTeethKeepInsideTheNotchCorner)
{
  m_Metrics->xy_mm_per_int = 0.001f;
  m_Metrics->travel_max_length_without_retract = 20.0f;
  m_Metrics->travel_no_retract_below_length = 0.0f;
  m_Metrics->enable_z_lift = false;
  // Teeth 2.5 mm wide and 4 mm tall on a base (the notches between them
  // 35 degrees wide, their corners at y 3 mm): the slice, and the perimeter
  // 0.2 mm inside it. The straight move from one tooth to the next crosses a
  // notch; the detour goes round below its corner, inside the part,
  // whichever way the perimeter runs and the travel goes.
  const ClipperLib::Path teeth = {{0, 0},       {7500, 0},    {7500, 3000}, {6250, 7000}, {5000, 3000},
                                  {3750, 7000}, {2500, 3000}, {1250, 7000}, {0, 3000}};
  ClipperLib::Paths inner;
  PathTools::offsetContours({teeth}, -200.0f, inner, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  ASSERT_EQ(inner.size(), 1u);
  const SliceRegions slice = {{0, {teeth}}};
  const v2i left(3750, 5000), right(6250, 5000);
  for (bool reversed : {false, true}) {
    ClipperLib::Path perimeter = inner.front();
    if (reversed) {
      std::reverse(perimeter.begin(), perimeter.end());
    }
    ToolpathNode::Ptr root(new ToolpathNode);
    root->children.push_back(groupNode(0, 0, {loop(perimeter, PathType::e_Perimeter)}));
    TravelObstacles o;
    m_Processor->buildObstacles(root, {}, o);
    m_Processor->buildMatter(root, slice, o);
    for (const auto &[from, to] : {std::pair(left, right), std::pair(right, left)}) {
      TravelRequest r;
      r.layer = 3;
      r.from = CurrentPos(3, PathType::e_Infill, from, v2f(1, 0), 0, false);
      r.to = to;
      r.type = PathType::e_Infill;
      r.rule = retractRule;
      const Path::Ptr travel = m_Processor->makeTravel(r, o);
      const std::vector<v2i> &route = travel->outline();
      ASSERT_GT(route.size(), 2u) << reversed;
      EXPECT_EQ(route.front(), from);
      EXPECT_EQ(route.back(), to);
      EXPECT_TRUE(o.staysOverMatter(route)) << reversed << " from " << from[0];
      EXPECT_EQ(travel->getType(), PathType::e_Travel | PathType::e_NoRetract) << reversed << " from " << from[0];
    }
  }
}

TEST_F(ToolpathTravelTest, HopsBetweenSupportsUnderThePartFollowTheTravelSettings)
{
  m_Metrics->xy_mm_per_int = 0.001f;
  m_Metrics->travel_max_length_without_retract = 20.0f;
  m_Metrics->travel_no_retract_below_length = 0.0f;
  m_Metrics->enable_z_lift = false;
  // Support lines 3 mm apart under a part that lies above this layer (x 19
  // to 24 mm), and one more 6 mm beyond that part.
  ToolpathNode::Ptr root(new ToolpathNode);
  ToolpathNode::Ptr supports(new ToolpathNode);
  supports->type = PathType::e_Support;
  supports->extruder = 0;
  supports->paths = {openPath({v2i(20000, 0), v2i(20000, 10000)}, PathType::e_Support),
                     openPath({v2i(23000, 0), v2i(23000, 10000)}, PathType::e_Support),
                     openPath({v2i(30000, 0), v2i(30000, 10000)}, PathType::e_Support)};
  root->children.push_back(supports);
  const ClipperLib::Paths above = {rect(19, -1, 24, 11)};
  const int32_t retracting = PathType::e_Travel;
  const int32_t keeping = PathType::e_Travel | PathType::e_NoRetract;
  struct Case
  {
    const char *what;
    v2i from, to;
    int32_t type;
    int32_t underThePart, inTheOpen;
  };
  const Case cases[] = {
      {"between the supports", v2i(20000, 5000), v2i(23000, 5000), PathType::e_Support, keeping, retracting},
      {"out of the area", v2i(23000, 5000), v2i(30000, 5000), PathType::e_Support, retracting, retracting},
      {"to a path that is no support", v2i(20000, 5000), v2i(23000, 5000), PathType::e_Infill, retracting,
       retracting},
  };
  for (const Case &c : cases) {
    TravelRequest r;
    r.layer = 3;
    r.from = CurrentPos(3, c.type, c.from, v2f(1, 0), 0, false);
    r.to = c.to;
    r.type = c.type;
    r.rule = retractRule;
    TravelObstacles under, open;
    m_Processor->buildObstacles(root, {}, under);
    m_Processor->buildMatter(root, SliceRegions{}, under, above);
    m_Processor->buildObstacles(root, {}, open);
    m_Processor->buildMatter(root, SliceRegions{}, open);
    EXPECT_EQ(m_Processor->makeTravel(r, under)->getType(), c.underThePart) << c.what;
    EXPECT_EQ(m_Processor->makeTravel(r, open)->getType(), c.inTheOpen) << c.what;
  }
}

// A layer's travels routed on several threads, each keeping its own search
// state, are those routed on one: the same polylines, each in its place.
TEST_F(ToolpathTravelTest, TravelsRoutedOnSeveralThreadsAreThoseOfOne)
{
  std::vector<ClipperLib::Path> islands;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      islands.push_back(rect(10.0 * i, 10.0 * j, 10.0 * i + 6.0, 10.0 * j + 6.0));
    }
  }
  const TravelObstacles o = obstacles(islands);
  const auto route = [&](unsigned threads) {
    m_Processor->setThreads(threads);
    Layer layer(3, 0.2, 0.0, 0.0, false);
    std::vector<TravelRequest> requests;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(-2000, 60000);
    // 600 travels among 432 edges: work enough for the threads asked for.
    for (int k = 0; k < 600; ++k) {
      TravelRequest r;
      r.layer = 3;
      r.from = CurrentPos(3, PathType::e_Infill, v2i(u(rng), u(rng)), v2f(1, 0), 0, false);
      r.to = v2i(u(rng), u(rng));
      r.type = PathType::e_Infill;
      r.rule = retractRule;
      r.index = k;
      requests.push_back(r);
      layer.pushPath(openPath({r.from.pos, r.to}, PathType::e_Travel));
    }
    m_Processor->resolveTravels(layer, o, requests);
    std::vector<std::pair<std::vector<v2i>, int32_t>> routes;
    size_t detours = 0;
    for (const Path::Ptr &p : layer.getPaths()) {
      routes.emplace_back(p->outline(), p->getType());
      detours += p->outline().size() > 2 ? 1 : 0;
    }
    EXPECT_GT(detours, 150u);
    return routes;
  };
  const auto one = route(1);
  EXPECT_EQ(route(4), one);
  EXPECT_EQ(route(3), one);
}

TEST_F(ToolpathTravelTest, DetoursGoAroundIslands)
{
  const TravelObstacles o = obstacles({rect(0, 0, 10, 10), rect(20, 0, 30, 10)});
  std::vector<v2i> route;
  // Inside one island: only set 1 is crossed.
  EXPECT_FALSE(m_Processor->findTravelPath(0, v2i(500, 5000), v2i(9500, 5000), o, route));
  EXPECT_EQ(route, (std::vector<v2i>{v2i(500, 5000), v2i(9500, 5000)}));
  // Between two islands: round set 2, ending at the destination.
  const v2i from(5000, 5000), to(25000, 5000);
  EXPECT_TRUE(m_Processor->findTravelPath(0, from, to, o, route));
  ASSERT_GE(route.size(), 2u);
  EXPECT_EQ(route.front(), from);
  EXPECT_EQ(route.back(), to);
  EXPECT_GT(route.size(), 2u);
  // With "travel_straight" it stays straight but still reports the crossing.
  m_Metrics->travel_straight = true;
  EXPECT_TRUE(m_Processor->findTravelPath(0, from, to, o, route));
  EXPECT_EQ(route, (std::vector<v2i>{from, to}));
  m_Metrics->travel_straight = false;
  // A destination on an edge of set 2 is reached.
  EXPECT_TRUE(m_Processor->findTravelPath(0, from, v2i(15000, 5000), o, route));
  EXPECT_LE(std::abs(route.back()[0] - 15000), 2);
  // When the first edge in the way is the one the destination lies on (a
  // diamond's slanted side, met within a unit of the destination), the move
  // goes straight there: no search from the hit, which could only add a
  // point or walk round the island back to it.
  // The side x + y = 16131 of set 2; each destination lies a unit inside it.
  const TravelObstacles d = obstacles({{{5000, 0}, {10000, 5000}, {5000, 10000}, {0, 5000}}});
  for (int32_t k = 0; k < 20; ++k) {
    const v2i start(11000 + 37 * k, 9000 + 53 * k), end(8065 + k, 8065 - k);
    EXPECT_TRUE(m_Processor->findTravelPath(0, start, end, d, route)) << k;
    EXPECT_EQ(route, (std::vector<v2i>{start, end})) << k;
  }
}

TEST_F(ToolpathTravelTest, DetoursAndTheMovePastABridgeKeepOnTheBed)
{
  // An island 0.5 mm from the bed's front edge: the detour round its set 2
  // (0.8 mm out) from one side to the other would leave the bed below y 0.
  TravelObstacles o = obstacles({rect(0, 0.5, 10, 10)});
  const v2i from(-2000, 1000), to(12000, 1000);
  std::vector<v2i> route;
  EXPECT_TRUE(m_Processor->findTravelPath(0, from, to, o, route));
  int32_t low = 1 << 30;
  for (const v2i &v : route) {
    low = std::min(low, v[1]);
  }
  ASSERT_LT(low, 0);
  o.bed.known = true;
  o.bed.rect = {-100000, 0, 100000, 100000};
  EXPECT_TRUE(m_Processor->findTravelPath(0, from, to, o, route));
  ASSERT_GT(route.size(), 2u);
  EXPECT_EQ(route.front(), from);
  EXPECT_EQ(route.back(), to);
  for (const v2i &v : route) {
    EXPECT_EQ(o.bed.clamp(v), v);
  }
  // A bridge ending 0.2 mm from the edge: the nozzle goes on 0.44 mm past
  // its end, no further than the edge.
  const Path::Ptr bridge = openPath({v2i(5000, 200), v2i(5000, 9000)}, PathType::e_Bridge);
  EXPECT_EQ(m_Processor->entryPoint(*bridge, false, o), v2i(5000, 0));
  o.bed.known = false;
  EXPECT_EQ(m_Processor->entryPoint(*bridge, false, o), v2i(5000, -240));
}

TEST_F(ToolpathTravelTest, FinalizingReversesLayersPathsAndAssignsTools)
{
  uniformSlices(3, 0.2, {});
  State *state = setup(*m_Processor);
  for (int i = 2; i >= 0; --i) {
    Layer::Ptr layer(new Layer(i, 0.2 * (i + 1), 0.2 * i, 0.0, false));
    layer->pushPath(openPath({v2i(0, 0), v2i(10, 0)}, PathType::e_Travel, -1));
    // Longer than the nozzle: a shorter one reached retracted is dropped.
    layer->pushPath(openPath({v2i(10, 0), v2i(1010, 0)}, PathType::e_Infill, i == 1 ? 3 : -1));
    m_Processor->m_OutputLayers.push_back(layer);
  }
  state->stage = State::e_Finalizing;
  m_Processor->step(*state);
  ASSERT_EQ(m_Processor->m_OutputLayers.size(), 3u);
  std::vector<int32_t> tools;
  for (int i = 0; i < 3; ++i) {
    const Layer &layer = *m_Processor->m_OutputLayers[size_t(i)];
    EXPECT_EQ(layer.index(), i);
    EXPECT_EQ(layer.getPaths()[0]->getType(), PathType::e_Infill);
    EXPECT_EQ(layer.getPaths()[0]->outline().front(), v2i(1010, 0));
    EXPECT_TRUE(layer.getPaths()[0]->m_Reversed);
    for (const Path::Ptr &p : layer.getPaths()) {
      tools.push_back(p->getTool());
    }
  }
  // Before the first tool the print's first tool; after it the previous one.
  EXPECT_EQ(tools, (std::vector<int32_t>{3, 3, 3, 3, 3, 3}));
  printer_test::CapturedStreams quiet(true);
  m_Processor->printTimings(state);
}

TEST_F(ToolpathTravelTest, FinalizingPassesOverDabsReachedRetracted)
{
  // Listed in build order (finalizing reverses it): in print order a shell,
  // a retracting travel to a dab (shorter than the nozzle), another to a long
  // line, then a hop to a dab that is not reached retracted.
  uniformSlices(1, 0.2, {});
  State *state = setup(*m_Processor);
  Layer::Ptr layer(new Layer(0, 0.2, 0.0, 0.0, false));
  const int32_t keeping = PathType::e_Travel | PathType::e_NoRetract;
  layer->pushPath(openPath({v2i(0, 0), v2i(300, 0)}, PathType::e_GapFill));        // after a hop: kept
  layer->pushPath(openPath({v2i(300, 0), v2i(300, 1)}, keeping));
  layer->pushPath(openPath({v2i(300, 1), v2i(5000, 1)}, PathType::e_Infill));      // long: kept
  layer->pushPath(openPath({v2i(5000, 1), v2i(9000, 1)}, PathType::e_Travel));
  layer->pushPath(openPath({v2i(9000, 1), v2i(9300, 1)}, PathType::e_Infill));      // dab: a travel
  layer->pushPath(openPath({v2i(9300, 1), v2i(9300, 5000)}, PathType::e_Travel));
  layer->pushPath(openPath({v2i(9300, 5000), v2i(9300, 5300)}, PathType::e_Shell)); // not a fill: kept
  m_Processor->m_OutputLayers.push_back(layer);
  state->stage = State::e_Finalizing;
  m_Processor->step(*state);
  std::vector<int32_t> types;
  for (const Path::Ptr &p : m_Processor->m_OutputLayers[0]->getPaths()) {
    types.push_back(p->getType());
  }
  EXPECT_EQ(types, (std::vector<int32_t>{PathType::e_Shell, PathType::e_Travel, keeping, PathType::e_Travel,
                                         PathType::e_Infill, keeping, PathType::e_GapFill}));
  printer_test::CapturedStreams quiet(true);
  m_Processor->printTimings(state);
}

TEST_F(ToolpathTravelTest, AToolLessPrintGetsToolZero)
{
  Layer::Ptr layer(new Layer(0, 0.2, 0.0, 0.0, false));
  layer->pushPath(openPath({v2i(0, 0), v2i(10, 0)}, PathType::e_Brim, -1));
  m_Processor->m_OutputLayers.push_back(layer);
  m_Processor->assignTools();
  EXPECT_EQ(layer->getPaths()[0]->getTool(), 0);
}

class ToolpathRunTest : public ToolpathTravelTest
{
protected:
  std::vector<Layer::Ptr> run(unsigned threads = 0, int count = 100,
                              const SliceRegions &slice = {{0, {rect(0, 0, 20, 20)}}})
  {
    uniformSlices(count, 0.2, slice);
    auto p = processor();
    p->setThreads(threads);
    State *state = setup(*p);
    for (int call = 0; call < 100000 && !p->step(*state); ++call) {
    }
    std::vector<Layer::Ptr> layers = p->m_OutputLayers;
    printer_test::CapturedStreams quiet(true);
    p->printTimings(state);
    return layers;
  }
};

TEST_F(ToolpathRunTest, A20mmSquareGivesOrderedLayersWithToolsAndTravels)
{
  const std::vector<Layer::Ptr> layers = run();
  ASSERT_EQ(layers.size(), 100u);
  size_t travelsOfTop = 0;
  for (size_t i = 0; i < layers.size(); ++i) {
    EXPECT_EQ(layers[i]->index(), int(i));
    for (const Path::Ptr &p : layers[i]->getPaths()) {
      EXPECT_GE(p->getTool(), 0);
      if ((p->getType() & PathType::e_Travel) != 0) {
        EXPECT_GE(p->outline().size(), 2u);
        travelsOfTop += i == 99 ? 1 : 0;
      }
    }
  }
  const Path &last = *layers.back()->getPaths().back();
  m_Metrics->skip_end_travel = true;
  const std::vector<Layer::Ptr> skipped = run();
  ASSERT_EQ(skipped.size(), 100u);
  size_t travelsSkipped = 0;
  for (const Path::Ptr &p : skipped.back()->getPaths()) {
    travelsSkipped += (p->getType() & PathType::e_Travel) != 0 ? 1 : 0;
  }
  EXPECT_NE(last.getType() & PathType::e_Travel, 0);
  EXPECT_EQ(travelsSkipped + 1, travelsOfTop);
  EXPECT_EQ(skipped.back()->getPaths().size() + 1, layers.back()->getPaths().size());
}

TEST_F(ToolpathRunTest, TravelsRoutedManyLayersAtOnceAreThoseRoutedLayerByLayer)
{
  // 36 islands on 40 layers: every layer's travels go round islands. On one
  // thread each layer's travels are routed as it is ordered; on several, the
  // travels of many layers are routed together.
  ClipperLib::Paths islands;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      islands.push_back(rect(10.0 * i, 10.0 * j, 10.0 * i + 6.0, 10.0 * j + 6.0));
    }
  }
  const auto print = [&](unsigned threads) {
    std::vector<std::vector<std::pair<std::vector<v2i>, int32_t>>> paths;
    for (const Layer::Ptr &layer : run(threads, 40, {{0, islands}})) {
      paths.emplace_back();
      for (const Path::Ptr &p : layer->getPaths()) {
        paths.back().emplace_back(p->outline(), p->getType());
      }
    }
    return paths;
  };
  const auto one = print(1);
  ASSERT_EQ(one.size(), 40u);
  size_t detours = 0;
  for (const auto &layer : one) {
    for (const auto &[outline, type] : layer) {
      detours += (type & PathType::e_Travel) != 0 && outline.size() > 2 ? 1 : 0;
    }
  }
  EXPECT_GT(detours, 40u);
  EXPECT_EQ(print(4), one);
  EXPECT_EQ(print(3), one);
}

TEST_F(ToolpathTravelTest, EachPathOfThePrintStartsWhereTheOneBeforeEnds)
{
  // A square block, an L of thin walls whose lines turn round from layer to
  // layer, two blocks of two extruders, and a block with a brim (the layer's
  // own paths, printed before its parts): in print order every path,
  // travels included, starts where the one before it ends, from layer to
  // layer too (the writer has no move of its own to make up).
  m_Metrics->brushes[1].extruder = 1;
  m_Metrics->brushes[1].infill_extruder = 1;
  const ClipperLib::Path ell = {{0, 0}, {20000, 0}, {20000, 600}, {600, 600}, {600, 20000}, {0, 20000}};
  const std::vector<SliceRegions> cases = {{{0, {rect(0, 0, 20, 20)}}},
                                           {{0, {ell}}},
                                           {{0, {rect(0, 0, 10, 10)}}, {1, {rect(20, 0, 30, 10)}}},
                                           {{0, {rect(0, 0, 20, 20)}}}};
  for (size_t c = 0; c < cases.size(); ++c) {
    m_Metrics->add_brim = c == 3;
    m_Metrics->brim_num_contours = 3;
    uniformSlices(6, 0.2, cases[c]);
    auto p = processor();
    State *state = setup(*p);
    for (int call = 0; call < 10000 && !p->step(*state); ++call) {
    }
    ASSERT_EQ(p->m_OutputLayers.size(), 6u);
    const Path *before = nullptr;
    for (const Layer::Ptr &layer : p->m_OutputLayers) {
      for (const Path::Ptr &path : layer->getPaths()) {
        if (before != nullptr) {
          EXPECT_EQ(path->outline().front(), before->outline().back()) << "case " << c << ", layer " << layer->index();
        }
        before = path.get();
      }
    }
    printer_test::CapturedStreams quiet(true);
    p->printTimings(state);
  }
}

TEST_F(ToolpathTravelTest, TwoExtrudersAlternateTheirGroupsLayerByLayer)
{
  m_Metrics->brushes[1].extruder = 1;
  m_Metrics->brushes[1].infill_extruder = 1;
  m_Metrics->path_extruder_alternate = true;
  uniformSlices(4, 0.2, {{0, {rect(0, 0, 10, 10)}}, {1, {rect(20, 0, 30, 10)}}});
  auto p = processor();
  State *state = setup(*p);
  for (int call = 0; call < 10000 && !p->step(*state); ++call) {
  }
  ASSERT_EQ(p->m_OutputLayers.size(), 4u);
  // In print order: extruder 1 then 0 on even layers, 0 then 1 on odd ones.
  for (int i = 0; i < 4; ++i) {
    std::vector<int32_t> tools;
    for (const Path::Ptr &path : p->m_OutputLayers[size_t(i)]->getPaths()) {
      if ((path->getType() & PathType::e_Travel) == 0 && (tools.empty() || tools.back() != path->getTool())) {
        tools.push_back(path->getTool());
      }
    }
    EXPECT_EQ(tools, i % 2 == 0 ? (std::vector<int32_t>{1, 0}) : (std::vector<int32_t>{0, 1})) << "layer " << i;
  }
  printer_test::CapturedStreams quiet(true);
  p->printTimings(state);
}

} // namespace
