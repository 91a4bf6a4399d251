// Solid fills of inner regions: zigzag lines, covers (lines and curved rings),
// tiny gaps between rings and single paths along thin strips. Grid 0.001 mm,
// nozzle 0.4 mm (W = 400 units).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ToolpathTreeTestSupport.h"

namespace {

using namespace toolpath_tree_test;

class ToolpathSolidFillTest : public ::testing::Test, public Fixture
{
protected:
  ToolpathSolidFillTest() : Fixture("toolpath_solid_fill") { m_Metrics->enable_fit_single_path = false; }
};

ClipperLib::Path units(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A circle of the given radius around (cx, cy), counter-clockwise (or not).
ClipperLib::Path circle(double cx, double cy, double radius, bool ccw)
{
  ClipperLib::Path path;
  const int n = 720;
  for (int i = 0; i < n; ++i) {
    const double a = (ccw ? 1.0 : -1.0) * 2.0 * M_PI * i / n;
    path.emplace_back(ClipperLib::cInt(std::lround(cx + radius * std::cos(a))),
                      ClipperLib::cInt(std::lround(cy + radius * std::sin(a))));
  }
  return path;
}

// Direction of an open two-point path in degrees, in (-90, 90].
double directionDegrees(const Path::Ptr &path)
{
  const v2i &a = path->outline().front();
  const v2i &b = path->outline().back();
  double d = std::atan2(double(b.y() - a.y()), double(b.x() - a.x())) * 180.0 / M_PI;
  if (d <= -90.0) {
    d += 180.0;
  } else if (d > 90.0) {
    d -= 180.0;
  }
  return d;
}

TEST_F(ToolpathSolidFillTest, ZigzagTurnsFromLayerToLayer)
{
  for (const auto &[layer, degrees] : {std::pair{4, -45.0}, std::pair{5, 45.0}}) {
    const ToolpathNode::Ptr n = node({rect(0, 0, 10, 10)});
    m_Processor->fillZigzag(layer, n, 0, true, true, false);
    ASSERT_GT(n->paths.size(), 30u);
    for (const Path::Ptr &path : n->paths) {
      ASSERT_EQ(path->outline().size(), 2u);
      // Ends on integers: the direction is exact up to two units over the length.
      const v2i d = path->outline().back() - path->outline().front();
      const double length = std::sqrt(double(d.x()) * d.x() + double(d.y()) * d.y());
      EXPECT_NEAR(directionDegrees(path), degrees, 2.0 / length * 180.0 / M_PI);
    }
    EXPECT_FALSE(n->keepOrder);
  }
}

TEST_F(ToolpathSolidFillTest, StrictOrderingLaysLinesFromOneSide)
{
  m_Metrics->brushes[0].enable_zigzag_cover_strict_ordering = true;
  m_Metrics->brushes[0].zigzag_cover_strict_ordering_angle = 0.0f;
  const ToolpathNode::Ptr n = node({rect(0, 0, 10, 10)});
  m_Processor->fillZigzag(3, n, 0, true, true, false);
  // Lines at y = 400 ... 9600; those on the edges y = 0 and 10000 are not inside.
  ASSERT_EQ(n->paths.size(), 24u);
  for (size_t i = 0; i < n->paths.size(); ++i) {
    const std::vector<v2i> &line = n->paths[i]->outline();
    EXPECT_EQ(line[0].y(), line[1].y());
    if (i > 0) {
      EXPECT_GT(n->paths[i - 1]->outline()[0].y(), line[0].y());
    }
  }
  EXPECT_TRUE(n->keepOrder);
  // Not a cover: no strict order, unless it is kept anyway.
  const ToolpathNode::Ptr plain = node({rect(0, 0, 10, 10)});
  m_Processor->fillZigzag(3, plain, 0, true, false, false);
  EXPECT_FALSE(plain->keepOrder);
  m_Metrics->brushes[0].preserve_zigzag_strict_ordering = true;
  m_Processor->fillZigzag(3, plain, 0, true, false, false);
  EXPECT_TRUE(plain->keepOrder);
}

TEST_F(ToolpathSolidFillTest, LinesOfAQuarterWidthOrLessAreDropped)
{
  m_Metrics->brushes[0].enable_zigzag_cover_strict_ordering = true;
  m_Metrics->brushes[0].zigzag_cover_strict_ordering_angle = 0.0f;
  for (const auto &[width, printed] : {std::pair{100, false}, std::pair{101, true}}) {
    const ToolpathNode::Ptr n = node({units(0, 0, width, 5000)});
    m_Processor->fillZigzag(2, n, 0, true, true, false);
    EXPECT_EQ(n->paths.empty(), !printed) << width;
  }
}

TEST_F(ToolpathSolidFillTest, CoverAndDeclinedInfillLines)
{
  BrushSettingsFDM &brush = m_Metrics->brushes[0];
  brush.extruder = 0;
  brush.infill_extruder = 1;
  brush.flow_multiplier = 0.8f;
  brush.cover_flow_multiplier = 1.5f;
  brush.speed_multiplier = 0.6f;
  const ToolpathNode::Ptr cover = node({rect(0, 0, 5, 5)});
  m_Processor->fillZigzag(1, cover, 0, true, true, false);
  const ToolpathNode::Ptr infill = node({rect(0, 0, 5, 5)});
  m_Processor->fillZigzag(1, infill, 0, true, false, false);
  const ToolpathNode::Ptr gap = node({rect(0, 0, 5, 5)});
  m_Processor->fillZigzag(1, gap, 0, false, false, false);
  ASSERT_FALSE(cover->paths.empty());
  ASSERT_EQ(infill->paths.size(), cover->paths.size());
  ASSERT_EQ(gap->paths.size(), cover->paths.size());
  for (size_t i = 0; i < cover->paths.size(); ++i) {
    EXPECT_EQ(cover->paths[i]->getType(), PathType::e_Infill | PathType::e_Cover);
    EXPECT_EQ(cover->paths[i]->getTool(), 0);
    EXPECT_FLOAT_EQ(cover->paths[i]->m_FlowMultiplier, 1.2f);
    EXPECT_FLOAT_EQ(cover->paths[i]->m_SpeedMultiplier, 0.6f);
    EXPECT_EQ(cover->paths[i]->m_RegionId, 0);
    EXPECT_EQ(infill->paths[i]->getType(), PathType::e_Infill);
    EXPECT_EQ(infill->paths[i]->getTool(), 1);
    EXPECT_FLOAT_EQ(infill->paths[i]->m_FlowMultiplier, 0.8f);
    EXPECT_EQ(gap->paths[i]->getType(), PathType::e_GapFill);
  }
  // The fallback region is filled in place of the surface.
  const ToolpathNode::Ptr fallback = node({rect(0, 0, 20, 20)});
  fallback->fallback_surface = {rect(0, 0, 5, 5)};
  m_Processor->fillZigzag(1, fallback, 0, true, false, true);
  EXPECT_EQ(fallback->paths.size(), cover->paths.size());
}

TEST_F(ToolpathSolidFillTest, CurvedCoversFollowTheInnerRegionInsideTheCover)
{
  m_Metrics->brushes[0].enable_curved_covers = true;
  m_Metrics->brushes[0].fill_tiny_gaps = false;
  const ClipperLib::Paths f = {rect(0, 0, 20, 20)};
  // The cover is the left 3 mm of the inner region.
  const ToolpathNode::Ptr n = node({rect(0, 0, 3, 20)}, PathType::e_Cover | PathType::e_Infill);
  m_Processor->fillCovers(4, f, n, 0);
  // Rings 0.5 W, 1.5 W, ... inside f: those within 3 mm, then the loop stops.
  ASSERT_GE(n->paths.size(), 7u);
  EXPECT_LE(n->paths.size(), 8u);
  for (const Path::Ptr &path : n->paths) {
    EXPECT_EQ(path->getType(), PathType::e_Cover | PathType::e_Shell);
    EXPECT_FALSE(path->isCyclic());
    for (const v2i &p : path->outline()) {
      EXPECT_LE(p.x(), 3000 + 100);
    }
  }
  // Covering all of f, the rings close on themselves.
  const ToolpathNode::Ptr whole = node(f, PathType::e_Cover | PathType::e_Infill);
  m_Processor->fillCovers(4, f, whole, 0);
  ASSERT_FALSE(whole->paths.empty());
  EXPECT_TRUE(whole->paths[0]->isCyclic());
  EXPECT_EQ(pathBox(whole->paths[0]), v4i(200, 200, 19800, 19800));
}

TEST_F(ToolpathSolidFillTest, CoarseGridsEndTheirLoops)
{
  // 2 mm per unit: W = 0.2 units, offsets round to no change.
  m_Metrics->xy_mm_per_int = 2.0f;
  m_Metrics->brushes[0].enable_curved_covers = true;
  const ClipperLib::Paths f = {units(0, 0, 50, 50)};
  const ToolpathNode::Ptr n = node(f, PathType::e_Cover | PathType::e_Infill);
  m_Processor->fillCovers(4, f, n, 0);
  m_Metrics->enable_fit_single_path = true;
  const ToolpathNode::Ptr thin = node({units(0, 0, 1, 50)});
  m_Processor->fillSolid(4, thin, 0, false, false, false);
  SUCCEED();
}

TEST_F(ToolpathSolidFillTest, TinyGapsBetweenRings)
{
  const ClipperLib::Paths outer = {rect(0, 0, 10, 10)};
  // Rings meeting everywhere: the inner region grown by 1.2 W covers outer.
  ClipperLib::Paths inner;
  PathTools::offsetContours(outer, -1.0f * W, inner, ClipperLib::jtMiter, 0.25);
  const ToolpathNode::Ptr met = node(outer, PathType::e_Perimeter);
  m_Processor->fillTinyGaps(2, outer, 1.2f * W, inner, {}, met, 0, false);
  EXPECT_TRUE(met->children.empty());
  // A sliver of 0.3 W all round: one gap node.
  PathTools::offsetContours(outer, -1.5f * W, inner, ClipperLib::jtMiter, 0.25);
  const ToolpathNode::Ptr sliver = node(outer, PathType::e_Perimeter);
  m_Processor->fillTinyGaps(2, outer, 1.2f * W, inner, {}, sliver, 0, false);
  ASSERT_EQ(sliver->children.size(), 1u);
  const ToolpathNode::Ptr gap = sliver->children[0];
  EXPECT_EQ(gap->type, uint32_t(PathType::e_Infill));
  EXPECT_EQ(gap->index, -1);
  EXPECT_EQ(gap->extruder, 0);
  EXPECT_EQ(gap->surface.size(), 2u);
  // Open lines count as covered too.
  const ClipperLib::Paths lines = {{{0, 5000}, {10000, 5000}}};
  const ToolpathNode::Ptr crossed = node(outer, PathType::e_Perimeter);
  m_Processor->fillTinyGaps(2, outer, 1.2f * W, inner, lines, crossed, 0, true);
  EXPECT_EQ(crossed->children.size(), 2u);
}

TEST_F(ToolpathSolidFillTest, GapsFilledWithLessThanANozzleOfLineAreLeftEmpty)
{
  // Nothing covers the outer region: it is the gap. Half a width square, its
  // one line is shorter than the nozzle; three widths square, it keeps its
  // lines.
  for (const auto &[side, kept] : {std::pair<int64_t, bool>{200, false}, {1200, true}}) {
    const ToolpathNode::Ptr island = node({units(0, 0, side, side)}, PathType::e_Perimeter);
    m_Processor->fillTinyGaps(2, island->surface, 1.2f * W, {}, {}, island, 0, false);
    ASSERT_EQ(island->children.size(), kept ? 1u : 0u) << side;
    if (kept) {
      EXPECT_GE(island->children[0]->paths.size(), 2u);
    }
  }
}

TEST_F(ToolpathSolidFillTest, ShellsMeetingEverywhereLeaveNoGapNode)
{
  const ToolpathNode::Ptr root = tree(0, {{0, {rect(0, 0, 20, 20)}}}, 2.0f);
  const auto gaps = findNodes(root, [](const ToolpathNode &n) { return n.index == -1 && n.type != 0; });
  EXPECT_TRUE(gaps.empty());
}

TEST_F(ToolpathSolidFillTest, SinglePathAlongAStrip)
{
  m_Metrics->enable_fit_single_path = true;
  m_Metrics->brushes[0].flow_multiplier = 0.9f;
  const ToolpathNode::Ptr n = node({units(0, 0, 600, 8000)});
  const ClipperLib::Paths rest = m_Processor->fitSinglePaths(0, 0, n, false, false);
  EXPECT_TRUE(rest.empty());
  ASSERT_EQ(n->paths.size(), 1u);
  const Path::Ptr &path = n->paths[0];
  EXPECT_EQ(path->getType(), PathType::e_GapFill);
  EXPECT_FALSE(path->isCyclic());
  EXPECT_NEAR(path->m_FlowMultiplier, 0.9f * 1.5f, 1e-5);
  ASSERT_EQ(path->outline().size(), 2u);
  for (const v2i &p : path->outline()) {
    EXPECT_EQ(p.x(), 300);
  }
  EXPECT_GT(std::abs(path->outline()[1].y() - path->outline()[0].y()), 7000);

  // The same through the solid fill, as a cover: typed cover, no lines.
  const ToolpathNode::Ptr cover = node({units(0, 0, 600, 8000)});
  m_Processor->fillSolid(0, cover, 0, true, true, false);
  ASSERT_EQ(cover->paths.size(), 1u);
  EXPECT_EQ(cover->paths[0]->getType(), PathType::e_GapFill | PathType::e_Cover);
}

TEST_F(ToolpathSolidFillTest, SinglePathAroundAThinRing)
{
  m_Metrics->enable_fit_single_path = true;
  const ClipperLib::Paths annulus = {circle(0, 0, 5000, true), circle(0, 0, 5000 - 480, false)};
  const ToolpathNode::Ptr n = node(annulus);
  m_Processor->fillSolid(0, n, 0, false, false, false);
  ASSERT_EQ(n->paths.size(), 1u);
  EXPECT_EQ(n->paths[0]->getType(), PathType::e_Cover | PathType::e_Shell);
  EXPECT_TRUE(n->paths[0]->isCyclic());
  EXPECT_EQ(n->paths[0]->outline().front(), n->paths[0]->outline().back());
  EXPECT_NEAR(n->paths[0]->m_FlowMultiplier, 1.2f, 0.02);
}

TEST_F(ToolpathSolidFillTest, AWholeRingTooWideForOneLineIsLaidAsLinesSideBySide)
{
  m_Metrics->enable_fit_single_path = true;
  // Round rings 10 mm across of w units (W = 400; the widest traced is
  // 2.25 W): one line up to 1.5 W, two side by side beyond, sharing its
  // width; together they lay the ring's area.
  const struct
  {
    double w;
    size_t lines;
  } cases[] = {{560, 1}, {590, 1}, {610, 2}, {840, 2}, {880, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.w);
    const ToolpathNode::Ptr n = node({circle(0, 0, 5000, true), circle(0, 0, 5000 - c.w, false)});
    const ClipperLib::Paths rest = m_Processor->fitSinglePaths(0, 0, n, false, false);
    EXPECT_TRUE(rest.empty());
    ASSERT_EQ(n->paths.size(), c.lines);
    double laid = 0.0;
    std::vector<double> radii;
    for (const Path::Ptr &path : n->paths) {
      EXPECT_TRUE(path->isCyclic());
      EXPECT_EQ(path->getType(), PathType::e_Cover | PathType::e_Shell);
      EXPECT_NEAR(path->m_FlowMultiplier, c.w / W / double(c.lines), 0.03);
      const std::vector<v2i> &v = path->outline();
      double length = 0.0, radius = 0.0;
      for (size_t k = 1; k < v.size(); ++k) {
        length += std::hypot(double(v[k].x() - v[k - 1].x()), double(v[k].y() - v[k - 1].y()));
        radius += std::hypot(double(v[k].x()), double(v[k].y())) / double(v.size() - 1);
      }
      laid += length * W * double(path->m_FlowMultiplier);
      radii.push_back(radius);
    }
    const double area = M_PI * (5000.0 * 5000.0 - (5000.0 - c.w) * (5000.0 - c.w));
    EXPECT_NEAR(laid / area, 1.0, 0.03);
    // The lines lie a line's width apart across the ring.
    std::sort(radii.begin(), radii.end());
    for (size_t i = 1; i < radii.size(); ++i) {
      EXPECT_NEAR(radii[i] - radii[i - 1], c.w / double(c.lines), 0.05 * W);
    }
  }
}

TEST_F(ToolpathSolidFillTest, RegionsWithoutAThinPartComeBackWhole)
{
  m_Metrics->enable_fit_single_path = true;
  const ClipperLib::Paths square = {rect(0, 0, 10, 10)};
  const ToolpathNode::Ptr n = node(square);
  EXPECT_EQ(m_Processor->fitSinglePaths(0, 0, n, false, false), square);
  EXPECT_TRUE(n->paths.empty());
  // A 100 x 300 spike: its thin part stays below the nozzle's disc (40,000).
  const ClipperLib::Paths spiked = {
      {{0, 0}, {10000, 0}, {10000, 5000}, {10300, 5000}, {10300, 5100}, {10000, 5100}, {10000, 10000}, {0, 10000}}};
  const ToolpathNode::Ptr s = node(spiked);
  EXPECT_EQ(m_Processor->fitSinglePaths(0, 0, s, false, false), spiked);
  EXPECT_TRUE(s->paths.empty());
}

TEST_F(ToolpathSolidFillTest, TooThinForAPathIsStillCovered)
{
  m_Metrics->enable_fit_single_path = true;
  // 60 units: 0.15 W.
  const ToolpathNode::Ptr n = node({units(0, 0, 60, 8000)});
  m_Processor->fillSolid(0, n, 0, false, false, false);
  EXPECT_TRUE(n->paths.empty());
  // Slivers narrower than the cover filter are neither fitted nor filled.
  m_Metrics->brushes[0].cover_filter_diameter_mm = 0.5f;
  const ToolpathNode::Ptr sliver = node({units(0, 0, 300, 8000)});
  m_Processor->fillSolid(0, sliver, 0, true, true, false);
  EXPECT_TRUE(sliver->paths.empty());
  const ToolpathNode::Ptr notCover = node({units(0, 0, 300, 8000)});
  m_Processor->fillSolid(0, notCover, 0, true, false, false);
  EXPECT_EQ(notCover->paths.size(), 1u);
}

TEST_F(ToolpathSolidFillTest, AStripUnderFourTenthsOfTheNozzleGetsNoLineOfItsOwn)
{
  m_Metrics->enable_fit_single_path = true;
  // Strips 8 mm long widening from w0 to w1 units (W = 400): a line as wide
  // as their mean width, laid when that is at least 0.4 W (160 units); round
  // rings 8 mm across of w0 units when they are at least 0.75 W (300 units):
  // a whole ring narrower goes to the loops beside it. A strip not laid is
  // handed back with its widths.
  const struct
  {
    bool ring;
    ClipperLib::cInt w0, w1;
    bool laid;
  } cases[] = {{false, 0, 160, false},  {false, 100, 140, false}, {false, 120, 190, false}, {false, 150, 210, true},
               {false, 160, 240, true}, {true, 96, 96, false},    {true, 110, 110, false},  {true, 150, 150, false},
               {true, 170, 170, false}, {true, 240, 240, false}, {true, 320, 320, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.ring ? "ring " : "strip ") << c.w0 << "-" << c.w1);
    ClipperLib::Paths region = {{{0, 0}, {8000, 0}, {8000, c.w1}, {0, c.w0}}};
    if (c.ring) {
      region = {circle(4000, 4000, 4000, true), circle(4000, 4000, 4000 - double(c.w0), false)};
    }
    const ToolpathNode::Ptr n = node(region);
    std::vector<ToolpathProcessor::Strip> strips;
    const ClipperLib::Paths rest = m_Processor->fitSinglePaths(0, 0, n, false, false, &strips);
    ASSERT_EQ(n->paths.size(), c.laid ? 1u : 0u);
    if (c.laid) {
      EXPECT_EQ(n->paths.front()->isCyclic(), c.ring);
      // No line narrower than 0.4 W.
      EXPECT_GE(n->paths.front()->m_FlowMultiplier, 0.4f);
      EXPECT_TRUE(strips.empty());
    } else if (c.w0 + c.w1 > 0) {
      ASSERT_FALSE(strips.empty());
      for (const ToolpathProcessor::Strip &strip : strips) {
        ASSERT_EQ(strip.points.size(), strip.widths.size());
        for (const double w : strip.widths) {
          EXPECT_LE(w, double(std::max(c.w0, c.w1)) + 20.0);
        }
      }
    }
    // Laid or not, the strip is not left to the fill.
    EXPECT_TRUE(rest.empty());
  }
}

TEST_F(ToolpathSolidFillTest, AStripWhoseWidthChangesGetsALineThatFollowsIt)
{
  m_Metrics->enable_fit_single_path = true;
  // Wedges 8 mm long widening from w0 to w1 units (W = 400), farther from
  // their mean width than a quarter of W: a line whose width follows the
  // strip's where it is at least 0.4 W (160 units); the narrower stretch is
  // handed back as a strip. A wedge within a quarter of W of its mean gets
  // one line of that mean, as before.
  const struct
  {
    ClipperLib::cInt w0, w1;
    bool follows = true;
  } cases[] = {{100, 700}, {700, 100}, {200, 760}, {40, 480},      {400, 560, false},
               {150, 210, false}, {350, 570}, {370, 550, false}, {560, 360, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "wedge " << c.w0 << "-" << c.w1);
    const ToolpathNode::Ptr n = node({{{0, 0}, {8000, 0}, {8000, c.w1}, {0, c.w0}}});
    std::vector<ToolpathProcessor::Strip> strips;
    const ClipperLib::Paths rest = m_Processor->fitSinglePaths(0, 0, n, false, false, &strips);
    EXPECT_TRUE(rest.empty());
    ASSERT_EQ(n->paths.size(), 1u);
    const Path &p = *n->paths[0];
    EXPECT_FALSE(p.isCyclic());
    EXPECT_EQ(p.getType(), PathType::e_GapFill);
    auto width = [&](double x) { return double(c.w0) + double(c.w1 - c.w0) * std::clamp(x, 0.0, 8000.0) / 8000.0; };
    if (!c.follows) {
      // One width all along: the wedge's plastic all the same, either side
      // of the rule's quarter of W.
      EXPECT_TRUE(p.flow().empty());
      const v2i &a = p.outline().front(), &b = p.outline().back();
      const double laid = 400.0 * double(p.m_FlowMultiplier) * std::hypot(double(b.x() - a.x()), double(b.y() - a.y()));
      EXPECT_NEAR(laid, 4000.0 * double(c.w0 + c.w1), 0.05 * 4000.0 * double(c.w0 + c.w1));
      continue;
    }
    ASSERT_EQ(p.flow().size(), p.outline().size());
    double laid = 0.0, wide = 0.0;
    for (size_t k = 1; k < p.outline().size(); ++k) {
      const v2i &a = p.outline()[k - 1], &b = p.outline()[k];
      const double length = std::hypot(double(b.x() - a.x()), double(b.y() - a.y()));
      if (length == 0.0) {
        continue;
      }
      const double w = 400.0 * double(p.m_FlowMultiplier) * double(p.flow()[k]);
      EXPECT_GE(w, 0.4 * 400.0 - 1.0);
      EXPECT_NEAR(w, width(0.5 * double(a.x() + b.x())), 0.1 * width(0.5 * double(a.x() + b.x())) + 25.0);
      laid += w * length;
    }
    for (double x = 0.5; x < 8000.0; x += 1.0) {
      wide += width(x) >= 160.0 ? width(x) : 0.0;
    }
    EXPECT_NEAR(laid, wide, 0.08 * wide);
    // What is too narrow for a line goes back as a strip.
    const bool narrowEnd = std::min(c.w0, c.w1) < 150;
    ASSERT_EQ(!strips.empty(), narrowEnd);
    for (const ToolpathProcessor::Strip &strip : strips) {
      for (const double w : strip.widths) {
        EXPECT_LT(w, 160.0);
      }
    }
  }
}

TEST_F(ToolpathSolidFillTest, ALineBetweenLoopsRunsOnToThem)
{
  m_Metrics->enable_fit_single_path = true;
  // A strip 600 units wide from x 0 to 8000. Between loops (its strips
  // handed on) and inside a brush's shells, the line's ends run on a fifth
  // of W (80 units) past the strip's ends, its round ends over the loops;
  // in a region without loops they stay inside it.
  enum class Where { Alone, BetweenLoops, InsideShells };
  for (const Where where : {Where::Alone, Where::BetweenLoops, Where::InsideShells}) {
    SCOPED_TRACE(where == Where::Alone ? "alone" : where == Where::BetweenLoops ? "between loops" : "inside shells");
    m_Processor->m_NumShellsPerBrush.clear();
    if (where == Where::InsideShells) {
      m_Processor->m_NumShellsPerBrush[0] = 2.0f;
    }
    const ToolpathNode::Ptr n = node({units(0, 0, 8000, 600)});
    std::vector<ToolpathProcessor::Strip> strips;
    m_Processor->fitSinglePaths(0, 0, n, false, false, where == Where::BetweenLoops ? &strips : nullptr);
    ASSERT_EQ(n->paths.size(), 1u);
    const std::vector<v2i> &v = n->paths[0]->outline();
    const auto [low, high] = std::minmax(v.front().x(), v.back().x());
    if (where != Where::Alone) {
      EXPECT_NEAR(low, -80, 10);
      EXPECT_NEAR(high, 8080, 10);
    } else {
      EXPECT_GE(low, 0);
      EXPECT_LE(high, 8000);
    }
    for (const v2i &p : v) {
      EXPECT_EQ(p.y(), 300);
    }
  }
}

TEST_F(ToolpathSolidFillTest, AStripWithAFinelyDividedRoundEndLaysTheSameWhenItsOutlineMovesByAUnit)
{
  m_Metrics->enable_fit_single_path = true;
  // A strip 700 units wide between loops (lines side by side), 8000 between
  // the centres of its round ends, each half of a polygon of 'sides'. The
  // probes across a round end turn its midline back on itself near the end;
  // moved by a unit or divided otherwise, the strip lays the same plastic
  // (length times flow) within half a percent.
  auto stadium = [](double x, double y, int sides) {
    ClipperLib::Path path;
    const double r = 350.0;
    for (const auto &[cx, start] : {std::pair{x + 8000.0, -M_PI / 2}, std::pair{x, M_PI / 2}}) {
      for (int k = 0; k <= sides / 2; ++k) {
        const double a = start + 2.0 * M_PI * k / sides;
        path.emplace_back(ClipperLib::cInt(std::lround(cx + r * std::cos(a))),
                          ClipperLib::cInt(std::lround(y + r * std::sin(a))));
      }
    }
    return path;
  };
  std::vector<double> laid;
  for (const int sides : {48, 192}) {
    for (const int step : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << sides << " sides, moved by " << step);
      const ToolpathNode::Ptr n = node({stadium(1000.0 + step, 1000.0 + step, sides)});
      std::vector<ToolpathProcessor::Strip> strips;
      m_Processor->fitSinglePaths(0, 0, n, false, false, &strips);
      ASSERT_EQ(n->paths.size(), 2u);
      double plastic = 0.0;
      for (const Path::Ptr &path : n->paths) {
        const std::vector<v2i> &v = path->outline();
        for (size_t k = 1; k < v.size(); ++k) {
          plastic += std::hypot(double(v[k].x() - v[k - 1].x()), double(v[k].y() - v[k - 1].y())) *
                     double(path->m_FlowMultiplier);
        }
      }
      laid.push_back(plastic);
    }
  }
  const auto [least, most] = std::minmax_element(laid.begin(), laid.end());
  EXPECT_LT((*most - *least) / *least, 0.005);
}

TEST_F(ToolpathSolidFillTest, LoopsBesideAStripAreWidenedOverIt)
{
  // Two straight loops 10 mm long (W = 400, flow 1) whose beads leave a strip
  // s units wide between them from x 2000 to 6000: over that stretch each
  // gets s / 2 more width and moves s / 4 towards the strip; their far sides
  // stay put. Elsewhere they keep their place and flow. A strip they lay a
  // share of widens them by that share of it (e = s times the share).
  for (const auto &[s, share] : {std::pair{40.0, 1.0}, {100.0, 1.0}, {150.0, 1.0}, {150.0, 0.5}, {100.0, 0.1}}) {
    SCOPED_TRACE(testing::Message() << "strip " << s << " share " << share);
    const double e = s * share;
    const int32_t gapHalf = int32_t(std::lround(200.0 + s / 2.0));
    auto loop = [](int32_t y0, int32_t y1) {
      return Path::Ptr(new Path({v2i(0, y0), v2i(10000, y0), v2i(10000, y1), v2i(0, y1), v2i(0, y0)},
                                PathType::e_Shell, 0, 0, true, 1.0f, 1.0f));
    };
    // The lower loop's top side at y = -gapHalf, the upper's bottom at +gapHalf.
    std::vector<Path::Ptr> paths = {loop(-gapHalf - 2000, -gapHalf), loop(gapHalf, gapHalf + 2000)};
    ToolpathProcessor::Strip strip;
    for (int32_t x = 2000; x <= 6000; x += 200) {
      strip.points.emplace_back(x, 0);
      strip.widths.push_back(s);
    }
    strip.share = share;
    ToolpathProcessor::widenLoopsBeside(paths, {strip}, 400.0);
    for (size_t i = 0; i < 2; ++i) {
      const Path &p = *paths[i];
      ASSERT_EQ(p.flow().size(), p.outline().size());
      EXPECT_EQ(p.outline().front(), p.outline().back());
      double extra = 0.0; // the widened length times the extra flow
      for (size_t k = 1; k < p.outline().size(); ++k) {
        const v2i &a = p.outline()[k - 1], &b = p.outline()[k];
        const double side = i == 0 ? -gapHalf : gapHalf;
        if (p.flow()[k] > 1.0f) {
          EXPECT_NEAR(p.flow()[k], 1.0 + e / 2.0 / 400.0, 1e-4);
          // Moved towards the strip by a quarter of its width (at its ends
          // towards its last point).
          const double moved = (double(b.y()) - side) * (i == 0 ? 1 : -1);
          EXPECT_GE(moved, -1.0);
          EXPECT_LE(moved, e / 4.0 + 1.0);
          EXPECT_TRUE(b.x() > 1500 && b.x() < 6500) << b.x();
          if (b.x() >= 2000 && b.x() <= 6000) {
            EXPECT_NEAR(moved, e / 4.0, 1.0);
          }
          extra += std::hypot(double(b.x() - a.x()), double(b.y() - a.y())) * (double(p.flow()[k]) - 1.0);
        } else if (b.y() == a.y() && std::abs(double(b.y()) - side) < 2.0) {
          EXPECT_TRUE(b.x() < 1800 || b.x() > 6200) << b.x();
        }
      }
      // About the strip's half: 4 mm long, e / 2 wide (in lines of 400).
      EXPECT_NEAR(extra, 4000.0 * e / 2.0 / 400.0, 0.25 * 4000.0 * e / 2.0 / 400.0);
      // The loop may be printed either way round, a segment fed as either of
      // its ends: where the flow changes, the segment is half a width long
      // (and as far as its ends moved towards the strip).
      for (size_t k = 2; k < p.outline().size(); ++k) {
        if (p.flow()[k] != p.flow()[k - 1]) {
          const v2i &a = p.outline()[k - 1], &b = p.outline()[k];
          EXPECT_LE(std::hypot(double(b.x() - a.x()), double(b.y() - a.y())), 200.0 + s / 2.0)
              << b.x();
        }
      }
    }
  }
  // A loop farther away, an open path and a travel are left alone.
  std::vector<Path::Ptr> others = {
      Path::Ptr(new Path({v2i(0, 2000), v2i(10000, 2000), v2i(10000, 4000), v2i(0, 4000), v2i(0, 2000)},
                         PathType::e_Shell, 0, 0, true, 1.0f, 1.0f)),
      Path::Ptr(new Path({v2i(0, 250), v2i(10000, 250)}, PathType::e_GapFill, 0, 0, false, 1.0f, 1.0f))};
  ToolpathProcessor::Strip strip{{v2i(2000, 0), v2i(4000, 0)}, {100.0, 100.0}};
  ToolpathProcessor::widenLoopsBeside(others, {strip}, 400.0);
  EXPECT_TRUE(others[0]->flow().empty());
  EXPECT_EQ(others[0]->outline().size(), 5u);
  EXPECT_TRUE(others[1]->flow().empty());
}

TEST_F(ToolpathSolidFillTest, ALoopWidenedOverOneStripIsWidenedOverTheNextToo)
{
  // A loop (W = 400) between two strips, one above its top side from x 500
  // to 4500 (100 wide), one below its bottom side from x 5500 to 9500 (60
  // wide; a thin wall's strip at a corner, then the middle of a thick wall),
  // handed on one after the other: it keeps the first widening and takes the
  // second, each over its own stretch; where both miss it, it keeps its flow.
  const Path::Ptr loop(new Path({v2i(0, 0), v2i(10000, 0), v2i(10000, 2000), v2i(0, 2000), v2i(0, 0)},
                                PathType::e_Shell, 0, 0, true, 1.0f, 1.0f));
  auto strip = [](int32_t x0, int32_t x1, int32_t y, double w) {
    ToolpathProcessor::Strip s;
    for (int32_t x = x0; x <= x1; x += 200) {
      s.points.emplace_back(x, y);
      s.widths.push_back(w);
    }
    return s;
  };
  std::vector<Path::Ptr> paths = {loop};
  ToolpathProcessor::widenLoopsBeside(paths, {strip(500, 4500, 2000 + 250, 100.0)}, 400.0);
  ToolpathProcessor::widenLoopsBeside(paths, {strip(5500, 9500, -230, 60.0)}, 400.0);
  const Path &p = *paths[0];
  ASSERT_EQ(p.flow().size(), p.outline().size());
  EXPECT_EQ(p.outline().front(), p.outline().back());
  double top = 0.0, bottom = 0.0; // the widened length times the extra flow on each side
  for (size_t k = 1; k < p.outline().size(); ++k) {
    const v2i &a = p.outline()[k - 1], &b = p.outline()[k];
    const double extra = std::hypot(double(b.x() - a.x()), double(b.y() - a.y())) * (double(p.flow()[k]) - 1.0);
    if (p.flow()[k] > 1.0f) {
      if (b.y() > 1000) {
        EXPECT_NEAR(p.flow()[k], 1.0 + 50.0 / 400.0, 1e-4);
        EXPECT_TRUE(b.x() > 0 && b.x() < 5000) << b.x();
        top += extra;
      } else {
        EXPECT_NEAR(p.flow()[k], 1.0 + 30.0 / 400.0, 1e-4);
        EXPECT_TRUE(b.x() > 5000 && b.x() < 10000) << b.x();
        bottom += extra;
      }
    } else {
      EXPECT_FLOAT_EQ(p.flow()[k], 1.0f);
    }
  }
  EXPECT_NEAR(top, 4000.0 * 50.0 / 400.0, 0.25 * 4000.0 * 50.0 / 400.0);
  EXPECT_NEAR(bottom, 4000.0 * 30.0 / 400.0, 0.25 * 4000.0 * 30.0 / 400.0);
  // A strip over a stretch already widened adds its width there.
  ToolpathProcessor::widenLoopsBeside(paths, {strip(1000, 3000, 2000 + 280, 60.0)}, 400.0);
  float widest = 0.0f;
  for (const float f : paths[0]->flow()) {
    widest = std::max(widest, f);
  }
  EXPECT_NEAR(widest, 1.0 + 50.0 / 400.0 + 30.0 / 400.0, 1e-4);
}

TEST_F(ToolpathSolidFillTest, ExtruderWidths)
{
  EXPECT_FLOAT_EQ(m_Metrics->extruderWidthInUnits(0), 400.0f);
  m_Metrics->nozzle_diameter_mm[3] = 0.25f;
  m_Metrics->xy_mm_per_int = 0.002f;
  EXPECT_FLOAT_EQ(m_Metrics->extruderWidthInUnits(3), 125.0f);
  m_Metrics->nozzle_diameter_mm[3] = 0.252f;
  EXPECT_EQ(m_Metrics->extruderWidthInUnitsRounded(3), 126);
}

TEST_F(ToolpathSolidFillTest, AChordAcrossALeftoverWidensOnlyTheLinesStraightBesideIt)
{
  // A straight loop 10 mm long (W = 400) whose top side runs at y = -200,
  // and one sample 100 units wide at (4000, 50): as a strip's sample it
  // draws the vertices within reach towards it; as a chord across a
  // leftover only those within a quarter of W along the line, moved
  // straight across it.
  for (const bool across : {false, true}) {
    SCOPED_TRACE(across ? "chord" : "strip");
    std::vector<Path::Ptr> paths = {
        Path::Ptr(new Path({v2i(0, -2200), v2i(10000, -2200), v2i(10000, -200), v2i(0, -200), v2i(0, -2200)},
                           PathType::e_Shell, 0, 0, true, 1.0f, 1.0f))};
    ToolpathProcessor::Strip sample{{v2i(4000, 50)}, {100.0}};
    sample.across = across;
    ToolpathProcessor::widenLoopsBeside(paths, {sample}, 400.0);
    const Path &p = *paths[0];
    ASSERT_EQ(p.flow().size(), p.outline().size());
    int widened = 0;
    for (size_t k = 1; k < p.outline().size(); ++k) {
      const v2i &b = p.outline()[k];
      if (p.flow()[k] > 1.0f) {
        ++widened;
        EXPECT_NEAR(p.flow()[k], 1.0 + 50.0 / 400.0, 1e-4);
        if (across) {
          EXPECT_LE(std::abs(b.x() - 4000), 100);
          EXPECT_EQ(b.x() % 200, 0) << b.x();
          EXPECT_EQ(b.y(), -200 + 25);
        }
      }
    }
    if (across) {
      EXPECT_EQ(widened, 1);
    } else {
      EXPECT_GT(widened, 1);
    }
  }
}

TEST_F(ToolpathSolidFillTest, ALoneColumnsLoopsAreFedOverTheGapWhereTheyMeetTheirStart)
{
  // One contour within ten widths (W = 400) both ways is a lone column; a
  // larger one, or one with a hole, is not.
  const ClipperLib::Path square = {{0, 0}, {4000, 0}, {4000, 4000}, {0, 4000}};
  EXPECT_TRUE(ToolpathProcessor::isLoneColumn({square}, 400.0));
  EXPECT_FALSE(ToolpathProcessor::isLoneColumn({{{0, 0}, {4001, 0}, {4001, 400}, {0, 400}}}, 400.0));
  EXPECT_FALSE(ToolpathProcessor::isLoneColumn({square, {{1000, 1000}, {1000, 2000}, {2000, 2000}, {2000, 1000}}},
                                               400.0));
  // Past ten widths an island is less and less of a column, by its longer
  // side: none from fourteen widths on, nor with a hole.
  auto bar = [](int32_t x, int32_t y) { return ClipperLib::Paths{{{0, 0}, {x, 0}, {x, y}, {0, y}}}; };
  EXPECT_DOUBLE_EQ(ToolpathProcessor::columnWeight(bar(4000, 4000), 400.0), 1.0);
  EXPECT_DOUBLE_EQ(ToolpathProcessor::columnWeight(bar(400, 4800), 400.0), 0.5);
  EXPECT_DOUBLE_EQ(ToolpathProcessor::columnWeight(bar(5200, 4000), 400.0), 0.25);
  EXPECT_DOUBLE_EQ(ToolpathProcessor::columnWeight(bar(5600, 400), 400.0), 0.0);
  EXPECT_DOUBLE_EQ(ToolpathProcessor::columnWeight(bar(8000, 8000), 400.0), 0.0);
  EXPECT_DOUBLE_EQ(
      ToolpathProcessor::columnWeight({bar(4400, 4400)[0], {{1000, 1000}, {1000, 2000}, {2000, 2000}, {2000, 1000}}},
                                      400.0),
      0.0);
  // A loop 4000 long with a gap of 133 unfed lays its whole length's
  // plastic; an open path, a loop already fed per vertex and one no longer
  // than twice the gap keep their flow.
  auto loop = [](int32_t side) {
    return Path::Ptr(new Path({v2i(0, 0), v2i(side, 0), v2i(side, side), v2i(0, side), v2i(0, 0)}, PathType::e_Shell,
                              0, 0, true, 1.2f, 1.0f));
  };
  std::vector<Path::Ptr> paths = {loop(1000), loop(60),
                                  Path::Ptr(new Path({v2i(0, 0), v2i(1000, 0)}, PathType::e_GapFill, 0, 0, false,
                                                     1.0f, 1.0f)),
                                  loop(1000)};
  paths[3]->flow().assign(5, 1.0f);
  ToolpathProcessor::feedCycleGaps(paths, 0, 133.0);
  EXPECT_NEAR(paths[0]->m_FlowMultiplier, 1.2 * 4000.0 / (4000.0 - 133.0), 1e-5);
  EXPECT_FLOAT_EQ(paths[1]->m_FlowMultiplier, 1.2f);
  EXPECT_FLOAT_EQ(paths[2]->m_FlowMultiplier, 1.0f);
  EXPECT_FLOAT_EQ(paths[3]->m_FlowMultiplier, 1.2f);
  // Only from the given path on.
  std::vector<Path::Ptr> two = {loop(1000), loop(1000)};
  ToolpathProcessor::feedCycleGaps(two, 1, 133.0);
  EXPECT_FLOAT_EQ(two[0]->m_FlowMultiplier, 1.2f);
  EXPECT_GT(two[1]->m_FlowMultiplier, 1.2f);
  // A ring widened over a middle: its loops from the given one on lay the
  // middle's area more, alike, by half their width at most.
  std::vector<Path::Ptr> ring = {loop(1000), loop(1000)};
  ToolpathProcessor::widenRingOver(ring, 1, 4000.0 * 400.0 * 1.2 * 0.25, 400.0, false);
  EXPECT_FLOAT_EQ(ring[0]->m_FlowMultiplier, 1.2f);
  EXPECT_NEAR(ring[1]->m_FlowMultiplier, 1.2 * 1.25, 1e-5);
  ToolpathProcessor::widenRingOver(ring, 0, 1e12, 400.0, false);
  EXPECT_NEAR(ring[0]->m_FlowMultiplier, 1.2 * 1.5, 1e-5);
  // A loop widened per vertex (its flow 1.5 along one of its four sides: as
  // much plastic as 4.5 sides) is left alone, or widened with the rest, its
  // plastic counted per vertex.
  for (const bool perVertex : {false, true}) {
    std::vector<Path::Ptr> two = {loop(1000), loop(1000)};
    two[1]->flow() = {1.0f, 1.0f, 1.0f, 1.0f, 2.0f};
    ToolpathProcessor::widenRingOver(two, 0, (4000.0 + 4500.0) * 400.0 * 1.2 * 0.1, 400.0, perVertex);
    EXPECT_NEAR(two[0]->m_FlowMultiplier, 1.2 * (perVertex ? 1.1 : 1.0 + 0.1 * 8500.0 / 4000.0), 1e-5);
    EXPECT_NEAR(two[1]->m_FlowMultiplier, perVertex ? 1.2 * 1.1 : 1.2, 1e-5);
  }
}

} // namespace
