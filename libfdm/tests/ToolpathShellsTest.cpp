// The layer's toolpath tree: groups, islands, perimeters and shells, split
// pieces, inner region nodes, bridges and ironing nodes. Grid 0.001 mm, nozzle
// 0.4 mm (W = 400 units).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ToolpathTreeTestSupport.h"

namespace {

using namespace toolpath_tree_test;

class ToolpathShellsTest : public ::testing::Test, public Fixture
{
protected:
  ToolpathShellsTest() : Fixture("toolpath_shells") {}

  // The only island of the only group of 'root'.
  static ToolpathNode::Ptr onlyIsland(const ToolpathNode::Ptr &root)
  {
    EXPECT_EQ(root->children.size(), 1u);
    if (root->children.empty() || root->children[0]->children.empty()) {
      return ToolpathNode::Ptr(new ToolpathNode);
    }
    return root->children[0]->children[0];
  }
};

ClipperLib::Path reversed(ClipperLib::Path path)
{
  std::reverse(path.begin(), path.end());
  return path;
}

// What an island lays: its rings' paths and those of its gap nodes, each
// path's outline, flows, type and flow multiplier.
struct Laid
{
  std::vector<std::vector<v2i>> outlines;
  std::vector<std::vector<float>> flows;
  std::vector<int32_t> types;
  std::vector<float> multipliers;
  bool operator==(const Laid &o) const
  {
    return outlines == o.outlines && flows == o.flows && types == o.types && multipliers == o.multipliers;
  }
  // Of 'island'; the gap nodes' paths go to 'gapPaths' too.
  static Laid of(const ToolpathNode::Ptr &island, std::vector<Path::Ptr> &gapPaths)
  {
    std::vector<Path::Ptr> paths = island->paths;
    gapPaths.clear();
    for (const ToolpathNode::Ptr &node : childrenOfType(island, PathType::e_Infill)) {
      paths.insert(paths.end(), node->paths.begin(), node->paths.end());
      gapPaths.insert(gapPaths.end(), node->paths.begin(), node->paths.end());
    }
    Laid laid;
    for (const Path::Ptr &path : paths) {
      laid.outlines.push_back(path->outline());
      laid.flows.push_back(path->flow());
      laid.types.push_back(path->getType());
      laid.multipliers.push_back(path->m_FlowMultiplier);
    }
    return laid;
  }
};

TEST_F(ToolpathShellsTest, PerimeterAndTwoShellsOfASquare)
{
  const ClipperLib::Paths square = {rect(0, 0, 20, 20)};
  const ToolpathNode::Ptr root = tree(0, {{0, square}}, 2.0f, {{0, {}}});
  EXPECT_EQ(root->type, 0u);
  EXPECT_EQ(root->brush, -1);
  ASSERT_EQ(root->children.size(), 1u);
  const ToolpathNode::Ptr group = root->children[0];
  EXPECT_EQ(group->type, 0u);
  EXPECT_EQ(group->index, -1);
  EXPECT_EQ(group->extruder, 0);
  const ToolpathNode::Ptr island = onlyIsland(root);
  EXPECT_EQ(island->type, uint32_t(PathType::e_Perimeter));
  EXPECT_EQ(island->index, 0);
  ASSERT_EQ(island->paths.size(), 3u);
  const int32_t types[3] = {PathType::e_Perimeter | PathType::e_Visible, PathType::e_Shell, PathType::e_Shell};
  const int inset[3] = {200, 600, 1000};
  for (int i = 0; i < 3; ++i) {
    const Path::Ptr &path = island->paths[size_t(i)];
    EXPECT_EQ(path->getType(), types[i]) << i;
    EXPECT_TRUE(path->isCyclic());
    EXPECT_EQ(path->getTool(), 0);
    EXPECT_EQ(pathBox(path), v4i(inset[i], inset[i], 20000 - inset[i], 20000 - inset[i])) << i;
  }
  // The inner region, 3 W inside the contour, goes to an (unfilled) infill node.
  const auto infill = childrenOfType(island, PathType::e_Infill);
  ASSERT_EQ(infill.size(), 1u);
  EXPECT_EQ(infill[0]->index, 3);
  EXPECT_EQ(PathTools::boundingBox(infill[0]->surface), v4i(1200, 1200, 18800, 18800));
  EXPECT_TRUE(childrenOfType(island, PathType::e_Cover | PathType::e_Infill).empty());

  // Without perimeter and shells nothing is printed and the contour is the inner region.
  m_Metrics->brushes[0].print_perimeter = false;
  const ToolpathNode::Ptr bare = onlyIsland(tree(0, {{0, square}}, 0.0f, {{0, {}}}));
  EXPECT_TRUE(bare->paths.empty());
  const auto inner = childrenOfType(bare, PathType::e_Infill);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(PathTools::boundingBox(inner[0]->surface), v4i(0, 0, 20000, 20000));
  EXPECT_NEAR(toolpath_test::areaMM2(inner[0]->surface), 400.0, 0.01);

  // Without perimeter the first shell lies half a width inside the contour.
  const ToolpathNode::Ptr shellOnly = onlyIsland(tree(0, {{0, square}}, 1.0f, {{0, {}}}));
  ASSERT_EQ(shellOnly->paths.size(), 1u);
  EXPECT_EQ(shellOnly->paths[0]->getType(), PathType::e_Shell);
  EXPECT_EQ(pathBox(shellOnly->paths[0]), v4i(200, 200, 19800, 19800));
}

TEST_F(ToolpathShellsTest, FlowAndSpeedOfRings)
{
  m_Metrics->brushes[0].flow_multiplier = 0.9f;
  m_Metrics->brushes[0].shell_flow_multiplier = 0.5f;
  m_Metrics->brushes[0].speed_multiplier = 0.7f;
  const ToolpathNode::Ptr island = onlyIsland(tree(0, {{0, {rect(0, 0, 20, 20)}}}, 1.0f));
  ASSERT_EQ(island->paths.size(), 2u);
  EXPECT_FLOAT_EQ(island->paths[0]->m_FlowMultiplier, 0.9f);
  EXPECT_FLOAT_EQ(island->paths[1]->m_FlowMultiplier, 0.45f);
  EXPECT_FLOAT_EQ(island->paths[1]->m_SpeedMultiplier, 0.7f);
  // No covers entry: the island ends after its rings.
  EXPECT_TRUE(island->children.empty());
}

TEST_F(ToolpathShellsTest, HolesAndIslandsInHoles)
{
  const ClipperLib::Paths contours = {rect(0, 0, 20, 20), reversed(rect(5, 5, 15, 15)), rect(8, 8, 12, 12)};
  const ToolpathNode::Ptr root = tree(0, {{0, contours}}, 0.0f);
  ASSERT_EQ(root->children.size(), 1u);
  const auto &islands = root->children[0]->children;
  ASSERT_EQ(islands.size(), 2u);
  EXPECT_EQ(islands[0]->visible, std::vector<bool>({true, false}));
  ASSERT_EQ(islands[0]->paths.size(), 2u);
  EXPECT_EQ(islands[0]->paths[0]->getType(), PathType::e_Perimeter | PathType::e_Visible);
  EXPECT_EQ(islands[0]->paths[1]->getType(), PathType::e_Perimeter);
  EXPECT_EQ(islands[0]->paths[0]->m_RegionId, 0);
  EXPECT_EQ(islands[0]->paths[1]->m_RegionId, 1);
  EXPECT_EQ(islands[1]->visible, std::vector<bool>({true}));
  ASSERT_EQ(islands[1]->paths.size(), 1u);
  EXPECT_EQ(islands[1]->paths[0]->getType(), PathType::e_Perimeter | PathType::e_Visible);
  EXPECT_EQ(islands[1]->paths[0]->m_RegionId, 2);
  for (const ClipperLib::IntPoint &p : islands[1]->surface[0]) {
    EXPECT_EQ(p.Z, 2);
  }
}

TEST_F(ToolpathShellsTest, SupportBrushesHaveGroupsOfTheirOwn)
{
  m_Metrics->brushes[1].is_support = true;
  m_Metrics->brushes[2].is_support = true;
  const ClipperLib::Paths a = {rect(0, 0, 10, 10)};
  const ClipperLib::Paths b = {rect(20, 0, 30, 10)};
  const ToolpathNode::Ptr root = tree(0, {{0, a}, {1, b}, {2, a}}, 1.0f);
  // The plain group of extruder 0, then one group per support brush.
  ASSERT_EQ(root->children.size(), 3u);
  EXPECT_EQ(root->children[0]->type, 0u);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(root->children[size_t(i)]->type, uint32_t(PathType::e_Support));
    EXPECT_EQ(root->children[size_t(i)]->index, 1);
    EXPECT_EQ(root->children[size_t(i)]->extruder, 0);
    EXPECT_EQ(root->children[size_t(i)]->brush, i);
  }
  // Both support brushes print into the first support group (key 0 + 64).
  EXPECT_EQ(root->children[1]->children.size(), 2u);
  EXPECT_TRUE(root->children[2]->children.empty());
  for (const ToolpathNode::Ptr &island : root->children[1]->children) {
    ASSERT_EQ(island->paths.size(), 2u);
    for (const Path::Ptr &path : island->paths) {
      EXPECT_EQ(path->getType(), PathType::e_Support);
    }
  }
  EXPECT_EQ(ToolpathProcessor::extruderGroupKey(3, true, true), 67);
  EXPECT_EQ(ToolpathProcessor::extruderGroupKey(3, false, true), 131);
  EXPECT_EQ(ToolpathProcessor::extruderGroupKey(3, false, false), 3);
}

TEST_F(ToolpathShellsTest, InfillOfAnotherExtruderHangsUnderACarrier)
{
  m_Metrics->brushes[0].infill_extruder = 1;
  const ToolpathNode::Ptr root = tree(0, {{0, {rect(0, 0, 20, 20)}}}, 1.0f, {{0, {}}});
  ASSERT_EQ(root->children.size(), 2u);
  const ToolpathNode::Ptr &own = root->children[0];
  const ToolpathNode::Ptr &other = root->children[1];
  EXPECT_EQ(own->extruder, 0);
  EXPECT_EQ(other->extruder, 1);
  ASSERT_EQ(own->children.size(), 1u);
  EXPECT_TRUE(childrenOfType(own->children[0], PathType::e_Infill).empty());
  ASSERT_EQ(other->children.size(), 1u);
  const ToolpathNode::Ptr carrier = other->children[0];
  EXPECT_EQ(carrier->type, uint32_t(PathType::e_Infill));
  EXPECT_EQ(carrier->extruder, 1);
  EXPECT_EQ(carrier->index, 1);
  ASSERT_EQ(carrier->children.size(), 1u);
  EXPECT_EQ(carrier->children[0]->type, uint32_t(PathType::e_Infill));
  EXPECT_EQ(carrier->children[0]->extruder, 1);
  EXPECT_EQ(carrier->children[0]->index, 2);
}

TEST_F(ToolpathShellsTest, MissingGroupsAreMadeOnDemand)
{
  // A support brush whose infill extruder has no group yet.
  m_Metrics->brushes[1].is_support = true;
  m_Metrics->brushes[1].infill_extruder = 2;
  const ToolpathNode::Ptr root = tree(0, {{1, {rect(0, 0, 20, 20)}}}, 1.0f, {{1, {}}});
  ASSERT_EQ(root->children.size(), 2u);
  const ToolpathNode::Ptr &made = root->children[1];
  EXPECT_EQ(made->type, uint32_t(PathType::e_Support));
  EXPECT_EQ(made->index, 1);
  EXPECT_EQ(made->extruder, 2);
  ASSERT_EQ(made->children.size(), 1u);
  EXPECT_EQ(made->children[0]->extruder, 2);

  // Ironing of a printed-first brush gets a plain group of its extruder; a
  // support brush is not ironed.
  m_Metrics->brushes[0].printed_first = true;
  m_Metrics->brushes[0].enable_ironing = true;
  m_Metrics->brushes[1].enable_ironing = true;
  const ClipperLib::Paths square = {rect(0, 0, 10, 10)};
  const ToolpathNode::Ptr ironed = tree(0, {{0, square}, {1, square}}, 1.0f, {}, {{0, square}, {1, square}});
  const auto ironing = findNodes(ironed, [](const ToolpathNode &n) {
    return n.type == uint32_t(PathType::e_Ironing | PathType::e_NoRetract);
  });
  ASSERT_EQ(ironing.size(), 1u);
  EXPECT_EQ(ironing[0]->brush, 0);
  EXPECT_TRUE(ironing[0]->keepOrder);
  const ToolpathNode::Ptr &plain = ironed->children.back();
  EXPECT_EQ(plain->type, 0u);
  EXPECT_EQ(plain->index, -1);
  EXPECT_EQ(plain->extruder, 0);
  ASSERT_EQ(plain->children.size(), 1u);
  EXPECT_EQ(plain->children[0].raw(), ironing[0].raw());
}

TEST_F(ToolpathShellsTest, ARegionSplittingIntoTwoLobes)
{
  // Two 10 mm squares joined by a 2 mm neck: it holds at the first shell
  // (2 W shrink on each side) and parts at the second (3 W).
  const ClipperLib::Path dumbbell = {{0, 0},         {10000, 0},     {10000, 4000}, {14000, 4000},
                                     {14000, 0},     {24000, 0},     {24000, 10000}, {14000, 10000},
                                     {14000, 6000},  {10000, 6000},  {10000, 10000}, {0, 10000}};
  m_Metrics->brushes[0].fill_tiny_gaps = false;
  const ToolpathNode::Ptr island = onlyIsland(tree(0, {{0, {dumbbell}}}, 4.0f, {{0, {}}}));
  ASSERT_EQ(island->paths.size(), 2u);
  EXPECT_EQ(island->paths[0]->getType(), PathType::e_Perimeter | PathType::e_Visible);
  EXPECT_EQ(island->paths[1]->getType(), PathType::e_Shell);
  const auto pieces = childrenOfType(island, PathType::e_Shell);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(island->children.size(), 2u);
  std::vector<int64_t> ids;
  for (const ToolpathNode::Ptr &piece : pieces) {
    EXPECT_EQ(piece->index, 2);
    ASSERT_EQ(piece->surface.size(), 1u);
    ids.push_back(piece->surface[0][0].Z);
    // Levels 2 to 4 on each lobe, then its inner region.
    EXPECT_EQ(piece->paths.size(), 3u);
    for (const Path::Ptr &path : piece->paths) {
      EXPECT_EQ(path->getType(), PathType::e_Shell);
    }
    EXPECT_EQ(childrenOfType(piece, PathType::e_Infill).size(), 1u);
  }
  EXPECT_EQ(ids, std::vector<int64_t>({1, 2}));
}

TEST_F(ToolpathShellsTest, ARegionTooThinForTheNextRingBecomesAGapNode)
{
  // 1.9 mm wide: after the perimeter and one shell 0.3 mm are left.
  m_Metrics->brushes[0].fill_tiny_gaps = false;
  m_Metrics->enable_fit_single_path = false;
  const ClipperLib::Paths strip = {rect(0, 0, 20, 1.9)};
  const ToolpathNode::Ptr island = onlyIsland(tree(3, {{0, strip}}, 2.0f, {{0, strip}}));
  ASSERT_EQ(island->paths.size(), 2u);
  ASSERT_EQ(island->children.size(), 1u);
  const ToolpathNode::Ptr gap = island->children[0];
  EXPECT_EQ(gap->type, uint32_t(PathType::e_Infill));
  EXPECT_EQ(gap->index, 3);
  EXPECT_NEAR(toolpath_test::areaMM2(gap->surface), 0.3 * 18.4, 0.05);
  ASSERT_FALSE(gap->paths.empty());
  for (const Path::Ptr &path : gap->paths) {
    EXPECT_EQ(path->getType(), PathType::e_GapFill);
    EXPECT_FALSE(path->isCyclic());
  }
}

TEST_F(ToolpathShellsTest, AnInteriorNarrowerThanTwoLinesIsLaidAsTheRingsGap)
{
  // A frame of 3.0 mm walls: inside the perimeter and two shells of each
  // side a ring 0.6 mm wide is left, too narrow for infill lines: it is laid
  // as the rings' gap, but for the pieces at the frame's corners, where the
  // rings round the hole's corner leave more than two lines (they stay
  // infill). With 3.4 mm walls (1.0 mm left) all of it stays infill.
  m_Metrics->brushes[0].fill_tiny_gaps = false;
  m_Metrics->enable_fit_single_path = false;
  for (const auto &[wall, width] : {std::pair{3.0, 0.6}, std::pair{3.4, 1.0}}) {
    const ClipperLib::Paths frame = {rect(0, 0, 20, 20), reversed(rect(wall, wall, 20 - wall, 20 - wall))};
    const ToolpathNode::Ptr island = onlyIsland(tree(3, {{0, frame}}, 2.0f, {{0, {}}}));
    ASSERT_EQ(island->paths.size(), 6u) << wall;
    double laid = 0.0, left = 0.0;
    for (const ToolpathNode::Ptr &node : childrenOfType(island, PathType::e_Infill)) {
      EXPECT_EQ(node->index, 3);
      (node->paths.empty() ? left : laid) += toolpath_test::areaMM2(node->surface);
      for (const Path::Ptr &path : node->paths) {
        EXPECT_EQ(path->getType(), PathType::e_GapFill);
        EXPECT_EQ(path->getTool(), 0);
      }
    }
    // The ring between the shells' inner edges, 1.2 mm in from the frame's
    // sides (a little more round the hole's rounded corners).
    const double outer = 20.0 - 2.4, hole = 20.0 - 2.4 - 2.0 * width;
    EXPECT_NEAR(laid + left, outer * outer - hole * hole, 2.0) << wall;
    if (wall < 3.2) {
      EXPECT_GT(laid, 0.8 * (laid + left));
      EXPECT_GT(left, 0.0);
    } else {
      EXPECT_EQ(laid, 0.0);
    }
  }
}

TEST_F(ToolpathShellsTest, ANarrowInteriorMetAgainIsLaidAsIfLaidAnew)
{
  // A frame of 3.0 mm walls, the same on every layer as a prism's: what a
  // layer lays in its narrow interior, and how it widens its loops, is the
  // same whether the layer lays it anew or takes it from a layer of the same
  // turn before; and each layer's paths are its own.
  m_Metrics->brushes[0].fill_tiny_gaps = false;
  const ClipperLib::Paths frame = {rect(0, 0, 20, 20), reversed(rect(3, 3, 17, 17))};
  std::vector<Path::Ptr> firstGap;
  auto lay = [&](int layer) { return Laid::of(onlyIsland(tree(layer, {{0, frame}}, 2.0f, {{0, {}}})), firstGap); };
  for (const bool fit : {false, true}) {
    m_Metrics->enable_fit_single_path = fit;
    std::vector<Laid> anew;
    for (const int layer : {4, 5}) {
      m_Processor->m_DiscOffsets->clear();
      anew.push_back(lay(layer));
      ASSERT_GT(firstGap.size(), 0u) << fit;
    }
    if (!fit) {
      EXPECT_FALSE(anew[0] == anew[1]); // the lines turn from layer to layer
    }
    for (int round = 0; round < 2; ++round) {
      for (const int layer : {6, 7}) {
        const size_t hits = m_Processor->m_DiscOffsets->hits();
        EXPECT_TRUE(lay(layer) == anew[size_t(layer % 2)]) << fit << " " << layer;
        EXPECT_GT(m_Processor->m_DiscOffsets->hits(), hits);
        // Changing one layer's paths changes no other's.
        for (const Path::Ptr &path : firstGap) {
          path->outline().push_back(v2i(0, 0));
          path->m_FlowMultiplier *= 2.0f;
        }
      }
    }
  }
}

TEST_F(ToolpathShellsTest, TheRestInsideTheLastRingMetAgainIsLaidAsIfLaidAnew)
{
  // Regions too thin for another ring, the same on every layer as a prism's:
  // what a layer lays in the rest inside its last ring (a strip's, a lone
  // column's middle, which its ring lays instead), and how it widens its
  // rings, is the same whether the layer lays it anew or takes it from a
  // layer of the same turn before; each layer's paths are its own; and a
  // nozzle of another width lays the same region anew.
  struct Case
  {
    const char *name;
    ClipperLib::Paths region;
    bool tinyGaps;
  };
  const Case cases[] = {{"strip", {rect(0, 0, 20, 1.9)}, true},
                        {"strip without tiny gaps", {rect(0, 0, 20, 1.9)}, false},
                        {"column", {rect(0, 0, 2.1, 2.1)}, true},
                        {"triangle column", {{ClipperLib::IntPoint(0, 0), ClipperLib::IntPoint(3600, 0),
                                              ClipperLib::IntPoint(1800, 3100)}}, true}};
  std::vector<Path::Ptr> gapPaths;
  for (const bool fit : {false, true}) {
    m_Metrics->enable_fit_single_path = fit;
    for (const Case &c : cases) {
      const std::string name = std::string(c.name) + (fit ? ", single paths" : "");
      m_Metrics->brushes[0].fill_tiny_gaps = c.tinyGaps;
      auto lay = [&](int layer) { return Laid::of(onlyIsland(tree(layer, {{0, c.region}}, 2.0f)), gapPaths); };
      std::vector<Laid> anew;
      for (const int layer : {4, 5}) {
        m_Processor->m_DiscOffsets->clear();
        anew.push_back(lay(layer));
        ASSERT_GT(gapPaths.size(), 0u) << name;
      }
      for (int round = 0; round < 2; ++round) {
        for (const int layer : {6, 7}) {
          const size_t hits = m_Processor->m_DiscOffsets->hits();
          EXPECT_TRUE(lay(layer) == anew[size_t(layer % 2)]) << name << " " << layer;
          EXPECT_GT(m_Processor->m_DiscOffsets->hits(), hits) << name;
          for (const Path::Ptr &path : gapPaths) {
            path->outline().push_back(v2i(0, 0));
            path->m_FlowMultiplier *= 2.0f;
          }
        }
      }
      // The width is part of what is kept: a wider nozzle, after the
      // narrower one's layers were kept, lays what it lays anew.
      m_Metrics->nozzle_diameter_mm[0] = 0.45f;
      const Laid wider = lay(4);
      m_Processor->m_DiscOffsets->clear();
      EXPECT_TRUE(wider == lay(4)) << name;
      EXPECT_FALSE(wider == anew[0]) << name;
      m_Metrics->nozzle_diameter_mm[0] = 0.4f;
    }
  }
}

TEST_F(ToolpathShellsTest, AStripBesideARingRoundAThickerSpotWidensTheLoopsBesideIt)
{
  // A 20 mm square box of 0.9 mm walls with a 3 x 3 mm post in one inner
  // corner: the perimeter's loops leave a strip of 0.1 mm (a quarter of a
  // line) along the walls, while the post takes both shells. The strip is
  // too narrow for a line of its own: where tiny gaps are filled, the loops
  // beside it are widened over it by its area.
  const ClipperLib::Path hole = reversed({{3900, 900}, {19100, 900}, {19100, 19100}, {900, 19100}, {900, 3900},
                                          {3900, 3900}});
  m_Metrics->brushes[0].fill_tiny_gaps = true;
  {
    const ToolpathNode::Ptr root = tree(3, {{0, {rect(0, 0, 20, 20), hole}}}, 2.0f, {{0, {}}});
    double extra = 0.0; // mm^2: the widened length times the extra width
    size_t widened = 0;
    for (const ToolpathNode::Ptr &n : findNodes(root, [](const ToolpathNode &) { return true; })) {
      for (const Path::Ptr &path : n->paths) {
        if (path->flow().empty()) {
          continue;
        }
        ++widened;
        EXPECT_TRUE(path->isCyclic());
        EXPECT_EQ(path->flow().size(), path->outline().size());
        const std::vector<v2i> &v = path->outline();
        for (size_t k = 1; k < v.size(); ++k) {
          const double length = std::hypot(double(v[k].x() - v[k - 1].x()), double(v[k].y() - v[k - 1].y()));
          EXPECT_GE(path->flow()[k], 1.0f);
          // Half the strip more, wider where it meets the post's ring.
          EXPECT_LE(path->flow()[k], 1.5f);
          extra += length * (double(path->flow()[k]) - 1.0) * W * 1e-6;
        }
      }
    }
    // Both loops of the perimeter, and the post's first ring where the strip
    // meets it; about 70 mm of strip outside the post's corner, 0.1 mm wide.
    EXPECT_EQ(widened, 3u);
    EXPECT_NEAR(extra, 0.1 * 70.0, 0.1 * 0.1 * 70.0);
  }
}

TEST_F(ToolpathShellsTest, WhereAThinWallsMiddleLineEndsAgainstAThickerWallsRingTheLeftoverGoesToTheLoops)
{
  // A 20 mm square box whose walls along y are 1.0 mm wide and along x
  // 1.8 mm: the thin walls' middles (0.2 mm) are laid as gap lines that
  // end short of the thick walls' shell rings, which turn round beside
  // them. What neither leaves there (0.07 mm2 at each of the four inner
  // corners) goes to the loops beside it, widened near those corners only.
  m_Metrics->brushes[0].fill_tiny_gaps = true;
  const ClipperLib::Paths box = {rect(0, 0, 20, 20), reversed(rect(1.0, 1.8, 19.0, 18.2))};
  const ToolpathNode::Ptr root = tree(3, {{0, box}}, 2.0f, {{0, {}}});
  double extra = 0.0; // mm^2: the widened length times the extra width
  size_t gapLines = 0;
  for (const ToolpathNode::Ptr &n : findNodes(root, [](const ToolpathNode &) { return true; })) {
    for (const Path::Ptr &path : n->paths) {
      gapLines += path->getType() == PathType::e_GapFill ? 1 : 0;
      if (path->flow().empty()) {
        continue;
      }
      EXPECT_TRUE(path->isCyclic());
      const std::vector<v2i> &v = path->outline();
      for (size_t k = 1; k < v.size(); ++k) {
        if (path->flow()[k] <= 1.0f) {
          continue;
        }
        EXPECT_LE(path->flow()[k], 1.5f);
        // Within a millimetre of an inner corner of the walls, none at the
        // box's own corners.
        const double x = std::min(v[k].x(), 20000 - v[k].x()) * 1e-3;
        const double y = std::min(v[k].y(), 20000 - v[k].y()) * 1e-3;
        EXPECT_LT(std::abs(x - 1.0), 1.0) << x << " " << y;
        EXPECT_LT(std::abs(y - 1.8), 1.0) << x << " " << y;
        const double length = std::hypot(double(v[k].x() - v[k - 1].x()), double(v[k].y() - v[k - 1].y()));
        extra += length * (double(path->flow()[k]) - 1.0) * W * 1e-6;
      }
    }
  }
  EXPECT_GE(gapLines, 2u);
  EXPECT_GT(extra, 4 * 0.02);
  // No more than the four corners left open before (0.067 mm2 each).
  EXPECT_LT(extra, 4 * 0.067);
}

// What the closed loops of a tree lay widened over their width (mm^2: the
// widened length times the extra width), each widened point within 'radius'
// of (x, y) (grid units) and by half a width at most.
double widenedWithin(const ToolpathNode::Ptr &root, double x, double y, double radius)
{
  double extra = 0.0;
  for (const ToolpathNode::Ptr &n : findNodes(root, [](const ToolpathNode &) { return true; })) {
    for (const Path::Ptr &path : n->paths) {
      if (path->flow().empty() || !path->isCyclic()) {
        continue;
      }
      const std::vector<v2i> &v = path->outline();
      for (size_t k = 1; k < v.size(); ++k) {
        if (path->flow()[k] <= 1.0f) {
          continue;
        }
        EXPECT_LE(path->flow()[k], 1.5f);
        EXPECT_LT(std::hypot(v[k].x() - x, v[k].y() - y), radius) << v[k].x() << " " << v[k].y();
        const double length = std::hypot(double(v[k].x() - v[k - 1].x()), double(v[k].y() - v[k - 1].y()));
        extra += length * (double(path->flow()[k]) - 1.0) * W * 1e-6;
      }
    }
  }
  return extra;
}

TEST_F(ToolpathShellsTest, WhereAThickerArmsRingTurnsRoundBesideAThinnerArmTheLeftoverGoesToTheLoops)
{
  // An L of a 0.8 mm arm along x and a 1.6 mm one along y, 20 mm long: the
  // thin arm is its two perimeter loops, the thick one's shell ring turns
  // round beside the thin arm's end and leaves 0.07 mm2 there, more than the
  // pocket a ring's round corner leaves in a sharp one (0.034 mm2, which
  // stays: a plain square's loops are not widened).
  m_Metrics->brushes[0].fill_tiny_gaps = true;
  const ClipperLib::Path L = {{0, 0}, {20000, 0}, {20000, 800}, {1600, 800}, {1600, 20000}, {0, 20000}};
  for (const bool square : {false, true}) {
    const ClipperLib::Paths shape = {square ? rect(0, 0, 20, 20) : L};
    const ToolpathNode::Ptr root = tree(3, {{0, shape}}, 2.0f, {{0, {}}});
    // Near the inner corner of the L only.
    const double extra = widenedWithin(root, 1600.0, 800.0, 1500.0);
    if (square) {
      EXPECT_EQ(extra, 0.0);
    } else {
      EXPECT_GT(extra, 0.02);
      EXPECT_LT(extra, 0.07);
    }
  }
}

TEST_F(ToolpathShellsTest, WhereABarsLastRingDipsIntoAThinnerStemWhatItRingsGoesToThatRing)
{
  // A T of a 1.6 mm bar along x and a 1.2 mm stem below its middle: the
  // bar's second ring dips into the stem round a piece at the junction (a
  // triangle about 1.1 mm wide and 0.28 mm deep, 0.11 mm2), too short for a
  // middle line of its own and too narrow for another ring. The ring lays
  // it: widened there by its area, nowhere far from the junction.
  m_Metrics->brushes[0].fill_tiny_gaps = true;
  const ClipperLib::Path T = {{0, 10000},     {9400, 10000},  {9400, 0},     {10600, 0},
                              {10600, 10000}, {20000, 10000}, {20000, 11600}, {0, 11600}};
  const ToolpathNode::Ptr root = tree(3, {{0, {T}}}, 2.0f, {{0, {}}});
  const double extra = widenedWithin(root, 10000.0, 10800.0, 1200.0);
  // None before. The chords across the piece reach past its depth where
  // they cross the notch of the dip (0.17 mm2 laid by them): the ring lays
  // the piece's area, no more.
  EXPECT_GT(extra, 0.08);
  EXPECT_LT(extra, 0.12);
}

TEST_F(ToolpathShellsTest, ALeftoverKeptForTheNextLayersOfAPrismIsLaidAsOnTheFirst)
{
  // A panel of 3 x 3 diamond openings 5 mm across, 1.5 mm bars between
  // them and a 4 mm frame, layer after layer: the chords across what the
  // rings leave where the bars meet and the loops widened over them are kept
  // with that region, so the later layers take them from the first; they lay
  // the same loops, flows and all, as a processor that never saw the panel.
  m_Metrics->brushes[0].fill_tiny_gaps = true;
  const double pitch = 5.0 + 1.5 * std::sqrt(2.0);
  ClipperLib::Paths panel = {rect(0, 0, 8.0 + 3 * pitch, 8.0 + 3 * pitch)};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int64_t x = std::llround(1000.0 * (4.0 + pitch * (i + 0.5)));
      const int64_t y = std::llround(1000.0 * (4.0 + pitch * (j + 0.5)));
      panel.push_back(reversed({{x, y - 2500}, {x + 2500, y}, {x, y + 2500}, {x - 2500, y}}));
    }
  }
  auto loops = [&](const ToolpathNode::Ptr &root) {
    std::vector<std::pair<std::vector<v2i>, std::vector<float>>> out;
    for (const ToolpathNode::Ptr &n : findNodes(root, [](const ToolpathNode &) { return true; })) {
      for (const Path::Ptr &path : n->paths) {
        if (path->isCyclic()) {
          out.emplace_back(path->outline(), path->flow());
        }
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto first = loops(tree(3, {{0, panel}}, 2.0f, {{0, {}}}));
  const size_t widened = size_t(std::count_if(first.begin(), first.end(), [](const auto &loop) {
    return std::any_of(loop.second.begin(), loop.second.end(), [](float f) { return f > 1.0f; });
  }));
  EXPECT_GE(widened, 1u);
  const size_t hits = m_Processor->m_DiscOffsets->hits();
  // (Every other layer: the lines turn by 90 degrees from one to the next.)
  for (const int layer : {5, 7, 9}) {
    EXPECT_EQ(loops(tree(layer, {{0, panel}}, 2.0f, {{0, {}}})), first) << layer;
  }
  EXPECT_GT(m_Processor->m_DiscOffsets->hits(), hits);
  m_Processor->m_DiscOffsets->clear();
  EXPECT_EQ(loops(tree(11, {{0, panel}}, 2.0f, {{0, {}}})), first);
}

TEST_F(ToolpathShellsTest, LongSegmentsAmongManyStripsAreWidenedOnlyBesideTheNearOnes)
{
  // A diamond loop with 20 mm sides (W = 400) and, inside its box but far
  // from its sides, 300 short chords (a lattice's junctions elsewhere on the
  // layer); one strip 100 wide runs beside the middle of its lower right
  // side. The loop is widened over that strip alone, as it is with that strip
  // alone: the strips far from a segment neither widen it nor move it.
  const double half = 10000.0 * std::sqrt(2.0);
  auto diamond = [&]() {
    const int32_t h = int32_t(std::lround(half));
    return std::vector<Path::Ptr>{Path::Ptr(new Path({v2i(0, -h), v2i(h, 0), v2i(0, h), v2i(-h, 0), v2i(0, -h)},
                                                     PathType::e_Shell, 0, 0, true, 1.0f, 1.0f))};
  };
  // Beside the side from (0, -h) to (h, 0), inside: its inward normal is
  // (-1, 1) / sqrt 2; the strip's middle 200 + 50 from the loop's centre line.
  ToolpathProcessor::Strip near;
  for (int i = -10; i <= 10; ++i) {
    const v2d onSide(0.5 * half + 200.0 * i / std::sqrt(2.0), -0.5 * half + 200.0 * i / std::sqrt(2.0));
    const v2d inward(-1.0 / std::sqrt(2.0), 1.0 / std::sqrt(2.0));
    const v2d q = onSide + inward * 250.0;
    near.points.emplace_back(int32_t(std::lround(q.x())), int32_t(std::lround(q.y())));
    near.widths.push_back(100.0);
  }
  std::vector<ToolpathProcessor::Strip> many = {near};
  for (int i = 0; i < 300; ++i) {
    // Within 6 mm of the centre: more than 1.5 mm from every side.
    const int32_t x = int32_t(-6000 + (i * 397) % 12000), y = int32_t(-6000 + (i * 811) % 12000);
    ToolpathProcessor::Strip chord;
    chord.across = i % 2 == 0;
    chord.points = {v2i(x, y), v2i(x + 100, y), v2i(x + 200, y)};
    chord.widths = {120.0, 150.0, 120.0};
    many.push_back(chord);
  }
  std::vector<Path::Ptr> alone = diamond(), among = diamond();
  ToolpathProcessor::widenLoopsBeside(alone, {near}, 400.0);
  ToolpathProcessor::widenLoopsBeside(among, many, 400.0);
  ASSERT_FALSE(alone[0]->flow().empty());
  EXPECT_EQ(among[0]->outline(), alone[0]->outline());
  EXPECT_EQ(among[0]->flow(), alone[0]->flow());
  // Widened beside the strip only: on the lower right side, within its 4 mm.
  const std::vector<v2i> &v = alone[0]->outline();
  for (size_t k = 1; k < v.size(); ++k) {
    if (alone[0]->flow()[k] > 1.0f) {
      EXPECT_NEAR(alone[0]->flow()[k], 1.125f, 1e-4);
      EXPECT_LT(std::hypot(v[k].x() - 0.5 * half, v[k].y() + 0.5 * half), 2600.0) << v[k].x() << " " << v[k].y();
    }
  }
}

// A counter-clockwise polygon of 720 vertices on a circle (mm).
ClipperLib::Path circle(double radius)
{
  ClipperLib::Path path;
  for (int i = 0; i < 720; ++i) {
    const double a = 2.0 * M_PI * double(i) / 720.0;
    path.emplace_back(ClipperLib::cInt(std::lround(radius * std::cos(a) * 1000.0)),
                      ClipperLib::cInt(std::lround(radius * std::sin(a) * 1000.0)));
  }
  return path;
}

TEST_F(ToolpathShellsTest, WallsNarrowerThanTwoLinesArePrintedAlongTheirMiddle)
{
  for (const double t : {0.4, 0.401, 0.405, 0.45, 0.6, 0.7}) {
    SCOPED_TRACE(t);
    // A straight wall: one open path along its middle, as wide as the wall.
    const ToolpathNode::Ptr bar = onlyIsland(tree(3, {{0, {rect(0, 0, 20, t)}}}, 2.0f, {{0, {}}}));
    ASSERT_EQ(bar->paths.size(), 1u);
    const Path::Ptr &line = bar->paths[0];
    EXPECT_EQ(line->getType(), PathType::e_GapFill);
    EXPECT_FALSE(line->isCyclic());
    EXPECT_NEAR(line->m_FlowMultiplier, t / 0.4, 0.03);
    const v4i box = pathBox(line);
    EXPECT_NEAR(box[1], t * 500.0, 50.0);
    EXPECT_NEAR(box[3], t * 500.0, 50.0);
    EXPECT_GT(box[2] - box[0], 19000);
    EXPECT_TRUE(bar->children.empty());

    // A ring: one closed perimeter on its middle circle.
    const ClipperLib::Paths ring = {circle(15.0), reversed(circle(15.0 - t))};
    const ToolpathNode::Ptr loop = onlyIsland(tree(3, {{0, ring}}, 2.0f, {{0, {}}}));
    ASSERT_EQ(loop->paths.size(), 1u);
    const Path::Ptr &middle = loop->paths[0];
    EXPECT_EQ(middle->getType(), PathType::e_Perimeter | PathType::e_Visible);
    EXPECT_TRUE(middle->isCyclic());
    EXPECT_NEAR(middle->m_FlowMultiplier, t / 0.4, 0.03);
    for (const v2i &v : middle->outline()) {
      EXPECT_NEAR(std::hypot(double(v[0]), double(v[1])), (15.0 - t / 2.0) * 1000.0, 20.0);
    }
    EXPECT_TRUE(loop->children.empty());

    // A square tube: one closed perimeter too, its inner corners aside.
    const ClipperLib::Paths tube = {rect(0, 0, 20, 20), reversed(rect(t, t, 20 - t, 20 - t))};
    const ToolpathNode::Ptr square = onlyIsland(tree(3, {{0, tube}}, 2.0f, {{0, {}}}));
    ASSERT_EQ(square->paths.size(), 1u);
    EXPECT_EQ(square->paths[0]->getType(), PathType::e_Perimeter | PathType::e_Visible);
    EXPECT_NEAR(square->paths[0]->m_FlowMultiplier, t / 0.4, 0.05);
    // The loop lies on the wall's middle.
    const v4i frame = pathBox(square->paths[0]);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(double(frame[k]), k < 2 ? t * 500.0 : 20000.0 - t * 500.0, 2.0) << k;
    }
  }

  // Two lines wide: the two perimeter loops, as before.
  const ClipperLib::Paths wide = {circle(15.0), reversed(circle(14.2))};
  const ToolpathNode::Ptr loops = onlyIsland(tree(3, {{0, wide}}, 2.0f, {{0, {}}}));
  ASSERT_EQ(loops->paths.size(), 2u);
  for (const Path::Ptr &path : loops->paths) {
    EXPECT_TRUE(path->isPerimeter());
    EXPECT_EQ(path->m_FlowMultiplier, 1.0f);
  }

  // Without the single-path fill of gaps a thin wall still gets one path:
  // two loops 0.05 mm apart would print it twice over.
  m_Metrics->enable_fit_single_path = false;
  const ClipperLib::Paths thin = {circle(15.0), reversed(circle(14.55))};
  const ToolpathNode::Ptr single = onlyIsland(tree(3, {{0, thin}}, 2.0f, {{0, {}}}));
  ASSERT_EQ(single->paths.size(), 1u);
  EXPECT_NEAR(single->paths[0]->m_FlowMultiplier, 0.45 / 0.4, 0.03);
  EXPECT_TRUE(m_Processor->m_ThinWallsLeftOut.empty());
}

// A 20 mm block with a 15 mm fin along x at mid-height: the island's rings
// and, in a node of its own, one open path along the fin.
TEST_F(ToolpathShellsTest, AFinOfALargerIslandIsOnePathAlongItsMiddleJoiningThePerimeter)
{
  for (const double t : {0.4, 0.45, 0.6}) {
    SCOPED_TRACE(t);
    const ClipperLib::Path fin = {rect(0, 0, 20, 20)[0], rect(0, 0, 20, 20)[1], rect(20, 10 - t / 2, 35, 10 + t / 2)[0],
                                  rect(20, 10 - t / 2, 35, 10 + t / 2)[1], rect(20, 10 - t / 2, 35, 10 + t / 2)[2],
                                  rect(20, 10 - t / 2, 35, 10 + t / 2)[3], rect(0, 0, 20, 20)[2],
                                  rect(0, 0, 20, 20)[3]};
    const ToolpathNode::Ptr root = tree(3, {{0, {fin}}}, 2.0f, {{0, {}}});
    ASSERT_EQ(root->children.size(), 1u);
    const ToolpathNode::Ptr &group = root->children[0];
    ASSERT_EQ(group->children.size(), 2u);
    // The fin's node comes first: one open path, as wide as the fin.
    const ToolpathNode::Ptr &thin = group->children[0];
    ASSERT_EQ(thin->paths.size(), 1u);
    const Path::Ptr &line = thin->paths[0];
    EXPECT_EQ(line->getType(), PathType::e_GapFill);
    EXPECT_FALSE(line->isCyclic());
    EXPECT_NEAR(line->m_FlowMultiplier, t / 0.4, 0.03);
    ASSERT_EQ(line->flow().size(), line->outline().size());
    for (const float f : line->flow()) {
      EXPECT_NEAR(f, 1.0f, 0.05f);
    }
    const v4i box = pathBox(line);
    EXPECT_NEAR(box[1], 10000.0, 30.0);
    EXPECT_NEAR(box[3], 10000.0, 30.0);
    // From the block's perimeter (0.2 mm inside its side) to the fin's tip:
    // half the fin's width short of it, where the line's end covers it.
    EXPECT_NEAR(box[0], 19800.0, 60.0);
    EXPECT_NEAR(box[2], 35000.0 - t * 500.0, 20.0);
    // The block keeps its perimeter and two shells, unchanged by the fin.
    const ToolpathNode::Ptr &block = group->children[1];
    ASSERT_EQ(block->paths.size(), 3u);
    EXPECT_EQ(pathBox(block->paths[0]), v4i(200, 200, 19800, 19800));
  }
  // The same block without the fin is left exactly as it was.
  const ToolpathNode::Ptr plain = onlyIsland(tree(3, {{0, {rect(0, 0, 20, 20)}}}, 2.0f, {{0, {}}}));
  ASSERT_EQ(plain->paths.size(), 3u);
  EXPECT_EQ(pathBox(plain->paths[0]), v4i(200, 200, 19800, 19800));
}

// Walls narrower than 0.9 of a line (0.36 mm) are left out and recorded for
// the warning, with their width in mm and their layer.
TEST_F(ToolpathShellsTest, WallsNarrowerThanALineAreLeftOutAndRecorded)
{
  const ClipperLib::Paths ring = {circle(15.0), reversed(circle(14.7))};
  const ToolpathNode::Ptr root = tree(3, {{0, ring}}, 2.0f, {{0, {}}});
  size_t paths = 0;
  for (const ToolpathNode::Ptr &group : root->children) {
    for (const ToolpathNode::Ptr &island : group->children) {
      paths += island->paths.size();
    }
  }
  EXPECT_EQ(paths, 0u);
  tree(5, {{0, {rect(0, 0, 20, 0.25)}}}, 2.0f, {{0, {}}});
  tree(4, {{0, {rect(0, 0, 20, 20)}}}, 2.0f, {{0, {}}});
  const ToolpathProcessor::ThinWallsLeftOut &out = m_Processor->m_ThinWallsLeftOut;
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(out.narrowest, 0.25, 0.02);
  EXPECT_NEAR(out.widest, 0.3, 0.02);
  EXPECT_EQ(out.layers, (std::vector<int>{3, 5}));
  EXPECT_EQ(out.layerRanges(), "3, 5");
  EXPECT_EQ(out.warning(), "Walls narrower than 0.36 mm (0.9 of the 0.40 mm line) are not printed: the narrowest is "
                           "0.25 mm wide, on layers 3, 5. \"Thicken thin features\" (process_thin_features) prints "
                           "them.");
  EXPECT_EQ(out.refusal(), "Nothing to print: the part's walls are 0.30 mm wide or less, narrower than 0.36 mm (0.9 of "
                           "the 0.40 mm line). \"Thicken thin features\" (process_thin_features) prints them.");
}

TEST_F(ToolpathShellsTest, CoversTakeTheirPartOfTheInnerRegion)
{
  m_Metrics->enable_fit_single_path = false;
  const ClipperLib::Paths square = {rect(0, 0, 20, 20)};
  const ClipperLib::Paths half = {rect(0, 0, 10, 20)};
  const ToolpathNode::Ptr island = onlyIsland(tree(4, {{0, square}}, 1.0f, {{0, half}}));
  const auto covers = childrenOfType(island, PathType::e_Cover | PathType::e_Infill);
  ASSERT_EQ(covers.size(), 1u);
  EXPECT_EQ(covers[0]->index, 2);
  EXPECT_EQ(PathTools::boundingBox(covers[0]->surface), v4i(800, 800, 10000, 19200));
  EXPECT_FALSE(covers[0]->paths.empty());
  const auto infill = childrenOfType(island, PathType::e_Infill);
  ASSERT_EQ(infill.size(), 1u);
  EXPECT_EQ(PathTools::boundingBox(infill[0]->surface), v4i(10000, 800, 19200, 19200));
}

TEST_F(ToolpathShellsTest, CoversAwayFromAnIslandTakeNothingOfIt)
{
  // Two islands, covers over the whole of the second: the first's inner
  // region is all infill, the second's all cover.
  m_Metrics->enable_fit_single_path = false;
  const ClipperLib::Paths squares = {rect(0, 0, 20, 20), rect(30, 0, 50, 20)};
  const ToolpathNode::Ptr root = tree(4, {{0, squares}}, 1.0f, {{0, {rect(30, 0, 50, 20)}}});
  ASSERT_EQ(root->children.size(), 1u);
  ASSERT_EQ(root->children[0]->children.size(), 2u);
  for (const ToolpathNode::Ptr &island : root->children[0]->children) {
    const bool covered = PathTools::boundingBox(island->surface)[0] > 25000;
    const auto covers = childrenOfType(island, PathType::e_Cover | PathType::e_Infill);
    const auto infill = childrenOfType(island, PathType::e_Infill);
    ASSERT_EQ(covers.size(), covered ? 1u : 0u);
    ASSERT_EQ(infill.size(), covered ? 0u : 1u);
    const v4i box = PathTools::boundingBox((covered ? covers : infill)[0]->surface);
    EXPECT_EQ(box, covered ? v4i(30800, 800, 49200, 19200) : v4i(800, 800, 19200, 19200));
  }
}

// A ring of cover along the walls of a round island, as a sloping side gives:
// under 0.75 W all round it is no line of its own and goes to the infill;
// 2 W wide it is laid as two lines of the nozzle's width.
TEST_F(ToolpathShellsTest, ANarrowRingOfCoverGoesToTheInfillAWideOneIsLaidAsLinesSideBySide)
{
  m_Metrics->enable_fit_single_path = true;
  auto circle = [](double radius, bool ccw) {
    ClipperLib::Path path;
    for (int i = 0; i < 720; ++i) {
      const double a = (ccw ? 1.0 : -1.0) * 2.0 * M_PI * i / 720;
      path.emplace_back(ClipperLib::cInt(std::lround(radius * std::cos(a))),
                        ClipperLib::cInt(std::lround(radius * std::sin(a))));
    }
    return path;
  };
  // A ring of radii 4 and 10 mm, one shell: the inner region runs from 4.8
  // to 9.2 mm.
  const ClipperLib::Paths ring = {circle(10000, true), circle(4000, false)};
  const double inner = M_PI * (9200.0 * 9200.0 - 4800.0 * 4800.0) * 1e-6;
  const struct
  {
    double from; // the cover's inner radius; it reaches the island's edge
    size_t lines;
  } cases[] = {{9000, 0}, {8950, 0}, {8550, 2}, {8400, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.from);
    const ClipperLib::Paths cover = {circle(10000, true), circle(c.from, false)};
    const ToolpathNode::Ptr island = onlyIsland(tree(4, {{0, ring}}, 1.0f, {{0, cover}}));
    const auto covers = childrenOfType(island, PathType::e_Cover | PathType::e_Infill);
    const auto infill = childrenOfType(island, PathType::e_Infill);
    ASSERT_EQ(infill.size(), 1u);
    if (c.lines == 0) {
      EXPECT_TRUE(covers.empty());
      EXPECT_NEAR(toolpath_test::areaMM2(infill[0]->surface), inner, 0.01 * inner);
      continue;
    }
    ASSERT_EQ(covers.size(), 1u);
    ASSERT_EQ(covers[0]->paths.size(), c.lines);
    const double width = (9200.0 - c.from) / double(c.lines) / W;
    for (const Path::Ptr &path : covers[0]->paths) {
      EXPECT_TRUE(path->isCyclic());
      EXPECT_NEAR(path->m_FlowMultiplier, width, 0.05);
    }
  }
}

// An oval island whose last ring leaves a lens in its middle, too narrow
// for a line all round, where the cover lays no line: where the lens
// borders nothing but the ring, the ring is widened by its area; where it
// borders infill, it stays cover.
TEST_F(ToolpathShellsTest, ANarrowIslandOfCoverInsideTheLastRingGoesToThatRing)
{
  m_Metrics->enable_fit_single_path = true;
  auto oval = [](double a, double b, double x0) {
    ClipperLib::Path path;
    for (int i = 0; i < 192; ++i) {
      const double t = 2.0 * M_PI * i / 192;
      path.emplace_back(ClipperLib::cInt(std::lround(x0 + a * std::cos(t))), ClipperLib::cInt(std::lround(b * std::sin(t))));
    }
    return path;
  };
  // 5.2 x 2.6 mm, two shells: the third loop's inner edge is a lens about
  // 0.2 mm wide at most.
  const ClipperLib::Paths island = {oval(2600.0, 1300.0, 0.0)};
  // The plastic a node's paths lay, as an area (mm^2).
  auto plastic = [&](const ToolpathNode::Ptr &n) {
    double area = 0.0;
    for (const Path::Ptr &path : n->paths) {
      const std::vector<v2i> &v = path->outline();
      const std::vector<float> &flow = path->flow();
      for (size_t k = 1; k < v.size(); ++k) {
        const double length = std::hypot(double(v[k].x() - v[k - 1].x()), double(v[k].y() - v[k - 1].y()));
        const double f = flow.size() == v.size() ? 0.5 * (double(flow[k]) + double(flow[k - 1])) : 1.0;
        area += length * f * double(path->m_FlowMultiplier) * W * 1e-6;
      }
    }
    return area;
  };
  {
    // Covers over the whole island, against none (the lens is then left to
    // the infill): the loops lay the lens's area more (0.23 mm^2).
    double laid = 0.0, laidPlain = 0.0;
    const ToolpathNode::Ptr root = tree(4, {{0, island}}, 2.0f, {{0, island}}, {}, island);
    for (const ToolpathNode::Ptr &n : findNodes(root, [](const ToolpathNode &) { return true; })) {
      laid += plastic(n);
    }
    const ToolpathNode::Ptr plain = tree(4, {{0, island}}, 2.0f, {}, {}, island);
    for (const ToolpathNode::Ptr &n : findNodes(plain, [](const ToolpathNode &) { return true; })) {
      laidPlain += plastic(n);
    }
    EXPECT_NEAR(laid - laidPlain, 0.23, 0.02);
  }
  {
    // A stripe of cover 0.2 mm wide across a square's inner region: it
    // borders the infill on both sides and stays cover.
    const ClipperLib::Paths square = {rect(0, 0, 20, 20)};
    const ToolpathNode::Ptr root = tree(4, {{0, square}}, 1.0f, {{0, {rect(9.9, -1, 10.1, 21)}}}, {}, square);
    double cover = 0.0;
    for (const ToolpathNode::Ptr &n : findNodes(root, [](const ToolpathNode &) { return true; })) {
      if ((n->type & PathType::e_Cover) != 0) {
        cover += toolpath_test::areaMM2(n->surface);
      }
      for (const Path::Ptr &path : n->paths) {
        if ((path->getType() & PathType::e_Cover) == 0) {
          EXPECT_EQ(path->m_FlowMultiplier, 1.0f);
          EXPECT_TRUE(path->flow().empty());
        }
      }
    }
    EXPECT_NEAR(cover, 0.2 * 18.4, 0.05);
  }
}

TEST_F(ToolpathShellsTest, BridgeNodesOnlyAboveTheFirstLayerWithCovers)
{
  const ClipperLib::Paths square = {rect(0, 0, 20, 20)};
  // Nothing below: the whole inner region is unsupported.
  EXPECT_EQ(childrenOfType(onlyIsland(tree(0, {{0, square}}, 1.0f, {{0, {}}})), PathType::e_Bridge).size(), 0u);
  const auto bridges = childrenOfType(onlyIsland(tree(1, {{0, square}}, 1.0f, {{0, {}}})), PathType::e_Bridge);
  ASSERT_EQ(bridges.size(), 1u);
  EXPECT_EQ(bridges[0]->index, 2);
  // A rejected bridge leaves its area to the infill.
  const auto infill = childrenOfType(onlyIsland(tree(1, {{0, square}}, 1.0f, {{0, {}}})), PathType::e_Infill);
  ASSERT_EQ(infill.size(), 1u);
  EXPECT_NEAR(toolpath_test::areaMM2(infill[0]->surface), 18.4 * 18.4, 0.1);
  m_Metrics->brushes[0].cover_thickness_mm = 0.0f;
  EXPECT_TRUE(childrenOfType(onlyIsland(tree(1, {{0, square}}, 1.0f, {{0, {}}})), PathType::e_Bridge).empty());
}

// A cavity maker that records the slices handed to it.
class RecordingCavity : public Cavity
{
public:
  void configure(const MetricsFDM *) override {}
  void initialize(int) override {}
  void addSlice(int layer, const ClipperLib::Paths &perimeters, const ClipperLib::Paths &covers) override
  {
    layers.push_back(layer);
    lastPerimeters = perimeters;
    lastCovers = covers;
  }
  void buildSlice(int) override {}
  void classifyAndEmit(int, float, std::vector<Path::Ptr> &, std::vector<PathDependency> &, ClipperLib::Paths &,
                       ClipperLib::Paths &, ClipperLib::Paths &, const MetricsFDM &) override
  {
  }

  std::vector<int> layers;
  ClipperLib::Paths lastPerimeters;
  ClipperLib::Paths lastCovers;
};

TEST_F(ToolpathShellsTest, TheCavityBrushHandsItsSliceToTheCavityMaker)
{
  auto *cavity = new RecordingCavity;
  m_Processor = processor({}, {}, Cavity::Ptr(cavity));
  m_Processor->m_Tolerance = 1.414;
  const ClipperLib::Paths square = {rect(0, 0, 20, 20)};
  const ClipperLib::Paths strip = {rect(0, 0, 20, 2)};
  const ToolpathNode::Ptr root = tree(0, {{0, square}, {1, square}}, 1.0f, {{0, strip}, {1, {}}});
  EXPECT_EQ(cavity->layers, std::vector<int>({0}));
  // The centre lines of the last ring, 1.5 W inside the contour.
  EXPECT_EQ(PathTools::boundingBox(cavity->lastPerimeters), v4i(600, 600, 19400, 19400));
  EXPECT_EQ(cavity->lastCovers, strip);
  // Brush 0 gets its covers but no infill; brush 1 is filled as usual.
  const auto &islands = root->children[0]->children;
  ASSERT_EQ(islands.size(), 2u);
  EXPECT_EQ(childrenOfType(islands[0], PathType::e_Cover | PathType::e_Infill).size(), 1u);
  EXPECT_TRUE(childrenOfType(islands[0], PathType::e_Infill).empty());
  EXPECT_EQ(childrenOfType(islands[1], PathType::e_Infill).size(), 1u);
}

ClipperLib::PolyTree treeOf(const ClipperLib::Paths &paths)
{
  ClipperLib::Clipper clipper;
  clipper.AddPaths(paths, ClipperLib::ptSubject, true);
  ClipperLib::PolyTree tree;
  clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftPositive, ClipperLib::pftPositive);
  return tree;
}

TEST_F(ToolpathShellsTest, BridgeRegionsAboveTwentyFiveSquareMillimetres)
{
  std::vector<ClipperLib::Paths> regions;
  std::vector<float> angles;
  // 25 / 0.001f truncates to 24,999 square units: 3 x 8,333 is too small.
  const ClipperLib::Path small = {{0, 0}, {8333, 0}, {8333, 3}, {0, 3}};
  m_Processor->findBridgeRegions(treeOf({small}), regions, angles);
  EXPECT_TRUE(regions.empty());
  const ClipperLib::Path large = {{0, 0}, {5000, 0}, {5000, 5}, {0, 5}};
  m_Processor->findBridgeRegions(treeOf({large}), regions, angles);
  EXPECT_EQ(regions.size(), 1u);

  m_Processor->findBridgeRegions(treeOf({rect(0, 0, 30, 10), rect(40, 0, 50, 30)}), regions, angles);
  ASSERT_EQ(regions.size(), 2u);
  ASSERT_EQ(angles.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // The bridge runs along the island's longer side.
    const bool alongX = PathTools::boundingBox(regions[i])[2] == 30000;
    EXPECT_NEAR(angles[i], alongX ? 0.0f : float(M_PI / 2), 1e-6) << i;
  }
}

TEST_F(ToolpathShellsTest, StageFiveBuildsTheTreeOfEveryLayer)
{
  uniformSlices(3, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  auto p = processor();
  ToolpathProcessingState *state = setup(*p);
  while (state->stage != ToolpathProcessingState::e_Cavity) {
    p->step(*state);
  }
  for (int layer = 0; layer < 3; ++layer) {
    const ToolpathNode::Ptr &root = state->roots[size_t(layer)];
    ASSERT_EQ(root->children.size(), 1u);
    ASSERT_EQ(root->children[0]->children.size(), 1u);
    // The perimeter and the brush's shells.
    EXPECT_EQ(root->children[0]->children[0]->paths.size(), size_t(1 + m_Metrics->brushes[0].num_shells)) << layer;
  }
  printer_test::CapturedStreams quiet(true);
  p->printTimings(state);
}

} // namespace
