// ToolpathProcessor, stage 5: the layer's toolpath tree. Per brush its islands
// get a perimeter and shells (rings one extrusion width W apart, in grid units),
// regions that split get one piece node each, and what lies inside the last
// ring becomes bridge, cover, infill and gap nodes; ironing nodes come last.
#include "ToolpathProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Cadmo/Errors/Assert.h"
#include "MetricsFDM.h"
#include "PathTools.h"
#include "PathToolsNarrowParts.h"
#include "PathType.h"

namespace {

// The miter limit of a lone column's rings where they keep the corners of
// the region inside them: a little over the plain limit of 2, which cuts an
// equilateral triangle's corners off or not by the rounding of its outline.
// Sharper corners are cut where the limit reaches, and by degrees nearer
// (a lens's tips squared as before): no step in what a ring lays as a
// corner's angle crosses the limit.
constexpr float k_ColumnMiterLimit = 2.1f;

// The paths of 'node' and of every node below it.
std::vector<Path::Ptr> pathsBelow(const ToolpathNode::Ptr &node)
{
  std::vector<Path::Ptr> lines;
  std::vector<ToolpathNode::Ptr> nodes;
  if (node) {
    nodes.push_back(node);
  }
  while (!nodes.empty()) {
    const ToolpathNode::Ptr next = nodes.back();
    nodes.pop_back();
    nodes.insert(nodes.end(), next->children.begin(), next->children.end());
    lines.insert(lines.end(), next->paths.begin(), next->paths.end());
  }
  return lines;
}

// The paths of the children of 'node' from 'from' on (not below them).
std::vector<Path::Ptr> pathsOfChildren(const ToolpathNode &node, size_t from)
{
  std::vector<Path::Ptr> lines;
  for (size_t i = from; i < node.children.size(); ++i) {
    lines.insert(lines.end(), node.children[i]->paths.begin(), node.children[i]->paths.end());
  }
  return lines;
}

ToolpathNode::Ptr makeNode(uint32_t type, int32_t index, int32_t brush, int32_t extruder,
                           ClipperLib::Paths surface = {})
{
  ToolpathNode::Ptr node(new ToolpathNode);
  node->type = type;
  node->index = index;
  node->brush = brush;
  node->extruder = extruder;
  node->surface = std::move(surface);
  return node;
}

// Of 'region', the islands too narrow all round for a line near the width W
// (under 0.75 W): cover there would be a line far thinner than the nozzle,
// or none. Whole rings (an outline round a hole) are taken out to 'narrow';
// islands of one outline stay, and are listed in 'lone'.
void dropNarrowRings(ClipperLib::Paths &region, float W, std::vector<ClipperLib::Paths> &narrow,
                     std::vector<ClipperLib::Paths> &lone)
{
  if (region.empty()) {
    return;
  }
  const double half = 0.375 * double(W);
  // Narrow all round only if the area is within what a band of that half
  // width along the outline holds (with room for its corners): most covers
  // are far wider, and are told so without an offset.
  auto mayBeNarrow = [&](const ClipperLib::Paths &paths) {
    double length = 0.0;
    for (const ClipperLib::Path &path : paths) {
      for (size_t i = 0; i < path.size(); ++i) {
        const ClipperLib::IntPoint &a = path[i], &b = path[(i + 1) % path.size()];
        length += std::hypot(double(b.X - a.X), double(b.Y - a.Y));
      }
    }
    return std::abs(double(PathTools::totalArea(paths))) <= 2.0 * half * length;
  };
  if (region.size() == 1 && !mayBeNarrow(region)) {
    return;
  }
  ClipperLib::PolyTree tree;
  PathTools::differenceToTree(region, {}, tree, true, true);
  std::vector<ClipperLib::Paths> islands;
  PathTools::groupPolygons(tree, islands);
  ClipperLib::Paths kept;
  bool dropped = false;
  for (ClipperLib::Paths &island : islands) {
    ClipperLib::Paths core;
    const bool thin = mayBeNarrow(island);
    if (thin) {
      PathTools::offsetContours(island, -float(half), core, ClipperLib::jtRound, PathTools::e_ArcTolerance);
    }
    if (thin && core.empty() && island.size() >= 2) {
      dropped = true;
      narrow.push_back(std::move(island));
      continue;
    }
    if (thin && core.empty()) {
      lone.push_back(island);
    }
    kept.insert(kept.end(), island.begin(), island.end());
  }
  if (dropped) {
    region.swap(kept);
  }
}

// Whether the bounding boxes of two contour sets meet: sets whose boxes are
// apart have nothing in common.
bool boxesMeet(const ClipperLib::Paths &a, const ClipperLib::Paths &b)
{
  const v4i p = PathTools::boundingBox(a);
  const v4i q = PathTools::boundingBox(b);
  return p[0] <= q[2] && q[0] <= p[2] && p[1] <= q[3] && q[1] <= p[3];
}

} // namespace

// What the ring loop of one brush shares: the layer, the brush's values, the
// contour-identifier counter, the work queue and the tree's groups.
struct ToolpathProcessor::ShellContext
{
  int layer = 0;
  int32_t brush = -1;
  float W = 0.0f;
  bool printPerimeter = false;
  float numShells = 0.0f;
  bool isSupport = false;
  bool printedFirst = false;
  bool fillGaps = false;
  // The gap the writer leaves unfed where a loop meets its start.
  double cycleGap = 0.0;
  // The columnWeight of the island whose inner region is being filled.
  double columnWeight = 0.0;
  // Its smallCoverShare.
  double coverShare = 0.0;
  double flow = 1.0;
  double shellFlow = 1.0;
  int nextId = 0;
  // What a region that split left between its last ring and the pieces'
  // first rings (strips, leftovers where walls of other widths meet), per
  // piece: its first ring takes its half.
  std::map<ToolpathNode::Ptr, std::shared_ptr<const std::vector<Strip>>> handed;
  std::deque<ToolpathNode::Ptr> queue;
  std::map<int32_t, ToolpathNode::Ptr> groups;
  ToolpathNode::Ptr root;
  const ToolpathProcessingState::BrushRegions *covers = nullptr;
  const ClipperLib::Paths *supportSurface = nullptr;

  // The group of the key of (extruder, support, printed first); a missing one
  // is made the way the tree's set-up makes that kind of group.
  const ToolpathNode::Ptr &group(int32_t extruder, bool support, bool first, int32_t ofBrush)
  {
    const int32_t key = extruderGroupKey(extruder, support, first);
    auto found = groups.find(key);
    if (found == groups.end()) {
      const bool own = support || first;
      ToolpathNode::Ptr node = makeNode(support ? uint32_t(PathType::e_Support) : 0u, own ? 1 : -1, ofBrush, extruder);
      root->children.push_back(node);
      found = groups.emplace(key, node).first;
    }
    return found->second;
  }
};

int32_t ToolpathProcessor::extruderGroupKey(int32_t extruder, bool isSupport, bool isPrintedFirst)
{
  if (isSupport) {
    return extruder + 64;
  }
  if (isPrintedFirst) {
    return extruder + 128;
  }
  return extruder;
}

double ToolpathProcessor::brushValueAtLayer(const char *key, int32_t brush) const
{
  return m_Metrics->getFloatAt(std::string(key) + std::to_string(brush), m_ZMiddle);
}

ToolpathNode::Ptr ToolpathProcessor::computeToolpaths(int layer, const SliceRegions &contours,
                                                      const ToolpathProcessingState::BrushRegions &covers,
                                                      const ToolpathProcessingState::BrushRegions &ironing,
                                                      const ClipperLib::Paths &supportSurface)
{
  ShellContext cx;
  cx.layer = layer;
  cx.root = makeNode(0, -1, -1, -1);
  cx.covers = &covers;
  cx.supportSurface = &supportSurface;

  // Groups: an ordinary brush shares the groups of its two extruders; a
  // support or printed-first brush adds a group of its own (the first one
  // made for a key keeps it).
  for (const auto &entry : contours) {
    const int32_t brush = entry.first;
    CADMO_ASSERT(brush > -1);
    CADMO_ASSERT(brush < MetricsFDM::e_NumBrushes);
    const BrushSettingsFDM &rec = m_Metrics->brushes[size_t(brush)];
    if (!rec.is_support && !rec.printed_first) {
      for (const int32_t extruder : {rec.extruder, rec.infill_extruder}) {
        cx.group(extruder, false, false, brush);
      }
    } else {
      ToolpathNode::Ptr node =
          makeNode(rec.is_support ? uint32_t(PathType::e_Support) : 0u, 1, brush, rec.extruder);
      cx.groups.emplace(extruderGroupKey(rec.extruder, rec.is_support, rec.printed_first), node);
      cx.root->children.push_back(node);
    }
  }

  // Islands and their rings, brush by brush.
  for (const auto &[brush, regions] : contours) {
    const BrushSettingsFDM &rec = m_Metrics->brushes[size_t(brush)];
    cx.brush = brush;
    cx.W = m_Metrics->extruderWidthInUnits(rec.extruder);
    cx.printPerimeter = brushValueAtLayer("print_perimeter_", brush) > 0.5;
    const auto shells = m_NumShellsPerBrush.find(brush);
    cx.numShells = shells == m_NumShellsPerBrush.end() ? 0.0f : shells->second;
    cx.isSupport = rec.is_support;
    cx.printedFirst = rec.printed_first;
    cx.fillGaps = brushValueAtLayer("fill_tiny_gaps_", brush) != 0.0;
    cx.cycleGap = m_Metrics->cycleGapInUnits(rec.extruder);
    cx.flow = brushValueAtLayer("flow_multiplier_", brush);
    cx.shellFlow = brushValueAtLayer("shell_flow_multiplier_", brush);
    cx.nextId = 0;
    cx.queue.clear();

    const ToolpathNode::Ptr &group = cx.group(rec.extruder, rec.is_support, rec.printed_first, brush);
    // Parts too thin for two rings are printed along their middle first; the
    // rings go round the rest.
    ClipperLib::Paths thickPart;
    const bool thinParts = cx.printPerimeter && !cx.isSupport &&
                           printThinParts(layer, brush, regions, group, cx.nextId, thickPart);
    ClipperLib::PolyTree tree;
    PathTools::offsetToTree(thinParts ? thickPart : regions, cx.printPerimeter ? -0.5f * cx.W : 0.0f, tree,
                            ClipperLib::jtRound, m_Tolerance);
    std::vector<ClipperLib::Paths> islands;
    std::vector<std::vector<int>> levels;
    PathTools::groupPolygonsWithLevels(tree, islands, levels, 0);
    for (size_t i = 0; i < islands.size(); ++i) {
      ToolpathNode::Ptr island = makeNode(PathType::e_Perimeter, 0, brush, rec.extruder, std::move(islands[i]));
      for (const int level : levels[i]) {
        island->visible.push_back(level > 0);
      }
      cx.nextId = PathTools::tagPathIds(island->surface, cx.nextId);
      cx.queue.push_back(island);
      CADMO_ASSERT(group->extruder == island->extruder);
      group->children.push_back(island);
    }
    while (!cx.queue.empty()) {
      const ToolpathNode::Ptr current = cx.queue.front();
      cx.queue.pop_front();
      processShellNode(cx, current);
    }
  }

  // Ironing nodes under the plain group of their brush's extruder. Support
  // brushes are never ironed.
  for (const auto &[brush, region] : ironing) {
    if (brush < 0 || brush >= MetricsFDM::e_NumBrushes || region.empty()) {
      continue;
    }
    const BrushSettingsFDM &rec = m_Metrics->brushes[size_t(brush)];
    if (!rec.enable_ironing || rec.is_support) {
      continue;
    }
    ToolpathNode::Ptr node =
        makeNode(PathType::e_Ironing | PathType::e_NoRetract, 0, brush, rec.extruder, region);
    node->keepOrder = true;
    const ToolpathNode::Ptr &group = cx.group(rec.extruder, false, false, brush);
    CADMO_ASSERT(group->extruder == node->extruder);
    group->children.push_back(node);
    if (rec.ironing_type != 0) {
      fillIroning(layer, node, brush, region);
    } else {
      for (int pass = layer + rec.ironing_nb_passes - 1; pass >= layer; --pass) {
        fillIroning(pass, node, brush, region);
      }
    }
  }
  return cx.root;
}

void ToolpathProcessor::processShellNode(ShellContext &cx, const ToolpathNode::Ptr &current)
{
  const float W = cx.W;
  const int32_t brush = cx.brush;
  const BrushSettingsFDM &rec = m_Metrics->brushes[size_t(brush)];
  const ClipperLib::Paths g = current->surface;
  ClipperLib::Paths l = g;
  size_t c = l.size();
  // A lone column: its rings are short, so the gap each leaves unfed where
  // it meets its start is a large share of it, and what they leave between
  // them (at its corners, in its middle) is the column's own. Just past a
  // column's size, an island gets a share of that ('weight'). A thin wall
  // running on from it changes none of this: its line lies outside it.
  const double weight = columnWeight(g, double(W));
  const double coverShare = smallCoverShare(g, double(W));
  const bool column = weight > 0.0;
  auto feedGaps = [&](size_t from) {
    if (column) {
      feedCycleGaps(current->paths, from, cx.cycleGap * weight);
    }
  };
  float K = 0.0f;
  int k = current->index;
  // Where the paths of the last ring laid start.
  size_t lastRing = current->paths.size();

  for (;;) {
    // The region inside level k: l itself, else g shrunk by the disc of K,
    // opened when the shrink changed its number of contours.
    ClipperLib::Paths h;
    if (K == 0.0f) {
      h = l;
    } else {
      m_DiscOffsets->offsetByDisc(g, -K, h);
      // (A middle shrunk to nothing may come back as a contour without
      // points: none, not one a ring goes round.)
      h.erase(std::remove_if(h.begin(), h.end(), [](const ClipperLib::Path &contour) { return contour.size() < 3; }),
              h.end());
      if (h.size() != c) {
        ClipperLib::Paths opened;
        m_DiscOffsets->openByDisc(h, W / 10.0f, opened);
        h.swap(opened);
      }
    }

    if (h.empty()) {
      // Too thin for another ring: the rest becomes one gap node. At level 0
      // only an empty island gets here; it stays without paths.
      if (k > 0) {
        // The rest and its lay are the same on every layer of a prism: kept.
        ClipperLib::Paths rest;
        int32_t bits = 0;
        std::memcpy(&bits, &W, sizeof bits);
        m_DiscOffsets->keep(PathTools::DiscOffsetCache::e_Caller + 9, bits, l, rest, [&](ClipperLib::Paths &result) {
          result = l;
          PathTools::openingOffset(result, 0.01f * W, 0.01f * W, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
        });
        if (!rest.empty()) {
          ToolpathNode::Ptr gap = makeNode(PathType::e_Infill, k + 1, brush, current->extruder, std::move(rest));
          current->children.push_back(gap);
          // What is too narrow for a line of its own goes to the rings
          // beside it, and so does what the gap's lines and strips leave:
          // where strips of walls of other widths meet, where a line ends
          // short of the ring, and all of a rest that has neither (one
          // shorter than two widths has no middle line: where a thicker
          // wall's last ring dips into a thinner wall at a T, what it rings
          // there). A lone column's middle, just too small for a line or one
          // more ring, is laid by its innermost ring below instead.
          std::vector<Strip> strips;
          const bool middle = column && weight >= 1.0;
          layGap(cx, gap, strips, middle ? e_LeftoverWithStrips : e_LeftoverAlways);
          if (gap->children.empty() && strips.empty() && middle) {
            // A lone column's middle, too small for a line or one more
            // ring: its innermost ring lays the plastic the middle's lines
            // leave of it, a little wider all round; lines that lap each
            // other there lay no more than the middle holds. (Measured as
            // plastic, not as what the lines cover: a line's round ends
            // reach over the ring.)
            const double inside = std::abs(double(PathTools::totalArea(gap->surface)));
            widenRingOver(current->paths, lastRing, inside - laidArea(gap->paths, double(W)), double(W), false);
            layAtMost(gap->paths, inside, double(W));
          } else if (column && gap->children.empty()) {
            // A lone column's middle with strips, and one just past a
            // column's size: lines that lap each other there lay no more
            // than the middle holds, and of what they lay past it the share
            // the weight leaves.
            const double inside = std::abs(double(PathTools::totalArea(gap->surface)));
            const double lines = laidArea(gap->paths, double(W));
            if (lines > inside) {
              layAtMost(gap->paths, inside + (1.0 - weight) * (lines - inside), double(W));
            }
          }
          // A rest with neither lines nor a middle of its own (its strips
          // are all chords across it), and a lone column's middle laid by
          // its strips alone (a lens too thin for a line, whose strip
          // widened the loops by far more than it holds): the loops round
          // it lay its area, no more.
          const bool chords =
              std::all_of(strips.begin(), strips.end(), [](const Strip &strip) { return strip.across; });
          if (gap->paths.empty() && (chords || middle)) {
            const double area = std::abs(double(PathTools::totalArea(gap->surface)));
            const double share = shareWithin(current->paths, strips, area, double(W));
            for (Strip &strip : strips) {
              strip.share *= share;
            }
          }
          widenLoopsBeside(current->paths, strips, double(W));
        }
      }
      return;
    }

    if (h.size() > c) {
      // The region splits: one piece node per island of g shrunk by K, each
      // printing level k itself, processed next.
      // With "fill tiny gaps" off, the gaps get no lines, but their strips
      // still go to the loops beside them: the rings before and the pieces'
      // first rings, laid later (what the pieces' rings leave, where walls
      // of other widths meet, too).
      std::vector<Strip> later;
      fillTinyGaps(cx.layer, l, 1.2f * W, h, {}, current, brush, false, cx.fillGaps, true, &later);
      const auto handed = std::make_shared<const std::vector<Strip>>(std::move(later));
      ClipperLib::Paths shrunk;
      ClipperLib::Paths thinned;
      PathTools::offsetContours(g, -K, shrunk, ClipperLib::jtRound, PathTools::e_ArcTolerance);
      PathTools::offsetContours(shrunk, -W / 10.0f, thinned, ClipperLib::jtRound, PathTools::e_ArcTolerance);
      ClipperLib::PolyTree tree;
      PathTools::offsetToTree(thinned, W / 10.0f, tree, ClipperLib::jtRound, PathTools::e_ArcTolerance);
      std::vector<ClipperLib::Paths> pieces;
      PathTools::groupPolygons(tree, pieces);
      for (ClipperLib::Paths &piece : pieces) {
        ToolpathNode::Ptr node = makeNode(PathType::e_Shell, k, brush, current->extruder, std::move(piece));
        cx.nextId = PathTools::tagPathIds(node->surface, cx.nextId);
        if (!handed->empty()) {
          cx.handed[node] = handed;
        }
        current->children.push_back(node);
        cx.queue.push_front(node);
      }
      return;
    }

    ClipperLib::Paths t;
    const float speed = rec.speed_multiplier;
    if (k == 0) {
      // The perimeter: the contours of h themselves.
      CADMO_ASSERT(current->type == PathType::e_Perimeter);
      CADMO_ASSERT(!current->visible.empty());
      if (cx.printPerimeter) {
        CADMO_ASSERT(current->extruder == rec.extruder);
        lastRing = current->paths.size();
        for (size_t i = 0; i < h.size(); ++i) {
          int32_t type = PathType::e_Support;
          if (!cx.isSupport) {
            const bool visible = i < current->visible.size() && current->visible[i];
            type = visible ? (PathType::e_Perimeter | PathType::e_Visible) : PathType::e_Perimeter;
          }
          PathTools::appendPathFromClipper(h[i], current->paths, true, current->extruder, type, float(cx.flow), speed,
                                           m_Tolerance);
        }
        // Scarf joints replace a perimeter's gap by a ramp and its overlap.
        if (!m_Metrics->gen_scarf_joints) {
          feedGaps(0);
        }
      }
      t = h;
    } else {
      // A shell: h is the ring's inner edge, its centre line half a width out.
      ClipperLib::Paths m;
      bool mitred = false;
      if (column) {
        // A lone column's ring keeps the corners of the region inside it
        // (a disc's round corners would leave the column's corners open),
        // unless what it then lays past the ring before it (round a speck
        // in a round column, a square ring reaches into it) is more than
        // what the round ring would leave open.
        ClipperLib::Paths band, outside, round, open;
        PathTools::offsetMiterCut(h, W, band, k_ColumnMiterLimit);
        PathTools::differenceContours(band, l, outside, ClipperLib::pftPositive);
        m_DiscOffsets->offsetByDisc(h, double(W), round);
        PathTools::differenceContours(l, round, open, ClipperLib::pftPositive);
        mitred = std::abs(double(PathTools::totalArea(outside))) <= std::abs(double(PathTools::totalArea(open)));
      }
      if (mitred && weight >= 1.0) {
        PathTools::offsetMiterCut(h, 0.5f * W, m, k_ColumnMiterLimit);
      } else if (mitred) {
        // Just past a column's size its corners round off by degrees: grown
        // with mitres by its weight's share of half a width, then by a disc
        // the rest of the way (corners of that radius).
        ClipperLib::Paths sharp;
        PathTools::offsetMiterCut(h, float(weight) * 0.5f * W, sharp, k_ColumnMiterLimit);
        m_DiscOffsets->offsetByDisc(sharp, (1.0 - weight) * 0.5 * double(W), m);
      } else {
        m_DiscOffsets->offsetByDisc(h, 0.5f * W, m);
      }
      const size_t first = current->paths.size();
      lastRing = first;
      PathTools::appendPathsFromClipper(m, current->paths, true, rec.extruder,
                                        cx.isSupport ? PathType::e_Support : PathType::e_Shell,
                                        float(cx.flow * cx.shellFlow), speed, m_Tolerance);
      if (const auto found = cx.handed.find(current); found != cx.handed.end()) {
        std::vector<Path::Ptr> ring(current->paths.begin() + long(first), current->paths.end());
        widenLoopsBeside(ring, *found->second, double(W));
        cx.handed.erase(found);
      }
      // What a lone column's ring lays, before it is fed over its gap.
      const double ringLaid = column ? laidArea({current->paths.begin() + long(first), current->paths.end()}, double(W))
                                     : 0.0;
      feedGaps(first);
      t = m;
      const size_t gapsBefore = current->children.size();
      // A lone column's ring is widened over what it leaves below, as a
      // whole; past a column's size, what the ring leaves that is larger
      // than a round corner's pocket goes more and more to the loops beside
      // it instead: by the share the ring is not widened by.
      const double loopsBefore = column ? laidArea(current->paths, double(W)) : 0.0;
      const double handedOn =
          fillTinyGaps(cx.layer, l, 1.2f * W, h, {}, current, brush, false, cx.fillGaps, false, nullptr, 1.0 - weight);
      if (column) {
        // A lone column's ring lays the band between the ring before it
        // and its own inner edge, with the gaps beside it and the strips
        // handed to the loops: where its corners are cut short (a
        // triangle's), it is widened over what they leave. What the loops
        // lay of the pieces handed on is the rest's (its share of what is
        // left), not the ring's.
        double laid = ringLaid + laidArea(current->paths, double(W)) - loopsBefore - handedOn;
        for (size_t i = gapsBefore; i < current->children.size(); ++i) {
          laid += laidArea(current->children[i]->paths, double(W));
        }
        const double band =
            std::abs(double(PathTools::totalArea(l))) - std::abs(double(PathTools::totalArea(h)));
        if (laid > band) {
          // The lines of the gaps beside it lap the loops (a ring round a
          // middle too thin for another cut short at its tips, the lines of
          // the pockets it leaves there running on over it): they lay no
          // more than the band holds, by the weight's share, at least half
          // of what they would.
          std::vector<Path::Ptr> lines = pathsOfChildren(*current, gapsBefore);
          const double gaps = laidArea(lines, double(W));
          layAtMost(lines, std::max(0.5 * gaps, gaps - (laid - band) * weight), double(W));
        }
        widenRingOver(current->paths, first, (band - laid) * weight, double(W), true);
      }
    }

    if (float(k) >= cx.numShells) {
      cx.columnWeight = weight;
      cx.coverShare = coverShare;
      fillInnerRegion(cx, current, k, t, lastRing);
      return;
    }
    if (k == 0 && cx.printPerimeter) {
      K += 0.5f * W;
      m_DiscOffsets->offsetByDisc(g, -K, h);
    }
    l = h;
    c = h.size();
    K += W;
    ++k;
  }
}

void ToolpathProcessor::fillInnerRegion(ShellContext &cx, const ToolpathNode::Ptr &current, int level,
                                        const ClipperLib::Paths &centreLines, size_t lastRing)
{
  const float W = cx.W;
  const int32_t brush = cx.brush;
  const BrushSettingsFDM &rec = m_Metrics->brushes[size_t(brush)];

  ClipperLib::Paths f;
  if (cx.printPerimeter || cx.numShells > 0.0f) {
    const float delta = -0.5f * W;
    int32_t bits = 0;
    std::memcpy(&bits, &delta, sizeof bits);
    m_DiscOffsets->keep(PathTools::DiscOffsetCache::e_Caller + 1, bits, centreLines, f, [&](ClipperLib::Paths &result) {
      PathTools::offsetContours(centreLines, delta, result, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
    });
  } else {
    f = centreLines;
  }

  // Bridges over what the layer below leaves unsupported.
  if (cx.layer > 0 && rec.cover_thickness_mm > 0.0f) {
    ClipperLib::PolyTree unsupported;
    PathTools::differenceToTree(f, *cx.supportSurface, unsupported, true, true);
    std::vector<ClipperLib::Paths> regions;
    std::vector<float> angles;
    findBridgeRegions(unsupported, regions, angles);
    for (size_t i = 0; i < regions.size(); ++i) {
      ToolpathNode::Ptr bridge = makeNode(PathType::e_Bridge, level + 1, brush, current->extruder, regions[i]);
      current->children.push_back(bridge);
      if (fillBridge(cx.layer, *cx.supportSurface, bridge, brush, angles[i])) {
        ClipperLib::Paths rest;
        PathTools::differenceContours(f, regions[i], rest, ClipperLib::pftPositive);
        f.swap(rest);
      }
    }
  }

  // Covers.
  const auto covers = cx.covers->find(brush);
  if (covers == cx.covers->end()) {
    return;
  }
  // Covers away from the region (atop another column) have nothing of it.
  ClipperLib::Paths e;
  if (boxesMeet(f, covers->second)) {
    PathTools::intersectContours(f, covers->second, e);
  }
  std::vector<ClipperLib::Paths> narrow, lone;
  dropNarrowRings(e, W, narrow, lone);
  // Of the rings, those with loops on both sides go to those loops; the
  // others go to the infill (and all to the cavity maker, which fills the
  // region inside the loops itself).
  const bool cavity = m_DeferredFills != nullptr ? m_DeferredCavity : !m_Cavity.isNull();
  const bool toCavity = cavity && m_Metrics->getIntOr("cavity_brush", 0) == brush;
  const ClipperLib::Paths handed = toCavity ? ClipperLib::Paths() : handNarrowRingsOn(current, f, narrow);
  ClipperLib::Paths p = e;
  PathTools::openingOffset(p, 0.01f * W, 0.01f * W, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  ToolpathNode::Ptr cover;
  if (!p.empty()) {
    cover = makeNode(PathType::e_Cover | PathType::e_Infill, level + 1, brush, current->extruder, std::move(p));
    current->children.push_back(cover);
    fillCovers(cx.layer, f, cover, brush);
  }
  // What the cover lays no line over in an island of one outline with
  // loops all round is laid by the last ring.
  if (!toCavity) {
    layLoneIslandsByRing(current, f, narrow, lone, lastRing, cover);
  }
  // A lone island's cover of few lines, all of the region inside the last
  // ring: that ring lays the island's share of what the lines leave open,
  // so that what the layer lays does not swing with where they fall.
  if (!toCavity && cover && cx.coverShare > 0.0 && narrow.empty() && lone.empty() && f.size() == 1) {
    const double area = std::abs(double(PathTools::totalArea(f)));
    const double covered = std::abs(double(PathTools::totalArea(e)));
    if (covered >= 0.99 * area) {
      evenOutFill(current->paths, lastRing, cover, area, cx.coverShare, double(W));
    }
  }

  // Infill printed by another extruder hangs under a carrier in its group.
  ToolpathNode::Ptr holder = current;
  if (rec.infill_extruder != rec.extruder) {
    ToolpathNode::Ptr carrier = makeNode(PathType::e_Infill, level, brush, rec.infill_extruder, f);
    const ToolpathNode::Ptr &group = cx.group(rec.infill_extruder, rec.is_support, rec.printed_first, brush);
    CADMO_ASSERT(group->extruder == carrier->extruder);
    group->children.push_back(carrier);
    holder = carrier;
  }

  // The cavity brush hands its slice to the cavity maker instead.
  if (toCavity) {
    if (m_DeferredFills != nullptr) {
      m_DeferredFills->push_back(DeferredFill{ToolpathNode::Ptr(), brush, true, centreLines, covers->second});
    } else {
      m_Cavity->addSlice(cx.layer, centreLines, covers->second);
    }
    return;
  }

  ClipperLib::Paths r;
  if (handed.empty()) {
    PathTools::differenceContours(f, e, r, ClipperLib::pftPositive);
  } else {
    ClipperLib::Paths taken = e;
    taken.insert(taken.end(), handed.begin(), handed.end());
    PathTools::differenceContours(f, taken, r, ClipperLib::pftPositive);
  }
  ClipperLib::Paths opened;
  m_DiscOffsets->openByDisc(r, 0.1f * W, opened);
  // A lone island's solid infill, all of the region inside the last ring:
  // as with its cover, that ring lays its share of what the lines (and the
  // strips the narrow parts hand the loops) leave open.
  const double area = std::abs(double(PathTools::totalArea(f)));
  const bool evenOut = cx.coverShare > 0.0 && e.empty() && handed.empty() && f.size() == 1 &&
                       std::abs(double(PathTools::totalArea(opened))) >= 0.99 * area &&
                       brushValueAtLayer("infill_percentage_", brush) >= 100.0;
  std::vector<Path::Ptr> ring;
  double open = 0.0;
  if (evenOut) {
    std::copy_if(current->paths.begin() + long(lastRing), current->paths.end(), std::back_inserter(ring),
                 [](const Path::Ptr &p) { return p->isCyclic(); });
    open = area + laidArea(ring, double(W));
  }
  const size_t before = current->children.size();
  layNarrowInterior(cx, current, level, opened);
  std::vector<Path::Ptr> narrowLines;
  if (evenOut) {
    open -= laidArea(ring, double(W));
    narrowLines = pathsOfChildren(*current, before);
    open -= laidArea(narrowLines, double(W));
  }
  if (!opened.empty()) {
    ToolpathNode::Ptr infill = makeNode(PathType::e_Infill, level + 1, brush, holder->extruder, std::move(opened));
    holder->children.push_back(infill);
    DeferredFill fill{infill, brush, false, {}, {}, {}, 0.0, 0.0, double(W)};
    if (evenOut) {
      fill.ring = ring;
      fill.open = open;
      fill.share = cx.coverShare;
    }
    if (m_DeferredFills != nullptr) {
      m_DeferredFills->push_back(std::move(fill));
    } else {
      fillInfill(cx.layer, infill, brush);
      layWhatInfillLeaves(fill);
    }
  } else if (evenOut && open > 0.0) {
    widenRingOver(ring, 0, open * cx.coverShare, double(W), true);
  } else if (evenOut && open < 0.0) {
    // The narrow parts' lines lay more than the region holds.
    layAtMost(narrowLines, laidArea(narrowLines, double(W)) + open * cx.coverShare, double(W));
  }
}

void ToolpathProcessor::layWhatInfillLeaves(const DeferredFill &fill)
{
  const double W = fill.W;
  if (fill.ring.empty() || !(fill.share > 0.0)) {
    return;
  }
  std::vector<Path::Ptr> ring = fill.ring;
  evenOutFill(ring, 0, fill.node, fill.open, fill.share, W);
}

void ToolpathProcessor::evenOutFill(std::vector<Path::Ptr> &ring, size_t from, const ToolpathNode::Ptr &fill,
                                    double area, double share, double W)
{
  std::vector<Path::Ptr> lines = pathsBelow(fill);
  const double laid = laidArea(lines, W);
  if (area > laid) {
    // What the lines leave open: the ring beside it lays it.
    widenRingOver(ring, from, (area - laid) * share, W, true);
  } else if (laid > area) {
    // Lines that run on over the ring or lap each other: no more than the
    // region holds.
    layAtMost(lines, area + (1.0 - share) * (laid - area), W);
  }
}

ClipperLib::Paths ToolpathProcessor::handNarrowRingsOn(const ToolpathNode::Ptr &current, const ClipperLib::Paths &f,
                                                     const std::vector<ClipperLib::Paths> &narrow)
{
  ClipperLib::Paths handed;
  if (narrow.empty()) {
    return handed;
  }
  const float W = m_Metrics->extruderWidthInUnits(current->extruder);
  // What else of the inner region a ring may border: infill, or cover wide
  // enough for lines.
  ClipperLib::Paths all, others;
  for (const ClipperLib::Paths &ring : narrow) {
    all.insert(all.end(), ring.begin(), ring.end());
  }
  PathTools::differenceContours(f, all, others, ClipperLib::pftPositive);
  PathTools::openingOffset(others, 0.01f * W, 0.01f * W, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  std::vector<Strip> strips;
  for (const ClipperLib::Paths &ring : narrow) {
    // A ring that borders nothing else of the region (less than a width's
    // length of it) lies between the loops round the region, on both sides.
    ClipperLib::Paths grown, touching;
    PathTools::offsetContours(ring, 0.1f * W, grown, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
    PathTools::intersectContours(grown, others, touching);
    if (std::abs(double(PathTools::totalArea(touching))) > 0.1 * double(W) * double(W)) {
      continue;
    }
    std::vector<Midline> midlines;
    traceMidlines(ring, current->extruder, midlines);
    if (midlines.empty()) {
      continue;
    }
    for (Midline &line : midlines) {
      strips.push_back(std::move(line.samples));
    }
    handed.insert(handed.end(), ring.begin(), ring.end());
  }
  // Each loop takes half the ring's width beside it: under 0.375 W.
  widenLoopsBeside(current->paths, strips, double(W));
  return handed;
}

void ToolpathProcessor::layLoneIslandsByRing(const ToolpathNode::Ptr &current, const ClipperLib::Paths &f,
                                             const std::vector<ClipperLib::Paths> &rings,
                                             const std::vector<ClipperLib::Paths> &lone, size_t lastRing,
                                             const ToolpathNode::Ptr &cover)
{
  if (lone.empty()) {
    return;
  }
  const double W = double(m_Metrics->extruderWidthInUnits(current->extruder));
  // What else of the inner region an island may border: infill, or cover
  // wide enough for lines.
  ClipperLib::Paths all, others;
  for (const std::vector<ClipperLib::Paths> *islands : {&rings, &lone}) {
    for (const ClipperLib::Paths &island : *islands) {
      all.insert(all.end(), island.begin(), island.end());
    }
  }
  PathTools::differenceContours(f, all, others, ClipperLib::pftPositive);
  PathTools::openingOffset(others, 0.01f * float(W), 0.01f * float(W), ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  // The cover's lines (and its gaps' lines).
  std::vector<Path::Ptr> lines = pathsBelow(cover);
  // Whether a path's outline comes within 'margin' of the box.
  auto near = [](const std::vector<v2i> &v, const v4i &box, double margin) {
    v4i b(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
          std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min());
    for (const v2i &q : v) {
      b = v4i(std::min(b[0], q.x()), std::min(b[1], q.y()), std::max(b[2], q.x()), std::max(b[3], q.y()));
    }
    return double(b[0]) <= double(box[2]) + margin && double(box[0]) <= double(b[2]) + margin &&
           double(b[1]) <= double(box[3]) + margin && double(box[1]) <= double(b[3]) + margin;
  };
  for (const ClipperLib::Paths &island : lone) {
    // What the cover's lines lay in it (their length within it times their
    // width): the rest is left to the ring, so that the plastic does not
    // jump where a short line begins to fit.
    const v4i box = PathTools::boundingBox(island);
    double inside = 0.0;
    for (const Path::Ptr &line : lines) {
      const std::vector<v2i> &v = line->outline();
      if (v.size() < 2 || !near(v, box, 0.0)) {
        continue;
      }
      ClipperLib::Path open;
      for (const v2i &q : v) {
        open.emplace_back(q.x(), q.y());
      }
      ClipperLib::Paths within;
      PathTools::intersectOpenPaths({open}, island, within);
      double flow = 1.0;
      if (!line->flow().empty()) {
        flow = 0.0;
        for (const float f : line->flow()) {
          flow += double(f);
        }
        flow /= double(line->flow().size());
      }
      inside += PathTools::totalPathsLength(within) * W * double(line->m_FlowMultiplier) * flow;
    }
    const double rest = std::abs(double(PathTools::totalArea(island))) - inside;
    if (!(rest > 0.0)) {
      continue;
    }
    // An island that borders nothing else of the region (less than a
    // width's length of it) lies inside the last ring, on every side.
    ClipperLib::Paths grown, touching;
    PathTools::offsetContours(island, 0.1f * float(W), grown, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
    PathTools::intersectContours(grown, others, touching);
    if (std::abs(double(PathTools::totalArea(touching))) > 0.1 * W * W) {
      continue;
    }
    // The loops of that ring beside it (their boxes within a width of its
    // box) lay it, a little wider all round, as a lone column's innermost
    // ring lays a middle too small for a line.
    auto beside = [&](const Path &path) {
      const std::vector<v2i> &v = path.outline();
      return (path.getType() & PathType::e_Travel) == 0 && path.isCyclic() && v.size() >= 3 && path.zOffset().empty() &&
             path.m_FlowMultiplier > 0.0f && near(v, box, W);
    };
    std::vector<Path::Ptr> ring;
    for (size_t i = lastRing; i < current->paths.size(); ++i) {
      if (beside(*current->paths[i])) {
        ring.push_back(current->paths[i]);
      }
    }
    const double ringLays = laidArea(ring, W);
    if (!(ringLays > 0.0)) {
      continue;
    }
    // At most half as much again: a larger island is no ring's to lay.
    const double more = std::min(rest / ringLays, 0.5);
    for (const Path::Ptr &path : ring) {
      path->m_FlowMultiplier = float(double(path->m_FlowMultiplier) * (1.0 + more));
    }
  }
}

void ToolpathProcessor::layNarrowInterior(ShellContext &cx, const ToolpathNode::Ptr &current, int level,
                                          ClipperLib::Paths &interior)
{
  if (interior.empty() || cx.isSupport) {
    return;
  }
  const float W = cx.W;
  // Most interiors have nothing narrow, which a pass over their edges shows
  // at a fraction of the opening's cost.
  if (PathTools::provenWide(interior, double(W))) {
    return;
  }
  // The parts narrower than two widths: what an opening by a width (mitred,
  // so that the corners of a wider interior stay) takes away, but for
  // slivers of its rounding; the same on every layer of a prism, so kept.
  ClipperLib::Paths narrow;
  int32_t bits = 0;
  std::memcpy(&bits, &W, sizeof bits);
  m_DiscOffsets->keep(PathTools::DiscOffsetCache::e_Caller + 2, bits, interior, narrow,
                      [&](ClipperLib::Paths &result) { PathTools::narrowParts(interior, W, result); });
  if (std::abs(double(PathTools::totalArea(narrow))) < 0.25 * double(W) * double(W)) {
    return;
  }
  // Laid as the gap of a region too thin for another ring, not as infill:
  // the corner piece where thick walls meet, an interior too narrow for
  // infill lines. What is too narrow for a line of its own, and what the
  // gap's lines leave against the ring, goes to the rings beside it.
  ToolpathNode::Ptr gap = makeNode(PathType::e_Infill, level + 1, cx.brush, current->extruder, narrow);
  current->children.push_back(gap);
  std::vector<Strip> strips;
  layGap(cx, gap, strips);
  if (cx.columnWeight > 0.0 && !strips.empty()) {
    // A lone column's middle: the rings round it lay what the gap's lines
    // leave of it, no more (the chords across a middle narrow both ways
    // widen the ring on every side of it); just past a column's size, of
    // what they would lay past that, the share the weight leaves.
    const double left = std::max(0.0, std::abs(double(PathTools::totalArea(narrow))) -
                                          laidArea(gap->paths, double(W)));
    const double within = left > 0.0 ? shareWithin(current->paths, strips, left, double(W)) : 0.0;
    const double share = within + (1.0 - cx.columnWeight) * (1.0 - within);
    for (Strip &strip : strips) {
      strip.share *= share;
    }
  }
  widenLoopsBeside(current->paths, strips, double(W));
  // The rest, without the slivers its cut leaves: kept like the parts.
  ClipperLib::Paths rest;
  m_DiscOffsets->keep(PathTools::DiscOffsetCache::e_Caller + 4, bits, interior, rest, [&](ClipperLib::Paths &result) {
    ClipperLib::Paths cut;
    PathTools::differenceContours(interior, narrow, cut, ClipperLib::pftPositive);
    PathTools::openByDisc(cut, 0.1f * W, result);
  });
  interior.swap(rest);
}

void ToolpathProcessor::layGap(const ShellContext &cx, const ToolpathNode::Ptr &gap, std::vector<Strip> &strips,
                               GapLeftover leftover)
{
  const double W = double(cx.W);
  auto lay = [&]() {
    fillSolid(cx.layer, gap, cx.brush, false, false, false, &strips);
    const bool handOn = leftover == e_LeftoverAlways || !strips.empty();
    if (gap->children.empty() && handOn) {
      ClipperLib::Paths filled;
      linesBand(gap->paths, W, filled);
      handLeftoverOn(gap->surface, std::move(filled), W, strips);
    }
  };
  // The lines and strips of a gap depend on its outline and, of the layer,
  // only on the lines' turn and the flows there: those of a prism's layers
  // are kept and copied.
  struct Laid
  {
    std::vector<Path> paths;
    bool keepOrder = false;
    std::vector<Strip> strips;
  };
  const BrushSettingsFDM &rec = m_Metrics->brushes[size_t(cx.brush)];
  const float flows[2] = {float(brushValueAtLayer("flow_multiplier_", cx.brush)),
                          float(brushValueAtLayer("shell_flow_multiplier_", cx.brush))};
  int32_t bits[2] = {0, 0};
  std::memcpy(bits, flows, sizeof bits);
  ClipperLib::Paths key = gap->surface;
  key.push_back({ClipperLib::IntPoint(cx.brush, gap->extruder, rec.infill_extruder),
                 ClipperLib::IntPoint(cx.layer % 2 != 0 ? 1 : 0, bits[0], bits[1])});
  bool laidHere = false;
  const std::shared_ptr<const void> kept =
      m_DiscOffsets->keepShared(PathTools::DiscOffsetCache::e_Caller + 3, leftover, key, [&]() -> std::shared_ptr<const void> {
        laidHere = true;
        lay();
        if (!gap->children.empty()) {
          return nullptr;
        }
        auto laid = std::make_shared<Laid>();
        for (const Path::Ptr &path : gap->paths) {
          laid->paths.push_back(*path);
        }
        laid->keepOrder = gap->keepOrder;
        laid->strips = strips;
        return laid;
      });
  if (laidHere) {
    return;
  }
  // Kept from another layer: copies, since later steps change paths.
  const Laid &laid = *std::static_pointer_cast<const Laid>(kept);
  for (const Path &path : laid.paths) {
    gap->paths.push_back(Path::Ptr(new Path(path)));
  }
  gap->keepOrder = laid.keepOrder;
  strips = laid.strips;
}

void ToolpathProcessor::findBridgeRegions(const ClipperLib::PolyNode &tree, std::vector<ClipperLib::Paths> &regions,
                                          std::vector<float> &angles) const
{
  regions.clear();
  angles.clear();
  std::vector<ClipperLib::Paths> islands;
  PathTools::groupPolygons(tree, islands);
  const int64_t minArea = int64_t(25.0f / m_Metrics->xy_mm_per_int);
  for (ClipperLib::Paths &island : islands) {
    if (std::llabs(PathTools::totalArea(island)) <= minArea) {
      continue;
    }
    v2d centroid, axes[2];
    PathTools::centroidAndInertia(island, centroid, axes[0], axes[1]);
    double lo[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    double hi[2] = {-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    for (const ClipperLib::Path &contour : island) {
      for (const ClipperLib::IntPoint &q : contour) {
        const v2d d(double(q.X) - centroid.x(), double(q.Y) - centroid.y());
        for (int a = 0; a < 2; ++a) {
          const double s = d.x() * axes[a].x() + d.y() * axes[a].y();
          lo[a] = std::min(lo[a], s);
          hi[a] = std::max(hi[a], s);
        }
      }
    }
    const v2d &axis = (hi[1] - lo[1]) > (hi[0] - lo[0]) ? axes[1] : axes[0];
    angles.push_back(float(std::atan2(axis.y(), axis.x())));
    regions.push_back(std::move(island));
  }
}

bool ToolpathProcessor::isLoneColumn(const ClipperLib::Paths &surface, double W)
{
  return columnWeight(surface, W) >= 1.0;
}

double ToolpathProcessor::columnWeight(const ClipperLib::Paths &surface, double W)
{
  if (surface.size() != 1 || surface.front().size() < 3 || !(W > 0.0)) {
    return 0.0;
  }
  const v4i box = PathTools::boundingBox(surface);
  const double widths = std::max(double(box[2] - box[0]), double(box[3] - box[1])) / W;
  if (widths <= k_ColumnWidths) {
    return 1.0;
  }
  return std::max(0.0, 1.0 - (widths - k_ColumnWidths) / k_ColumnFade);
}

double ToolpathProcessor::smallCoverShare(const ClipperLib::Paths &surface, double W)
{
  if (surface.size() != 1 || surface.front().size() < 3 || !(W > 0.0)) {
    return 0.0;
  }
  const v4i box = PathTools::boundingBox(surface);
  const double widths = std::max(double(box[2] - box[0]), double(box[3] - box[1])) / W;
  const double rise = std::clamp((widths - k_ColumnWidths) / k_ColumnFade, 0.0, 1.0);
  const double fall = std::clamp(1.0 - (widths - k_CoverWidths) / k_ColumnFade, 0.0, 1.0);
  return std::min(rise, fall);
}

void ToolpathProcessor::feedCycleGaps(std::vector<Path::Ptr> &paths, size_t from, double gap)
{
  for (size_t i = from; i < paths.size(); ++i) {
    Path &p = *paths[i];
    const std::vector<v2i> &v = p.outline();
    if (!p.isCyclic() || !p.flow().empty() || !(gap > 0.0)) {
      continue;
    }
    double length = 0.0;
    for (size_t k = 1; k < v.size(); ++k) {
      length += std::hypot(double(v[k].x()) - double(v[k - 1].x()), double(v[k].y()) - double(v[k - 1].y()));
    }
    if (length > 2.0 * gap) {
      p.m_FlowMultiplier = float(double(p.m_FlowMultiplier) * length / (length - gap));
    }
  }
}

void ToolpathProcessor::widenRingOver(std::vector<Path::Ptr> &paths, size_t from, double area, double W,
                                      bool perVertex)
{
  auto loop = [&](const Path &p) {
    return p.isCyclic() && (p.flow().empty() || (perVertex && p.flow().size() == p.outline().size()));
  };
  std::vector<Path::Ptr> ring;
  std::copy_if(paths.begin() + long(from), paths.end(), std::back_inserter(ring),
               [&](const Path::Ptr &p) { return loop(*p); });
  const double laid = laidArea(ring, W);
  if (!(laid > 0.0) || !(area > 0.0)) {
    return;
  }
  // At most half a width more: a larger middle is no ring's to lay.
  const double more = std::min(area / laid, 0.5);
  for (const Path::Ptr &p : ring) {
    p->m_FlowMultiplier = float(double(p->m_FlowMultiplier) * (1.0 + more));
  }
}

double ToolpathProcessor::laidArea(const std::vector<Path::Ptr> &paths, double W)
{
  double laid = 0.0;
  for (const Path::Ptr &path : paths) {
    const std::vector<v2i> &v = path->outline();
    const std::vector<float> &flow = path->flow();
    for (size_t k = 1; k < v.size(); ++k) {
      const double f = flow.size() == v.size() ? 0.5 * (double(flow[k - 1]) + double(flow[k])) : 1.0;
      laid += std::hypot(double(v[k].x()) - double(v[k - 1].x()), double(v[k].y()) - double(v[k - 1].y())) * W *
              double(path->m_FlowMultiplier) * f;
    }
  }
  return laid;
}

void ToolpathProcessor::layAtMost(std::vector<Path::Ptr> &paths, double area, double W)
{
  const double laid = laidArea(paths, W);
  if (!(laid > area) || !(area > 0.0)) {
    return;
  }
  for (Path::Ptr &path : paths) {
    path->m_FlowMultiplier = float(double(path->m_FlowMultiplier) * area / laid);
  }
}
