// ToolpathProcessor: the first layer's footprint, made by the first step,
// before the supports and the toolpaths of the layers: the parts' outer
// lines, the brim's and the shield's rings, and a tower placed by hand with
// its brim, as paths the bed check reads. Each lies within what the finished
// first layer prints (its brim and shield around more: the supports, the
// layers above, a tower they wrap), so a footprint off the bed or on a
// start-code area is a print that is. Once the external supports are made,
// before their layers are cut (from their first slice's output near the
// bed's edges and areas when the parts stand on that slice), the footprint
// becomes their first layer's lines and the brim or the shield round them
// and the parts; with a raft, the raft's lowest layer under them all (made
// round the whole first layer as the raft stage makes it, with the brim's
// loops; left to the finished print where a shield or a tower shapes it).
// Grid units of "xy_mm_per_int" mm.
#include <algorithm>
#include <cmath>

#include "MetricsFDM.h"
#include "PathTools.h"
#include "ToolpathProcessor.h"

void ToolpathProcessor::firstLayerFootprint(ToolpathProcessingState &state)
{
  const MetricsFDM &metrics = *m_Metrics;
  m_Footprint.clear();
  m_TowerNoRoom.clear();
  if (!state.bed.known || state.slices == nullptr || state.slices->empty()) {
    return;
  }
  // A tower placed by hand over what is printed is told with the free room
  // nearest to it; with external supports to come, that room must keep off
  // them too: the tower is then judged once they are made.
  if (m_Supports[0].isNull()) {
    m_TowerNoRoom = towerAtLocationProblem(state, false);
  }
  const auto add = [&](const ClipperLib::Paths &loops, int32_t type, int32_t tool = -1) {
    PathTools::appendPathsFromClipper(loops, m_Footprint, true, tool, type, 1.0f, 1.0f, m_Tolerance);
  };
  if (metrics.gen_tower && metrics.tower_at_location && !state.extruders.empty()) {
    ClipperLib::Paths outline, ring;
    towerOutline(state, outline);
    float width = 0.0f;
    for (int32_t e : state.extruders) {
      const float own = e >= 0 && e < MetricsFDM::e_NumExtruders ? metrics.extruderWidthInUnits(e) : 0.0f;
      width = width > 0.0f ? std::min(width, own) : own;
    }
    PathTools::offsetContours(outline, float(std::max(metrics.tower_brim_num_contours, 0)) * width, ring,
                              ClipperLib::jtMiter, PathTools::e_ArcTolerance);
    add(ring, PathType::e_Tower);
  }
  // A part standing above the bed or on a raft has another first layer.
  const SliceRegions &slice = state.slices->front();
  if (slice.empty() || metrics.add_raft || metrics.curved_slicing) {
    return;
  }
  // The outer perimeters' middle lines, as the islands of the layer's tree
  // have them (each brush's regions half its line in): what the brim and
  // the shield go round.
  ClipperLib::Paths outline;
  float w = 0.0f;
  for (const auto &[brush, regions] : slice) {
    const int32_t e = metrics.brushes[size_t(brush)].extruder;
    if (e < 0 || e >= MetricsFDM::e_NumExtruders) {
      return;
    }
    const float width = metrics.extruderWidthInUnits(e);
    w = w > 0.0f ? std::min(w, width) : width;
    ClipperLib::Paths lines;
    PathTools::offsetContours(regions, -0.5f * width, lines, ClipperLib::jtRound, m_Tolerance);
    outline.insert(outline.end(), lines.begin(), lines.end());
  }
  ClipperLib::Paths insets;
  insets.swap(outline);
  PathTools::unionContours(insets, ClipperLib::Paths(), outline);
  if (outline.empty() || !(w > 0.0f)) {
    return;
  }
  add(outline, 0);
  const int brims = metrics.brimRings();
  const int32_t be = metrics.brim_extruder;
  if (metrics.add_brim && !metrics.gen_shield && brims > 0 && be >= 0 && be < MetricsFDM::e_NumExtruders) {
    ClipperLib::Paths base;
    brimBase(outline, base);
    for (int r = 1; r < brims; ++r) {
      nextBrimRing(base, metrics.extruderWidthInUnits(be));
    }
    add(base, PathType::e_Brim, be);
  }
  if (metrics.gen_shield && !metrics.usesMicroMixingField()) {
    ClipperLib::Paths ring;
    shieldFootprintRing(outline, w, ring);
    add(ring, PathType::e_Shield);
  }
}

void ToolpathProcessor::shieldFootprintRing(const ClipperLib::Paths &outline, float width, ClipperLib::Paths &ring) const
{
  const MetricsFDM &metrics = *m_Metrics;
  ring.clear();
  const int rings = std::max(0, metrics.shield_num_contours) + std::max(0, metrics.shield_brim_num_contours);
  if (rings <= 0) {
    return;
  }
  shieldRegion(outline, width, ring);
  for (int r = 1; r < rings; ++r) {
    PathTools::offsetContours(ring, width, ring, ClipperLib::jtRound, m_Tolerance);
  }
}

bool ToolpathProcessor::raftFirstLayer(const ToolpathProcessingState &state, const ToolpathNode::Ptr &root,
                                       ClipperLib::Paths &outline) const
{
  const MetricsFDM &metrics = *m_Metrics;
  const int32_t x = metrics.raft_extruder;
  // The raft goes round the first slice's tree with the shield's and the
  // tower's rings, made later: then it is checked once made.
  if (metrics.raft_layers <= 0 || x < 0 || x >= MetricsFDM::e_NumExtruders || metrics.gen_shield ||
      metrics.gen_tower || state.roots.empty() || state.roots.front().isNull() || root.isNull()) {
    return false;
  }
  // The first slice's tree as the raft stage finds it: its nodes, and the
  // brim's loops as the brim stage lays them.
  ToolpathNode::Ptr layer(new ToolpathNode);
  layer->children = root->children;
  layer->paths = root->paths;
  const int32_t be = metrics.brim_extruder;
  if (metrics.add_brim && be >= 0 && be < MetricsFDM::e_NumExtruders) {
    ClipperLib::Paths around, base;
    layerOutline(root, around, PathType::e_Shield);
    brimBase(around, base);
    forEachBrimRing(base, metrics.extruderWidthInUnits(be), [&](const ClipperLib::Path &, const ClipperLib::Path &loop) {
      layer->paths.push_back(Path::Ptr(new Path(loop, PathType::e_Brim, -1, -1, true)));
    });
  }
  layerOutline(layer, outline, PathType::e_Raft);
  return true;
}

bool ToolpathProcessor::raftFootprint(ToolpathProcessingState &state, const ToolpathNode::Ptr &root)
{
  const MetricsFDM &metrics = *m_Metrics;
  ClipperLib::Paths outline, base;
  if (state.roots.empty() || state.roots.front() != root || !raftFirstLayer(state, root, outline)) {
    return false;
  }
  std::vector<ClipperLib::Paths> regions;
  raftRegions(outline, regions, base);
  // The lowest raft layer, printed first on the bed (its joins between
  // lines included: they are printed too).
  std::vector<Path::Ptr> paths;
  raftLayerPaths(regions, metrics.raft_layers - 1, paths);
  for (const Path::Ptr &path : paths) {
    if ((path->m_Type & PathType::e_Travel) == 0) {
      m_Footprint.push_back(path);
    }
  }
  return true;
}

bool ToolpathProcessor::raftFootprintAhead(ToolpathProcessingState &state, const ToolpathNode::Ptr &root)
{
  const MetricsFDM &metrics = *m_Metrics;
  ClipperLib::Paths outline, base;
  if (!raftFirstLayer(state, root, outline)) {
    return false;
  }
  std::vector<ClipperLib::Paths> regions;
  raftRegions(outline, regions, base);
  float spacing = 0.0f, flow = 0.0f;
  bool direction = false;
  raftLayerLines(metrics.raft_layers - 1, spacing, flow, direction);
  const double mpu = double(metrics.xy_mm_per_int);
  const int32_t x = metrics.raft_extruder;
  // The lines, at most 'spacing' apart at 45 degrees, pass within half of it
  // of any point; one passing that near a point a disc of radius 'spacing'
  // round which lies in the region crosses that disc, and goes on to the
  // whole raft's region's edge (it holds this one): it reaches further than
  // the point along each axis. So the region shrunk by 'spacing' lies within
  // what the lines reach (not along them: on the bed's edges alone).
  ClipperLib::Paths shrunk;
  PathTools::offsetContours(base, -float(double(spacing) / mpu), shrunk, ClipperLib::jtRound, m_Tolerance);
  const double half = 0.5 * double(metrics.nozzle_diameter_mm[x]) * double(flow) / mpu;
  if (shrunk.empty()) {
    return false;
  }
  // Only a raft past an edge is told from it (by more than the bed check's
  // slack, so that it names that edge before an area or the front strip,
  // which the raft's lines may miss).
  const PrintBed::Rect &r = state.bed.rect;
  const double beyond = 3.0;
  bool past = false;
  for (const ClipperLib::Path &loop : shrunk) {
    for (const ClipperLib::IntPoint &p : loop) {
      past = past || double(p.X) - half < double(r[0]) - beyond || double(p.X) + half > double(r[2]) + beyond ||
             double(p.Y) - half < double(r[1]) - beyond || double(p.Y) + half > double(r[3]) + beyond;
    }
  }
  if (!past) {
    return false;
  }
  PathTools::appendPathsFromClipper(shrunk, m_Footprint, true, x, PathType::e_Raft, flow, 1.0f, m_Tolerance);
  return true;
}

void ToolpathProcessor::supportsFootprint(ToolpathProcessingState &state)
{
  // The first layer with content, as the brim finds it.
  supportsFootprint(state, firstLayerWithContent(state), true);
}

bool ToolpathProcessor::supportsFootprint(ToolpathProcessingState &state, const ToolpathNode::Ptr &root, bool whole)
{
  const MetricsFDM &metrics = *m_Metrics;
  m_Footprint.clear();
  if (!state.bed.known || metrics.curved_slicing || root.isNull()) {
    return true;
  }
  for (const ToolpathNode::Ptr &child : root->children) {
    if (child.isNull() || (child->type & PathType::e_Support) == 0) {
      continue;
    }
    for (const Path::Ptr &path : child->paths) {
      if (!path.isNull() && !path->outline().empty()) {
        m_Footprint.push_back(path);
      }
    }
  }
  // Without supports there, the first footprint told all.
  if (m_Footprint.empty()) {
    return true;
  }
  if (metrics.add_raft) {
    // The supports stand on the raft: its lowest layer is what lies on the
    // bed, made round the whole first layer only.
    m_Footprint.clear();
    return whole ? raftFootprint(state, root) : raftFootprintAhead(state, root);
  }
  if (metrics.gen_shield) {
    return supportsShieldFootprint(state, root, whole);
  }
  const int brims = metrics.brimRings();
  const int32_t be = metrics.brim_extruder;
  if (!metrics.add_brim || brims <= 0 || be < 0 || be >= MetricsFDM::e_NumExtruders) {
    return true;
  }
  // The brim's last ring, as the brim stage will lay it round the layer.
  ClipperLib::Paths outline, base;
  layerOutline(root, outline, PathType::e_Shield);
  const float width = metrics.extruderWidthInUnits(be);
  const auto lastRing = [&](const ClipperLib::Paths &around) {
    brimBase(around, base);
    for (int r = 1; r < brims; ++r) {
      nextBrimRing(base, width);
    }
  };
  // Only where the brim comes near the bed's edges or areas can it be
  // refused: it is made round the contours there (the outline of a first
  // layer of supports holds thousands), those further in than the brim
  // reaches, with half a line and a millimetre of rounding, left out. There
  // its ring is the whole brim's, save that a pocket the left-out contours
  // closed round may open; a pocket lies further in than what closes it, so
  // the furthest the ring reaches past an edge stays, but it may reach an
  // area the brim does not: then the ring is made round them all.
  const float mpu = metrics.xy_mm_per_int;
  const float nozzle = metrics.nozzle_diameter_mm[be];
  const double half = 0.5 * double(nozzle) / double(mpu);
  const double reach = double(metrics.brim_distance_to_print_mm + nozzle) / double(mpu) + double(brims - 1) * width;
  const int64_t margin = int64_t(std::ceil(half + 1.0 / double(mpu)));
  ClipperLib::Paths near;
  state.bed.nearLimits(outline, int64_t(std::ceil(std::max(reach, 0.0))) + margin, near);
  if (near.size() == outline.size()) {
    lastRing(outline);
  } else {
    lastRing(near);
    if (!state.bed.beyond(base, int64_t(std::ceil(half)) + 3) && state.bed.nearArea(base, margin)) {
      if (!whole) {
        m_Footprint.clear();
        return false;
      }
      lastRing(outline);
    }
  }
  // (Marked as the supports' brim: the parts' own was told before.)
  PathTools::appendPathsFromClipper(base, m_Footprint, true, be, PathType::e_Brim | PathType::e_Support, 1.0f, 1.0f,
                                    m_Tolerance);
  return true;
}

bool ToolpathProcessor::supportsShieldFootprint(ToolpathProcessingState &state, const ToolpathNode::Ptr &root,
                                                bool whole)
{
  const MetricsFDM &metrics = *m_Metrics;
  const int rings = std::max(0, metrics.shield_num_contours) + std::max(0, metrics.shield_brim_num_contours);
  if (metrics.usesMicroMixingField() || rings <= 0 || root->children.empty()) {
    return true;
  }
  // The width of the shield's lines on that layer, as the shield stage
  // takes it, and the regions it goes round.
  const int32_t e = root->children.back()->extruder;
  if (e < 0 || e >= MetricsFDM::e_NumExtruders) {
    return true;
  }
  const float w = metrics.extruderWidthInUnits(e);
  ClipperLib::Paths outline, ring;
  layerOutline(root, outline, PathType::e_Shield);
  // As for the brim: made round the contours near the bed's edges and areas
  // alone (the shield's distance, the closing of its gaps, its rings, half a
  // line and a millimetre of rounding), round all of them where that ring
  // comes near an area it does not reach past an edge.
  const float mpu = metrics.xy_mm_per_int;
  const double half = 0.5 * double(metrics.nozzle_diameter_mm[0]) / double(mpu);
  const double reach = double(w) + double(metrics.shield_distance_to_part_mm) / double(mpu) + 8.0 * double(w) +
                       double(rings - 1) * double(w);
  const int64_t margin = int64_t(std::ceil(half + 1.0 / double(mpu)));
  ClipperLib::Paths near;
  state.bed.nearLimits(outline, int64_t(std::ceil(std::max(reach, 0.0))) + margin, near);
  if (near.size() == outline.size()) {
    shieldFootprintRing(outline, w, ring);
  } else {
    shieldFootprintRing(near, w, ring);
    if (!state.bed.beyond(ring, int64_t(std::ceil(half)) + 3) && state.bed.nearArea(ring, margin)) {
      if (!whole) {
        m_Footprint.clear();
        return false;
      }
      shieldFootprintRing(outline, w, ring);
    }
  }
  PathTools::appendPathsFromClipper(ring, m_Footprint, true, -1, PathType::e_Shield, 1.0f, 1.0f, m_Tolerance);
  return true;
}

bool ToolpathProcessor::supportsFootprintAhead(ToolpathProcessingState &state)
{
  const MetricsFDM &metrics = *m_Metrics;
  if (!state.bed.known || metrics.curved_slicing || state.roots.empty()) {
    return false;
  }
  // How far the output reaches into the footprint: a line grown by its width
  // into the outline, the brim round it, half a line and rounding.
  const int brims = metrics.brimRings();
  const int32_t be = std::clamp(metrics.brim_extruder, 0, MetricsFDM::e_NumExtruders - 1);
  const double mpu = double(metrics.xy_mm_per_int);
  const double nozzle = double(std::max(metrics.nozzle_diameter_mm[be], metrics.nozzle_diameter_mm[std::clamp(m_SupportExtruder, 0, MetricsFDM::e_NumExtruders - 1)]));
  const double brim = metrics.add_brim ? std::max(double(metrics.brim_distance_to_print_mm) / mpu, 0.0) +
                                             double(brims + 1) * double(metrics.extruderWidthInUnits(be))
                                       : 0.0;
  // (Or the shield round it: its distance, the closing of its gaps and its
  // rings of the supports' lines.)
  const double line = double(extruderWidth(m_SupportExtruder));
  const int rings = std::max(0, metrics.shield_num_contours) + std::max(0, metrics.shield_brim_num_contours);
  const double shield = metrics.gen_shield ? std::max(double(metrics.shield_distance_to_part_mm) / mpu, 0.0) +
                                                 double(rings + 9) * line
                                           : 0.0;
  // (Or the raft round the brim: its margin and half its widest line.)
  const int32_t rx = std::clamp(metrics.raft_extruder, 0, MetricsFDM::e_NumExtruders - 1);
  const double raft = metrics.add_raft ? brim + double(2.0f * metrics.nozzle_diameter_mm[rx] +
                                                       std::max(metrics.raft_xy_margin_mm, 0.0f)) / mpu
                                       : 0.0;
  const int64_t reach =
      int64_t(std::ceil(2.0 * line + std::max(std::max(brim, shield), raft) + (nozzle + 2.0) / mpu));
  // Where it reaches no edge and no area, what the structure made is left out:
  // the output cut there (it only loses matter) makes the same footprint near
  // the limits.
  const PrintBed::Rect &r = state.bed.rect;
  if (r[2] - r[0] <= 2 * reach || r[3] - r[1] <= 2 * reach) {
    return false;
  }
  ClipperLib::Paths far = {{{r[0] + reach, r[1] + reach}, {r[2] - reach, r[1] + reach},
                            {r[2] - reach, r[3] - reach}, {r[0] + reach, r[3] - reach}}};
  ClipperLib::Paths near;
  for (const PrintBed::Rect &a : state.bed.areas) {
    const auto at = [&](int64_t v, int k) { return std::clamp<int64_t>(v, r[k] - reach, r[k + 2] + reach); };
    near.push_back({{at(a[0] - reach, 0), at(a[1] - reach, 1)}, {at(a[2] + reach, 0), at(a[1] - reach, 1)},
                    {at(a[2] + reach, 0), at(a[3] + reach, 1)}, {at(a[0] - reach, 0), at(a[3] + reach, 1)}});
  }
  if (!near.empty()) {
    ClipperLib::Paths kept;
    PathTools::differenceContours(far, near, kept, ClipperLib::pftNonZero);
    far.swap(kept);
  }
  // (A contour within the far region changes nothing outside it: it is not
  // handed to the cut.)
  ClipperLib::Paths closed, open, areas, lines;
  state.bed.nearLimits(state.supportFirstAreas, reach, areas);
  state.bed.nearLimits(state.supportFirstLines, reach, lines);
  if (!areas.empty()) {
    PathTools::differenceContours(areas, far, closed, ClipperLib::pftEvenOdd);
  }
  if (!lines.empty()) {
    ClipperLib::PolyTree tree;
    PathTools::differenceToTree(lines, far, tree, false, true);
    ClipperLib::OpenPathsFromPolyTree(tree, open);
  }
  cutSupportOutput(state, false, partContours(state, 0), closed, open);
  ToolpathNode::Ptr root(new ToolpathNode);
  root->children = state.roots.front()->children;
  const ToolpathNode::Ptr node = supportNode(0, closed, open);
  if (!node.isNull()) {
    root->children.push_back(node);
  }
  return supportsFootprint(state, root, false);
}
