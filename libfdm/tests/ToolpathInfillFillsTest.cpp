// The fills of infill, bridge and ironing nodes: the infiller, fallback and
// solid fill chain, anchored bridge lines and ironing rings and lines. Grid
// 0.001 mm, nozzle 0.4 mm (W = H = 400 units), ironing spacing 0.1 mm (f = 100).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "StubInfillerTestSupport.h"
#include "ToolpathTreeTestSupport.h"

namespace {

using namespace toolpath_tree_test;

// An infiller whose fillLayer answers a script and may leave a fallback region.
class ScriptedInfiller : public StubInfiller
{
public:
  // The region is copied before the node is written, so the record holds even if the pointer leads
  // into the node. The fallback region is stored whatever the answer, which lets a test decline
  // and still leave one behind.
  bool fillLayer(unsigned, float z, double, int, Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node,
                 ClipperLib::Paths *surfaces) override
  {
    ++calls;
    seenZ = z;
    seenRegion = *surfaces;
    node->fallback_surface = fallback;
    return result;
  }

  bool result = true;
  ClipperLib::Paths fallback;
  int calls = 0;
  float seenZ = -1.0f;
  ClipperLib::Paths seenRegion;
};

class ToolpathInfillFillsTest : public ::testing::Test, public Fixture
{
protected:
  ToolpathInfillFillsTest() : Fixture("toolpath_infill_fills")
  {
    m_Metrics->enable_fit_single_path = false;
    m_Metrics->gen_bridges = true;
    m_Metrics->print_speed_mm_per_sec = 50.0f;
    BrushSettingsFDM &rec = m_Metrics->brushes[0];
    // Bridge paths are expected to carry the product with the next line, 1.5 x 0.8 = 1.2, so a
    // fill that used one factor alone would fail.
    rec.bridging_flow_multiplier = 1.5f;
    rec.flow_multiplier = 0.8f;
    rec.ironing_line_spacing_mm = 0.1f;
    rec.ironing_flow = 0.2f;
    rec.ironing_speed_mm_per_sec = 10.0f;
    rec.ironing_z_offset_mm = 0.05f;
    m_Processor->m_ZBottom = 0.4;
    m_Processor->m_Thickness = 0.2;
  }

  // Each infiller is entered twice, as an InfillerPtr and as a plain pointer, and both entries
  // must name the same object. The tests keep their own pointer to script it further and do not
  // delete it.
  void install(ScriptedInfiller *main, ScriptedInfiller *fallback)
  {
    m_Processor->m_InfillersPerBrush[0] = ToolpathProcessor::InfillerPtr(main);
    m_Processor->m_FDMInfillersPerBrush[0] = main;
    m_Processor->m_FallbackInfillersPerBrush[0] = ToolpathProcessor::InfillerPtr(fallback);
    m_Processor->m_FDMFallbackInfillersPerBrush[0] = fallback;
  }

  // Compares the whole type word, so a path with an extra flag fails. An empty list answers false;
  // otherwise a node without paths would pass for one filled correctly.
  static bool allOfType(const ToolpathNode::Ptr &n, uint32_t type)
  {
    for (const Path::Ptr &path : n->paths) {
      if (uint32_t(path->m_Type) != type) {
        return false;
      }
    }
    return !n->paths.empty();
  }
};

TEST_F(ToolpathInfillFillsTest, DeclinedRegionIsFilledSolid)
{
  auto *main = new ScriptedInfiller;
  auto *fallback = new ScriptedInfiller;
  install(main, fallback);
  main->result = false;
  const ToolpathNode::Ptr n = node({rect(0, 0, 10, 10)});
  m_Processor->fillInfill(3, n, 0);
  EXPECT_EQ(main->calls, 1);
  EXPECT_FLOAT_EQ(main->seenZ, 0.4f);
  EXPECT_EQ(main->seenRegion, n->surface);
  // A refusal by the main infiller goes straight to solid lines; the fallback infiller is for what
  // an accepting one leaves over.
  EXPECT_EQ(fallback->calls, 0);
  EXPECT_TRUE(allOfType(n, PathType::e_Infill));

  // Accepted without a fallback region: nothing more.
  main->result = true;
  const ToolpathNode::Ptr taken = node({rect(0, 0, 10, 10)});
  m_Processor->fillInfill(3, taken, 0);
  EXPECT_TRUE(taken->paths.empty());
}

TEST_F(ToolpathInfillFillsTest, FallbackRegionGoesToTheFallbackThenSolid)
{
  auto *main = new ScriptedInfiller;
  auto *fallback = new ScriptedInfiller;
  install(main, fallback);
  const ClipperLib::Paths rest = {rect(0, 0, 5, 5)};
  main->fallback = rest;

  // The fallback infiller takes it: the region leaves the node.
  const ToolpathNode::Ptr taken = node({rect(0, 0, 10, 10)});
  m_Processor->fillInfill(3, taken, 0);
  EXPECT_EQ(fallback->calls, 1);
  EXPECT_EQ(fallback->seenRegion, rest);
  EXPECT_TRUE(taken->fallback_surface.empty());
  EXPECT_TRUE(taken->paths.empty());

  // The fallback infiller declines: solid lines over the fallback region only,
  // which stays in the node.
  fallback->result = false;
  const ToolpathNode::Ptr declined = node({rect(0, 0, 10, 10)});
  m_Processor->fillInfill(3, declined, 0);
  EXPECT_EQ(declined->fallback_surface, rest);
  ASSERT_TRUE(allOfType(declined, PathType::e_Infill));
  for (const Path::Ptr &path : declined->paths) {
    for (const v2i &p : path->outline()) {
      // 5 mm is 5000 units, plus one for rounding. Lines laid over the node's whole region would
      // reach towards 10000 and fail here.
      EXPECT_LE(p.x(), 5001);
      EXPECT_LE(p.y(), 5001);
    }
  }

  // The main infiller declines with a fallback region: the fallback is not asked.
  main->result = false;
  const int before = fallback->calls;
  const ToolpathNode::Ptr refused = node({rect(0, 0, 10, 10)});
  m_Processor->fillInfill(3, refused, 0);
  EXPECT_EQ(fallback->calls, before);
  EXPECT_EQ(refused->fallback_surface, rest);
  EXPECT_FALSE(refused->paths.empty());
}

TEST_F(ToolpathInfillFillsTest, NoInfillerLeavesTheNodeEmpty)
{
  const ToolpathNode::Ptr n = node({rect(0, 0, 10, 10)});
  // Nothing was installed for brush 0, so there is neither an infiller to ask nor a refusal:
  // unlike a declined region, this one gets no solid lines.
  m_Processor->fillInfill(3, n, 0);
  EXPECT_TRUE(n->paths.empty());
}

// A bridge region whose lowest and highest points are single corners, so that
// the lines at angle 0 (y = -400 + 400 k) cross it at y = 400 ... 2000.
ClipperLib::Paths bridgeRegion(int64_t width)
{
  // The line at y = 0 meets just the corner (width, 0), and y = 2400 is above the top. Between
  // them the sides are upright, so the five lines at 400, 800, 1200, 1600 and 2000 each span the
  // full width.
  return {{{0, 100}, {width, 0}, {width, 2000}, {0, 2100}}};
}

// Support under both grown ends of the lines whose y lies in [y0, y1].
ClipperLib::Paths anchors(int64_t width, int64_t y0, int64_t y1)
{
  // For width 10000 the grown lines run from -300 to 10300, and the pads cover -1000 to 100 and
  // 9900 to 11000, so each end lies well inside its pad.
  return {{{-1000, y0}, {100, y0}, {100, y1}, {-1000, y1}},
          {{width - 100, y0}, {width + 1000, y0}, {width + 1000, y1}, {width - 100, y1}}};
}

TEST_F(ToolpathInfillFillsTest, BridgesMustBeAnchored)
{
  const ToolpathNode::Ptr off = node(bridgeRegion(10000), PathType::e_Bridge);
  m_Metrics->gen_bridges = false;
  // The pads cover the y of all five lines, so the refusal can come from the switch alone.
  EXPECT_FALSE(m_Processor->fillBridge(3, anchors(10000, -5000, 5000), off, 0, 0.0f));
  EXPECT_TRUE(off->paths.empty());
  m_Metrics->gen_bridges = true;

  // Five long lines, none anchored: rejected, nothing added.
  const ToolpathNode::Ptr loose = node(bridgeRegion(10000), PathType::e_Bridge);
  EXPECT_FALSE(m_Processor->fillBridge(3, {}, loose, 0, 0.0f));
  EXPECT_TRUE(loose->paths.empty());

  // Four loose ones and one anchored (y = 2000): accepted, all five printed.
  const ToolpathNode::Ptr held = node(bridgeRegion(10000), PathType::e_Bridge);
  ASSERT_TRUE(m_Processor->fillBridge(3, anchors(10000, 1900, 2100), held, 0, 0.0f));
  ASSERT_EQ(held->paths.size(), 5u);
  for (const Path::Ptr &path : held->paths) {
    EXPECT_EQ(path->m_Type, PathType::e_Bridge);
    EXPECT_EQ(path->m_RegionId, 0);
    EXPECT_FLOAT_EQ(path->m_FlowMultiplier, 0.8f * 1.5f);
    ASSERT_EQ(path->outline().size(), 2u);
    const v2i a = path->outline()[0], b = path->outline()[1];
    EXPECT_EQ(a.y(), b.y());
    // The clipped line (0 to 10000 at y >= 400) grown by 0.75 H = 300 per end.
    EXPECT_NEAR(std::abs(double(b.x() - a.x())), 10000.0 + 600.0, 2.0);
    // With the length checked above, this puts the other end near 10300: the 600 units of growth
    // are shared evenly.
    EXPECT_NEAR(std::min(a.x(), b.x()), -300.0, 1.0);
  }
}

TEST_F(ToolpathInfillFillsTest, BridgeLinesOfExactlyTwoWidthsNeitherCountNorPrint)
{
  const ToolpathNode::Ptr n = node(bridgeRegion(800), PathType::e_Bridge);
  // Each clipped line is 800 units, twice W. With no line counted there is none to find loose, so
  // the answer is true even without support; a true result therefore does not promise paths.
  EXPECT_TRUE(m_Processor->fillBridge(3, {}, n, 0, 0.0f));
  EXPECT_TRUE(n->paths.empty());
}

ClipperLib::Path disc(double radius)
{
  ClipperLib::Path path;
  // Half-degree steps keep the polygon within about 0.01 unit of the circle before rounding, so
  // the ring radii can be checked closely. The first point is not repeated at the end.
  for (int i = 0; i < 720; ++i) {
    const double a = 2.0 * M_PI * i / 720.0;
    path.emplace_back(ClipperLib::cInt(std::lround(radius * std::cos(a))),
                      ClipperLib::cInt(std::lround(radius * std::sin(a))));
  }
  return path;
}

void expectIroningPath(const Path::Ptr &path)
{
  EXPECT_EQ(uint32_t(path->m_Type), uint32_t(PathType::e_Ironing | PathType::e_NoRetract));
  EXPECT_EQ(path->m_RegionId, 0);
  EXPECT_FLOAT_EQ(path->m_FlowMultiplier, 0.2f);
  EXPECT_FLOAT_EQ(path->m_SpeedMultiplier, 10.0f / 50.0f);
  // Each vertex needs its own offset. A failed ASSERT leaves this helper only; the calling test
  // goes on.
  ASSERT_EQ(path->zOffset().size(), path->outline().size());
  for (double z : path->zOffset()) {
    // The setting is a float, and 0.05f widened to double is not 0.05, so the expected value takes
    // the same conversion.
    EXPECT_DOUBLE_EQ(z, double(0.05f));
  }
}

TEST_F(ToolpathInfillFillsTest, ContourParallelIroningMakesRingsFromTwoSpacingsInside)
{
  m_Metrics->brushes[0].ironing_type = 1;
  const ToolpathNode::Ptr n = node({disc(1000.0)}, PathType::e_Ironing | PathType::e_NoRetract);
  m_Processor->fillIroning(10, n, 0, n->surface);
  // Radii 800, 700 and so on down to 100: eight rings, with the next one shrunk to a point.
  ASSERT_EQ(n->paths.size(), 8u);
  for (size_t k = 0; k < 8; ++k) {
    const Path::Ptr &ring = n->paths[k];
    expectIroningPath(ring);
    EXPECT_TRUE(ring->m_Cyclic);
    EXPECT_EQ(ring->outline().front(), ring->outline().back());
    double r = 0.0;
    for (const v2i &p : ring->outline()) {
      r = std::max(r, std::hypot(double(p.x()), double(p.y())));
    }
    EXPECT_NEAR(r, 1000.0 - 100.0 * double(k + 2), 3.0) << k;
  }
}

TEST_F(ToolpathInfillFillsTest, ContourParallelIroningEndsWhenTheSpacingRoundsToNothing)
{
  m_Metrics->brushes[0].ironing_type = 1;
  m_Metrics->brushes[0].ironing_line_spacing_mm = 0.0004f; // 0.4 unit
  const ToolpathNode::Ptr n = node({rect(0, 0, 1, 1)}, PathType::e_Ironing | PathType::e_NoRetract);
  // A step of 0.4 unit rounds to 0 and would leave the region the same size on each round, so
  // shrinking alone could not end the loop. The path count shows that it stops early.
  m_Processor->fillIroning(10, n, 0, n->surface);
  EXPECT_LT(n->paths.size(), 10u);
}

double directionDegrees(const Path::Ptr &path)
{
  const v2i &a = path->outline().front();
  const v2i &b = path->outline().back();
  double d = std::atan2(double(b.y() - a.y()), double(b.x() - a.x())) * 180.0 / M_PI;
  // A line may be drawn from either end, so opposite directions are folded into the range above
  // -90 up to 90: 135 becomes -45, and -135 becomes 45.
  if (d <= -90.0) {
    d += 180.0;
  } else if (d > 90.0) {
    d -= 180.0;
  }
  return d;
}

TEST_F(ToolpathInfillFillsTest, ZigzagIroningCrossesItsPassesAndDropsShortLines)
{
  for (const auto &[pass, degrees] : {std::pair{10, -45.0}, std::pair{11, 45.0}}) {
    const ToolpathNode::Ptr n = node({rect(0, 0, 5, 5)}, PathType::e_Ironing | PathType::e_NoRetract);
    m_Processor->fillIroning(pass, n, 0, n->surface);
    // The shrunk square is 4200 units wide with a diagonal of about 5940, room for some 59 lines
    // at spacing 100; 20 is a loose floor that allows for the short ones dropped at the corners.
    ASSERT_GT(n->paths.size(), 20u);
    for (const Path::Ptr &path : n->paths) {
      expectIroningPath(path);
      EXPECT_FALSE(path->m_Cyclic);
      EXPECT_NEAR(directionDegrees(path), degrees, 0.5);
      const v2i &a = path->outline().front();
      const v2i &b = path->outline().back();
      EXPECT_GE(std::hypot(double(b.x() - a.x()), double(b.y() - a.y())), double(W) - 1.0);
      // Inside the region shrunk by W.
      for (const v2i &p : path->outline()) {
        EXPECT_GE(p.x(), W - 2);
        EXPECT_LE(p.x(), 5000 - W + 2);
      }
    }
  }
}

TEST_F(ToolpathInfillFillsTest, TreeIronsEveryPassFromTheHighestDown)
{
  BrushSettingsFDM &rec = m_Metrics->brushes[0];
  rec.enable_ironing = true;
  rec.ironing_type = 0;
  rec.ironing_nb_passes = 3;
  const ClipperLib::Paths square = {rect(0, 0, 5, 5)};
  const ToolpathNode::Ptr root = tree(10, {{0, square}}, 1.0f, {{0, {}}}, {{0, square}});
  const std::vector<ToolpathNode::Ptr> ironing =
      findNodes(root, [](const ToolpathNode &n) { return (n.type & PathType::e_Ironing) != 0; });
  ASSERT_EQ(ironing.size(), 1u);
  // Passes 12, 11, 10: directions -45, +45, -45, in runs.
  std::vector<double> runs;
  for (const Path::Ptr &path : ironing[0]->paths) {
    const double d = directionDegrees(path) < 0.0 ? -45.0 : 45.0;
    // Neighbouring paths of one direction collapse into one entry, so three entries mean that the
    // passes are not mixed.
    if (runs.empty() || runs.back() != d) {
      runs.push_back(d);
    }
  }
  EXPECT_EQ(runs, (std::vector<double>{-45.0, 45.0, -45.0}));
}

} // namespace
