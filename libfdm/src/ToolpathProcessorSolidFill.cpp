// ToolpathProcessor: solid fills of inner regions (grid units). Zigzag lines one
// extrusion width W apart that turn by 90 degrees from layer to layer, covers
// as such lines or as rings following the island, and gap nodes for what the
// rings leave unprinted.
#include "ToolpathProcessor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "Cadmo/Errors/Assert.h"
#include "MetricsFDM.h"
#include "PathTools.h"
#include "PathType.h"
#include "ToolpathLines.h"

void ToolpathProcessor::fillSolid(int layer, const ToolpathNode::Ptr &node, int32_t brush, bool asInfill, bool cover,
                                  bool fallback, std::vector<Strip> *strips)
{
  if (!m_Metrics->enable_fit_single_path) {
    fillZigzag(layer, node, brush, asInfill, cover, fallback);
    return;
  }
  ClipperLib::Paths rest = fitSinglePaths(layer, brush, node, cover, fallback, strips);
  if (rest.empty()) {
    return;
  }
  // The rest stands in for the region while the lines are made.
  ClipperLib::Paths &region = fallback ? node->fallback_surface : node->surface;
  region.swap(rest);
  try {
    fillZigzag(layer, node, brush, asInfill, cover, fallback);
  } catch (...) {
    region.swap(rest);
    throw;
  }
  region.swap(rest);
}

void ToolpathProcessor::fillZigzag(int layer, const ToolpathNode::Ptr &node, int32_t brush, bool asInfill, bool cover,
                                   bool fallback)
{
  const ClipperLib::Paths &surface = fallback ? node->fallback_surface : node->surface;
  CADMO_ASSERT(!surface.empty());
  const BrushSettingsFDM &rec = m_Metrics->brushes[size_t(brush)];
  const float W = m_Metrics->extruderWidthInUnits(rec.extruder);
  if (!(W > 0.0f)) {
    return;
  }
  const bool strict = cover && rec.enable_zigzag_cover_strict_ordering;
  const float pi = 3.14159265358979f;
  const float a = strict ? rec.zigzag_cover_strict_ordering_angle * pi / 180.0f
                         : (layer % 2 != 0 ? pi / 4.0f : -pi / 4.0f);
  // Lines across the region, W apart along the angle, cut by it.
  const ClipperLib::Paths pieces =
      ToolpathLines::clipLines(ToolpathLines::linesAcross(surface, a, W, false), surface, ClipperLib::pftEvenOdd);
  // A straight line cut by the region gives straight pieces; one that passes
  // through a vertex may carry that vertex between its ends.
  std::vector<std::pair<ClipperLib::IntPoint, ClipperLib::IntPoint>> segments;
  segments.reserve(pieces.size());
  for (const ClipperLib::Path &piece : pieces) {
    if (piece.size() >= 2) {
      segments.emplace_back(piece.front(), piece.back());
    }
  }

  if (strict) {
    const float nx = std::cos(a + pi / 2.0f);
    const float ny = std::sin(a + pi / 2.0f);
    std::stable_sort(segments.begin(), segments.end(), [nx, ny](const auto &p, const auto &q) {
      return float(p.first.X) * nx + float(p.first.Y) * ny > float(q.first.X) * nx + float(q.first.Y) * ny;
    });
  }

  const int32_t type = (asInfill ? PathType::e_Infill : PathType::e_GapFill) | (cover ? PathType::e_Cover : 0);
  const int32_t tool = cover ? rec.extruder : rec.infill_extruder;
  float flow = float(brushValueAtLayer("flow_multiplier_", brush));
  if (cover) {
    flow *= rec.cover_flow_multiplier;
  }
  const float minSq = W * W * 0.0625f;
  for (const auto &[p, q] : segments) {
    const float dx = float(q.X - p.X);
    const float dy = float(q.Y - p.Y);
    if (dx * dx + dy * dy > minSq) {
      const std::vector<v2i> outline = {v2i(int32_t(p.X), int32_t(p.Y)), v2i(int32_t(q.X), int32_t(q.Y))};
      node->paths.push_back(Path::Ptr(new Path(outline, type, tool, 0, false, flow, rec.speed_multiplier)));
    }
  }
  if (strict || rec.preserve_zigzag_strict_ordering) {
    node->keepOrder = true;
  }
}

void ToolpathProcessor::fillCovers(int layer, const ClipperLib::Paths &f, const ToolpathNode::Ptr &node, int32_t brush)
{
  if (std::lround(brushValueAtLayer("enable_curved_covers_", brush)) <= 0) {
    fillSolid(layer, node, brush, true, true, false);
    return;
  }
  const BrushSettingsFDM &rec = m_Metrics->brushes[size_t(brush)];
  const float W = m_Metrics->extruderWidthInUnits(rec.extruder);
  const float flow = float(brushValueAtLayer("flow_multiplier_", brush)) * rec.cover_flow_multiplier;

  ClipperLib::Paths grown;
  PathTools::offsetContours(node->surface, 0.25f * W, grown, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  ClipperLib::Paths p;
  PathTools::offsetContours(f, -W, p, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  // Rings 0.5 W, 1.5 W, ... inside f, kept where they cross the cover region,
  // until a ring misses it.
  ClipperLib::Paths rings;
  while (!p.empty()) {
    ClipperLib::Paths q;
    PathTools::offsetContours(p, 0.5f * W, q, ClipperLib::jtRound, m_Tolerance);
    ClipperLib::CleanPolygons(q, PathTools::e_CleanDistance);
    ClipperLib::Paths r;
    PathTools::clipLoopsByRegion(q, node->surface, grown, r);
    if (r.empty()) {
      break;
    }
    for (const ClipperLib::Path &piece : r) {
      const bool closed = piece.size() > 1 && piece.front().X == piece.back().X && piece.front().Y == piece.back().Y;
      PathTools::appendPathFromClipper(piece, node->paths, closed, rec.extruder, PathType::e_Cover | PathType::e_Shell,
                                       flow, rec.speed_multiplier, m_Tolerance);
    }
    rings.insert(rings.end(), r.begin(), r.end());
    ClipperLib::Paths next;
    PathTools::offsetContours(p, -W, next, ClipperLib::jtRound, m_Tolerance);
    // On coarse grids a shrink may round to no change: stop there.
    if (!next.empty() && std::llabs(PathTools::totalArea(next)) >= std::llabs(PathTools::totalArea(p))) {
      break;
    }
    p.swap(next);
  }
  if (brushValueAtLayer("fill_tiny_gaps_", brush) != 0.0) {
    fillTinyGaps(layer, node->surface, 0.6f * W, {}, rings, node, brush, true);
  }
}

namespace {

// What widenLoopsBeside makes of a ring's loops: their outlines and flows.
struct Widened
{
  std::vector<std::vector<v2i>> outlines;
  std::vector<std::vector<float>> flows;
};

// The loops of 'paths' widened by 'widen' (over strips), kept in 'cache' with
// 'key' (what the strips follow from, with 'parameter') and all the loops
// read: a prism's layers widen their loops once.
void widenKept(PathTools::DiscOffsetCache &cache, int tag, int64_t parameter, ClipperLib::Paths key,
               std::vector<Path::Ptr> &paths, const std::function<void(std::vector<Path::Ptr> &)> &widen)
{
  for (const Path::Ptr &path : paths) {
    const Path &p = *path;
    int32_t multiplier = 0;
    std::memcpy(&multiplier, &p.m_FlowMultiplier, sizeof multiplier);
    ClipperLib::Path c = {{int64_t(p.getType()), int64_t(p.isCyclic() ? 1 : 0) + (p.zOffset().empty() ? 0 : 2)},
                          {int64_t(p.outline().size()), int64_t(p.flow().size())},
                          {int64_t(multiplier), 0}};
    for (const v2i &v : p.outline()) {
      c.emplace_back(v.x(), v.y());
    }
    for (const float f : p.flow()) {
      int32_t b = 0;
      std::memcpy(&b, &f, sizeof b);
      c.emplace_back(int64_t(b), 0);
    }
    key.push_back(std::move(c));
  }
  const std::shared_ptr<const void> kept = cache.keepShared(tag, parameter, key, [&]() -> std::shared_ptr<const void> {
    widen(paths);
    auto widened = std::make_shared<Widened>();
    for (const Path::Ptr &path : paths) {
      widened->outlines.push_back(path->outline());
      widened->flows.push_back(path->flow());
    }
    return widened;
  });
  const Widened &widened = *static_cast<const Widened *>(kept.get());
  for (size_t i = 0; i < paths.size() && i < widened.outlines.size(); ++i) {
    if (paths[i]->outline() != widened.outlines[i] || paths[i]->flow() != widened.flows[i]) {
      paths[i]->outline() = widened.outlines[i];
      paths[i]->flow() = widened.flows[i];
    }
  }
}

} // namespace

double ToolpathProcessor::fillTinyGaps(int layer, const ClipperLib::Paths &outer, float width,
                                       const ClipperLib::Paths &inner, const ClipperLib::Paths &lines,
                                       const ToolpathNode::Ptr &node, int32_t brush, bool cover, bool lay,
                                       bool handOn, std::vector<Strip> *later, double larger)
{
  // A region grown by the width covers itself with the width to spare (far
  // more than the rounding of a grown corner): measured against itself (the
  // first ring of a piece that split off) it has no gap. Growing such a
  // piece's many round-joined corners was most of the cost of the tiny gaps
  // of parts whose regions split.
  if (lines.empty() && width >= 4.0f && PathTools::sameContours(outer, inner)) {
    return 0.0;
  }
  const float W = m_Metrics->extruderWidthInUnits(m_Metrics->brushes[size_t(brush)].extruder);
  ClipperLib::Paths covered;
  auto grow = [&](ClipperLib::Paths &result) {
    PathTools::offsetMixed(inner, lines, width, result, float(PathTools::e_MiterLimit));
  };
  if (lines.empty()) {
    // The region before a ring grown, the same on every layer of a prism.
    int32_t bits = 0;
    std::memcpy(&bits, &width, sizeof bits);
    m_DiscOffsets->keep(PathTools::DiscOffsetCache::e_Caller, bits, inner, covered, grow);
  } else {
    grow(covered);
  }
  ClipperLib::PolyTree tree;
  PathTools::differenceToTree(outer, covered, tree, true, true);
  std::vector<ClipperLib::Paths> gaps;
  PathTools::groupPolygons(tree, gaps);
  // What is too narrow for a line of its own goes to the loops beside it.
  std::vector<Strip> strips;
  ClipperLib::Paths filled;
  // Within a width of the gaps laid with lines: where a thin wall's middle
  // line ends beside the ring of a thicker wall.
  ClipperLib::Paths lineEnds;
  // Whether a gap is a lone dab, left open.
  bool dabs = false;
  for (ClipperLib::Paths &island : gaps) {
    ToolpathNode::Ptr gap(new ToolpathNode);
    gap->type = PathType::e_Infill;
    gap->index = -1;
    gap->brush = brush;
    gap->extruder = node->extruder;
    gap->surface = island;
    node->children.push_back(gap);
    fillSolid(layer, gap, brush, false, cover, false, &strips);
    // A gap whose fill is shorter in all than one nozzle diameter would be a
    // lone dab, reached by a travel of its own: it is left empty.
    double printed = 0.0;
    for (const Path::Ptr &path : gap->paths) {
      const std::vector<v2i> &v = path->outline();
      for (size_t k = 1; k < v.size(); ++k) {
        printed += std::hypot(double(v[k][0]) - double(v[k - 1][0]), double(v[k][1]) - double(v[k - 1][1]));
      }
    }
    const bool dab = printed < double(W) && gap->children.empty();
    dabs = dabs || dab;
    if (!dab && (!lay || !gap->children.empty())) {
      // Left empty as the user asked (or filled by nodes of its own).
      filled.insert(filled.end(), gap->surface.begin(), gap->surface.end());
    } else if (!dab) {
      // Filled where its lines lie: what its single paths and lines leave
      // (a corner beside a strip handed on) is still open.
      linesBand(gap->paths, double(W), filled);
      if (lay && !gap->paths.empty()) {
        ClipperLib::Paths near;
        PathTools::offsetContours(gap->surface, float(W), near, ClipperLib::jtRound, PathTools::e_ArcTolerance);
        lineEnds.insert(lineEnds.end(), near.begin(), near.end());
      }
    }
    if (dab || !lay) {
      node->children.pop_back();
    }
  }
  // Whether the strips are the chords kept with what the ring leaves.
  bool keptChords = false;
  // Where the chords across the pieces larger than a pocket begin, and the
  // area of those pieces.
  size_t shared = std::numeric_limits<size_t>::max();
  double largerArea = 0.0;
  ClipperLib::Paths key;
  int32_t bits = 0;
  // Where the region before the ring holds gaps (it reaches past what
  // the ring covers), a thicker wall's ring may turn round beside them. A
  // column's ring (a share of what it leaves handed on) looks whether or not
  // the growth leaves gaps: whether a sharp tip's miter is squared (its
  // angle a hair either side of the limit) does not decide what it lays.
  if (lines.empty() && !cover && (!strips.empty() || handOn || !gaps.empty() || larger < 1.0)) {
    // Between a ring and the loops outside it, where strips are handed on:
    // what neither the ring, the gaps' fills nor the strips cover (where the
    // ring turns back at the end of a thicker stretch, beside a strip's end)
    // goes to the loops beside it too. The ring covers the region inside it
    // grown by the disc of a width (its centre line is that region grown by
    // half a width): where that region ends in a sharp corner (a thicker
    // stretch's strip ending beside a thinner wall), a mitred growth would
    // reach past what the ring lays.
    const bool handed = !strips.empty() || handOn;
    ClipperLib::Paths open;
    if (handed) {
      ClipperLib::Paths ringCovers;
      m_DiscOffsets->offsetByDisc(inner, double(W), ringCovers);
      PathTools::differenceContours(outer, ringCovers, open, ClipperLib::pftPositive);
    } else {
      // (Only pieces larger than a corner's pocket count below: a plain
      // round offset tells them as well, for less.) What the ring leaves is
      // the same on every layer of a prism: kept with the region before the
      // ring and the ring's inner edge (a marker between them, with the
      // growth that tells the gaps), so ordinary parts pay for it once.
      key = outer;
      int32_t grown = 0;
      std::memcpy(&grown, &width, sizeof grown);
      key.push_back({ClipperLib::IntPoint(int64_t(outer.size()), int64_t(inner.size()), grown)});
      key.insert(key.end(), inner.begin(), inner.end());
      const float w = W;
      std::memcpy(&bits, &w, sizeof bits);
      m_DiscOffsets->keep(PathTools::DiscOffsetCache::e_Caller + 5, bits, key, open, [&](ClipperLib::Paths &result) {
        ClipperLib::Paths ringCovers;
        PathTools::offsetContours(inner, W, ringCovers, ClipperLib::jtRound, PathTools::e_ArcTolerance);
        PathTools::differenceContours(outer, ringCovers, result, ClipperLib::pftPositive);
      });
    }
    if (!handed) {
      // Without strips: what the rings leave where a gap's lines end
      // against them, and elsewhere what is larger than the pocket a ring's
      // round corner leaves inside the sharp corner of the loop before it
      // (W^2 (1 - pi/4), in every print), with a fifth to spare: where a
      // thicker wall's ring turns round beside a thinner wall.
      const double least = 1.2 * double(W) * double(W) * (1.0 - 0.25 * M_PI);
      // A cheap first test: the gaps lie in what the ring leaves, and each
      // is laid (then its lines' ends are taken apart above), or filled
      // whole, or a lone dab. Without dabs, what is left for the test below
      // lies in what the ring leaves outside the gaps (the same on every
      // layer of a prism); where no contour of that is larger than the
      // pocket, nothing is handed on (most rings of ordinary parts).
      bool wanted = larger > 0.0;
      if (wanted && !dabs) {
        ClipperLib::Paths beside;
        m_DiscOffsets->keep(PathTools::DiscOffsetCache::e_Caller + 6, bits, key, beside, [&](ClipperLib::Paths &result) {
          ClipperLib::Paths all;
          for (const ClipperLib::Paths &island : gaps) {
            all.insert(all.end(), island.begin(), island.end());
          }
          PathTools::differenceContours(open, all, result, ClipperLib::pftPositive);
        });
        wanted = std::any_of(beside.begin(), beside.end(),
                             [&](const ClipperLib::Path &c) { return std::abs(ClipperLib::Area(c)) > least; });
      }
      ClipperLib::Paths near, far;
      if (!lineEnds.empty()) {
        PathTools::intersectContours(open, lineEnds, near);
        if (wanted) {
          PathTools::differenceContours(open, lineEnds, far, ClipperLib::pftPositive);
        }
        handLeftoverOn(near, filled, double(W), strips);
      } else {
        far.swap(open);
      }
      const size_t largerFrom = strips.size();
      if (wanted && lineEnds.empty() && filled.empty()) {
        // Then the chords depend on what the ring leaves alone: kept with
        // it, so a prism's layers pay for them once (a lattice's junctions
        // leave many such pieces on every layer).
        struct Chords
        {
          std::vector<Strip> strips;
          double area = 0.0;
        };
        const std::shared_ptr<const void> kept = m_DiscOffsets->keepShared(
            PathTools::DiscOffsetCache::e_Caller + 7, bits, key, [&]() -> std::shared_ptr<const void> {
              auto chords = std::make_shared<Chords>();
              chords->area = handLeftoverOn(far, {}, double(W), chords->strips, least);
              return chords;
            });
        const Chords &chords = *static_cast<const Chords *>(kept.get());
        strips.insert(strips.end(), chords.strips.begin(), chords.strips.end());
        largerArea = chords.area;
        keptChords = larger >= 1.0;
      } else if (wanted) {
        largerArea = handLeftoverOn(far, filled, double(W), strips, least);
      }
      if (wanted && largerFrom < strips.size()) {
        shared = largerFrom;
        for (size_t i = largerFrom; i < strips.size() && larger < 1.0; ++i) {
          strips[i].share = larger;
        }
      }
    } else {
      handLeftoverOn(open, filled, double(W), strips);
    }
  }
  // The strips and chords laid as they are first, then the chords across
  // the pieces larger than a pocket: the loops lay those pieces' area (by
  // the share), wherever their vertices fall beside the chords.
  const size_t full = std::min(shared, strips.size());
  auto widen = [&](std::vector<Path::Ptr> &paths) {
    widenLoopsBeside(paths, {strips.begin(), strips.begin() + long(full)}, double(W));
    widenLoopsOver(paths, {strips.begin() + long(full), strips.end()}, largerArea, double(W));
  };
  double sharedLaid = 0.0;
  if (keptChords && !strips.empty()) {
    // The strips are those chords alone: the loops they widen too are kept
    // with what the ring leaves.
    widenKept(*m_DiscOffsets, PathTools::DiscOffsetCache::e_Caller + 8, bits, key, node->paths, widen);
  } else if (full < strips.size() && larger < 1.0) {
    // What the loops lay over the pieces by a share told apart.
    widenLoopsBeside(node->paths, {strips.begin(), strips.begin() + long(full)}, double(W));
    const double before = laidArea(node->paths, double(W));
    widenLoopsOver(node->paths, {strips.begin() + long(full), strips.end()}, largerArea, double(W));
    sharedLaid = laidArea(node->paths, double(W)) - before;
  } else {
    widen(node->paths);
  }
  if (later != nullptr) {
    later->insert(later->end(), strips.begin(), strips.end());
  }
  return sharedLaid;
}
