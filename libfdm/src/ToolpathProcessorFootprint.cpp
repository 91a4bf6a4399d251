// ToolpathProcessor: the first layer's footprint, made by the first step,
// before the supports and the toolpaths of the layers: the parts' outer
// lines, the brim's and the shield's rings, and a tower placed by hand with
// its brim, as paths the bed check reads. Each lies within what the finished
// first layer prints (its brim and shield around more: the supports, the
// layers above, a tower they wrap), so a footprint off the bed or on a
// start-code area is a print that is. Once the external supports are made,
// before the layers are ordered and finished, the footprint becomes their
// first layer's lines and the brim round them and the parts. Grid units of
// "xy_mm_per_int" mm.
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
  const int brims = std::clamp(metrics.brim_num_contours, 0, metrics.m_BrimContoursRange[1]);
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
    shieldRegion(outline, w, ring);
    const int rings = std::max(0, metrics.shield_num_contours) + std::max(0, metrics.shield_brim_num_contours);
    for (int r = 1; r < rings; ++r) {
      PathTools::offsetContours(ring, w, ring, ClipperLib::jtRound, m_Tolerance);
    }
    if (rings > 0) {
      add(ring, PathType::e_Shield);
    }
  }
}

void ToolpathProcessor::supportsFootprint(ToolpathProcessingState &state)
{
  const MetricsFDM &metrics = *m_Metrics;
  m_Footprint.clear();
  if (!state.bed.known || metrics.add_raft || metrics.curved_slicing) {
    return;
  }
  // The first layer with content, as the brim finds it.
  const ToolpathNode::Ptr root = firstLayerWithContent(state);
  if (root.isNull()) {
    return;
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
    return;
  }
  const int brims = std::clamp(metrics.brim_num_contours, 0, metrics.m_BrimContoursRange[1]);
  const int32_t be = metrics.brim_extruder;
  if (!metrics.add_brim || metrics.gen_shield || brims <= 0 || be < 0 || be >= MetricsFDM::e_NumExtruders) {
    return;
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
      lastRing(outline);
    }
  }
  // (Marked as the supports' brim: the parts' own was told before.)
  PathTools::appendPathsFromClipper(base, m_Footprint, true, be, PathType::e_Brim | PathType::e_Support, 1.0f, 1.0f,
                                    m_Tolerance);
}
