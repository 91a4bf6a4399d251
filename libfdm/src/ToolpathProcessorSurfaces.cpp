// ToolpathProcessor: the regions computed before the toolpaths: ironing
// surfaces (stage 0), covers (stage 2), support surfaces (stage 3), top
// covers (stage 4) and inner support surfaces (stage 7). Grid units.
#include "ToolpathProcessor.h"

#include <algorithm>
#include <utility>

#include "Cadmo/Errors/Fatal.h"
#include "MetricsFDM.h"
#include "PathTools.h"
#include "SlicerThreads.h"
#include "SlicingPlan.h"

namespace {

// The contours of 'brush' in slice s, or null when s is out of range or the
// slice has none of the brush.
const ClipperLib::Paths *brushContours(const std::vector<SliceRegions> &slices, int s, int32_t brush)
{
  // Testing s before the cast matters: a negative index turned into size_t would become huge.
  // Callers may therefore pass the slice numbers of a range without checking them first.
  if (s < 0 || s >= int(slices.size())) {
    return nullptr;
  }
  // The result points into 'slices', so it holds only while that map entry stays in place.
  const auto found = slices[size_t(s)].find(brush);
  return found == slices[size_t(s)].end() ? nullptr : &found->second;
}

// The contours of all brushes of a slice, in brush order.
void allContours(const SliceRegions &slice, ClipperLib::Paths &out)
{
  out.clear();
  for (const auto &entry : slice) {
    // Contours of different brushes are strung together, not united, so they may overlap. Callers
    // resolve that with the fill rule of their next clipping step.
    out.insert(out.end(), entry.second.begin(), entry.second.end());
  }
}

// The threads of a loop over all slices, by their contour points.
unsigned slicesThreads(unsigned requested, const std::vector<SliceRegions> &slices)
{
  // Counting the points is skipped when the answer would be one thread anyway.
  if (SlicerThreads::resolve(requested) <= 1) {
    return 1;
  }
  size_t points = 0;
  for (const SliceRegions &slice : slices) {
    for (const auto &entry : slice) {
      for (const ClipperLib::Path &contour : entry.second) {
        points += contour.size();
      }
    }
  }
  return SlicerThreads::forWork(requested, points, 256);
}

// The micro-mixing field is painted over a box that is not flat.
bool mixingFieldPainted(const MetricsFDM &metrics)
{
  // Read through the map's own holder: the ironing of several layers may ask
  // at once, and a copied holder would change its count.
  const auto found = metrics.settingsMap().find(std::string_view("micro_mixing_field"));
  if (found == metrics.settingsMap().end() || found->second.isNull() || !found->second->isField()) {
    return false;
  }
  const auto &box = found->second->field_box;
  // A box with no extent along even one axis counts as unpainted, for example one with z from 0 to
  // 0.
  return box.mins[0] < box.maxs[0] && box.mins[1] < box.maxs[1] && box.mins[2] < box.maxs[2];
}

} // namespace

// Finds the part of each brush's contours in this layer that the same brush does not cover in the
// slices one ironing depth away. Only the slice at either end of the range is compared, and
// material of another brush does not count as cover.
void ToolpathProcessor::computeIroningSurfaces(const SlicingPlan &plan, int layer,
                                               const std::vector<SliceRegions> &slices,
                                               std::map<int32_t, ClipperLib::Paths> &ironing) const
{
  ironing.clear();
  const MetricsFDM &metrics = *m_Metrics;
  const bool mixing = mixingFieldPainted(metrics);
  const double zb = plan.m_Slices[size_t(layer)].first;
  const double zt = plan.m_Slices[size_t(layer)].second;
  const double planBottom = plan.m_Slices.front().first;
  const double planTop = plan.m_Slices.back().second;
  const int last = plan.numSlices() - 1;

  for (const auto &[brush, contours] : slices[size_t(layer)]) {
    // The entry is made before the settings are tested, so each brush of the layer has one, left
    // empty when nothing is ironed.
    ClipperLib::Paths &region = ironing[brush];
    const BrushSettingsFDM &b = metrics.brushes[size_t(brush)];
    if (!b.enable_ironing || (b.enable_different_top_bottom_covers && b.cover_thickness_top_mm == 0.0f) || mixing) {
      continue;
    }
    // For tops only, the depth is this layer's own thickness, which reaches the next slice.
    // Otherwise it is the smaller of the cover and ironing thicknesses.
    const double depth = b.ironing_only_top ? zt - zb : std::min(double(b.cover_thickness_mm), double(b.ironing_thickness_mm));
    const double m = (zb + zt) * 0.5;
    // The margin carries the range past the middle of the slice it reaches. With 0.2 mm slices,
    // the layer from 1.0 to 1.2 has m = 1.1 and e = 0.02, so a depth of 0.2 ends at 1.32, just
    // beyond the next slice's middle at 1.3.
    const double e = 0.1 * (zt - zb);
    const double zlow = std::max(planBottom, m - depth - e);
    const double zhigh = std::min(planTop, m + depth + e);
    const auto [first, lastCovered] = plan.getSliceRange(zlow, zhigh);

    // zhigh is clamped to the plan's top, so a range that reaches it fails the strict test and
    // 'above' stays null: nothing covers this layer.
    const ClipperLib::Paths *above =
        (lastCovered <= last && zhigh < planTop) ? brushContours(slices, lastCovered, brush) : nullptr;
    ClipperLib::Paths covered;
    if (b.ironing_only_top) {
      if (above != nullptr) {
        covered = *above;
      }
    } else {
      const ClipperLib::Paths *below = (first >= 0 && zlow > planBottom) ? brushContours(slices, first, brush) : nullptr;
      // With both sides ironed, a point is covered only when it has material above and below. If
      // either is missing, 'covered' stays empty and the whole contour is ironed.
      if (above != nullptr && below != nullptr) {
        PathTools::intersectContours(*above, *below, covered);
      }
    }
    PathTools::differenceContours(contours, covered, region, ClipperLib::pftPositive);
  }
}

// Finds the solid covers of each brush: what remains of its contours after removing the interior,
// the area that the same brush also fills at the cover thickness both above and below.
void ToolpathProcessor::computeCovers(const SlicingPlan &plan, int layer, const std::vector<SliceRegions> &slices,
                                      std::map<int32_t, ClipperLib::Paths> &covers) const
{
  covers.clear();
  const MetricsFDM &metrics = *m_Metrics;
  const double zb = plan.m_Slices[size_t(layer)].first;
  const double zt = plan.m_Slices[size_t(layer)].second;
  const double planBottom = plan.m_Slices.front().first;
  const double planTop = plan.m_Slices.back().second;
  const int last = plan.numSlices() - 1;

  for (const auto &[brush, contours] : slices[size_t(layer)]) {
    ClipperLib::Paths &region = covers[brush];
    const BrushSettingsFDM &b = metrics.brushes[size_t(brush)];
    double top = b.cover_thickness_mm;
    double bottom = b.cover_thickness_mm;
    if (b.enable_different_top_bottom_covers) {
      top = b.cover_thickness_top_mm;
      bottom = b.cover_thickness_bottom_mm;
      // One zero thickness does not end the work. With top = 0, the layer from 1.0 to 1.2 gets
      // zhigh = 1.12, which is still inside the layer itself.
      if (top == 0.0 && bottom == 0.0) {
        continue;
      }
    } else if (top == 0.0) {
      continue;
    }
    const double m = (zb + zt) * 0.5;
    const double e = 0.1 * (zt - zb);
    const double zlow = m - bottom - e;
    // The ends are not clamped to the plan here. An end beyond it is caught by the comparisons
    // with planTop and planBottom below.
    const double zhigh = m + top + e;
    const auto [first, lastCovered] = plan.getSliceRange(zlow, zhigh);

    // A side that stays empty empties the interior too, so layers within a cover thickness of the
    // plan's top or bottom become cover entirely.
    ClipperLib::Paths above;
    ClipperLib::Paths below;
    if (lastCovered >= 0 && lastCovered <= last && zhigh < planTop) {
      if (const ClipperLib::Paths *p = brushContours(slices, lastCovered, brush)) {
        above = *p;
      }
    }
    if (first >= 0 && first <= last && zlow > planBottom) {
      if (const ClipperLib::Paths *p = brushContours(slices, first, brush)) {
        below = *p;
      }
    }
    // Shrinking both neighbours by one extrusion width widens the cover by as much. Even between
    // identical slices, a band one width wide along the contour remains cover. The copies made
    // above keep the input slices unchanged.
    if (b.print_perimeter) {
      const float w = extruderWidth(b.extruder);
      PathTools::offsetContours(above, -w, above, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
      PathTools::offsetContours(below, -w, below, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
    }
    ClipperLib::Paths interior;
    PathTools::intersectContours(above, below, interior);

    // Written as a negated comparison so that zero, negative and NaN values all skip the filter.
    if (!(b.cover_filter_diameter_mm > 0.0f)) {
      PathTools::differenceContours(contours, interior, region, ClipperLib::pftPositive);
      continue;
    }
    ClipperLib::Paths exposed;
    PathTools::differenceContours(contours, interior, exposed, ClipperLib::pftPositive);
    std::vector<ClipperLib::Paths> islands;
    PathTools::unionContoursEvenOdd(exposed, islands);
    const float radius = b.cover_filter_diameter_mm / metrics.xy_mm_per_int;
    for (const ClipperLib::Paths &island : islands) {
      // The opening works on a copy and serves only as a test. An island that survives it is kept
      // with its original outline, thin tails included, and one that vanishes is dropped whole.
      ClipperLib::Paths opened = island;
      PathTools::openingOffset(opened, radius, radius, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
      if (!opened.empty()) {
        region.insert(region.end(), island.begin(), island.end());
      }
    }
  }
}

// Finds the top faces of each slice: the area of all brushes together that the next slice does not
// cover, without the slivers an opening by the widest extrusion width removes.
void ToolpathProcessor::computeTopCovers(const std::vector<SliceRegions> &slices,
                                         std::vector<ClipperLib::Paths> &topCovers) const
{
  // The search starts from extruder 0, so its width is the least that can result, even when no
  // brush uses it.
  int32_t widest = 0;
  for (const SliceRegions &slice : slices) {
    for (const auto &entry : slice) {
      const int32_t extruder = m_Metrics->brushes[size_t(entry.first)].extruder;
      if (extruderWidth(extruder) > extruderWidth(widest)) {
        widest = extruder;
      }
    }
  }
  const float w = extruderWidth(widest);
  // Sized before the loop starts, so that each item writes only its own element and the threads
  // need no lock.
  topCovers.assign(slices.size(), ClipperLib::Paths());
  // Slice by slice from the top, as items counted from the last slice (the
  // first failing item is then the one a plain loop would meet first).
  const size_t count = slices.size();
  SlicerThreads::parallelFor(count, slicesThreads(m_Threads, slices), [&](size_t item) {
    const size_t n = count - 1 - item;
    ClipperLib::Paths upper;
    ClipperLib::Paths current;
    // The last slice has nothing above it, so 'upper' stays empty and its whole area is top.
    if (n + 1 < count) {
      allContours(slices[n + 1], upper);
    }
    allContours(slices[n], current);
    PathTools::differenceContours(current, upper, topCovers[n], ClipperLib::pftPositive);
    PathTools::openingOffset(topCovers[n], w, w, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  });
}

// Finds the area each slice offers to support the one above it. surfaces[0] stays empty, because
// no slice lies below the first.
void ToolpathProcessor::computeSupportSurfaces(const std::vector<SliceRegions> &slices,
                                               std::vector<ClipperLib::Paths> &surfaces) const
{
  const EnumerableSettings::NfoPtr nfo = m_Metrics->findSettingData("support_overhang_overlap_fraction");
  if (nfo.isNull()) {
    throw Cadmo::Errors::Fatal("The setting 'support_overhang_overlap_fraction' is not registered");
  }
  // Read once at height 0, so one fraction applies to all slices.
  const double fraction = EnumerableSettings::valueAtHeight(0.0, nfo);
  const float w = extruderWidth(m_SupportExtruder);

  surfaces.assign(slices.size(), ClipperLib::Paths());
  // The solid islands of slice i make the surface of slice i + 1: one slice
  // per item, on the pool when the slices are worth it.
  const size_t n = slices.size();
  SlicerThreads::parallelFor(n, slicesThreads(m_Threads, slices), [&](size_t i) {
    if (i + 1 >= n) {
      return;
    }
    ClipperLib::Paths kept;
    ClipperLib::Paths all;
    std::vector<ClipperLib::Paths> islands;
    allContours(slices[i], all);
    PathTools::unionContoursEvenOdd(all, islands);
    for (const ClipperLib::Paths &island : islands) {
      ClipperLib::Paths core;
      // Shrinking by half a width from every side leaves nothing of an island narrower than one
      // support line. The core only decides whether the island counts; the full outline is what is
      // kept.
      PathTools::offsetContours(island, -w * 0.5f, core, ClipperLib::jtRound, m_Tolerance);
      ClipperLib::CleanPolygons(core, m_Tolerance);
      const bool solid =
          std::any_of(core.begin(), core.end(), [](const ClipperLib::Path &p) { return p.size() >= 3; });
      if (solid) {
        kept.insert(kept.end(), island.begin(), island.end());
      }
    }
    // The fraction sets how far the surface reaches past the outline. With w = 400 units, 0.25
    // grows it by 100, 0.5 leaves it as it is and 0.75 shrinks it by 100.
    PathTools::offsetContours(kept, float(w * (0.5 - fraction)), surfaces[i + 1], ClipperLib::jtMiter,
                              PathTools::e_ArcTolerance);
  });
}

// Gives surfaces[i] the united footprint of all paths under roots[i]; a null root gives an empty
// surface.
void ToolpathProcessor::computeInnerSupportSurfaces(const std::vector<ToolpathNode::Ptr> &roots,
                                                    std::vector<ClipperLib::Paths> &surfaces) const
{
  surfaces.assign(roots.size(), ClipperLib::Paths());
  ClipperLib::Paths footprints;
  for (size_t i = 0; i < roots.size(); ++i) {
    footprints.clear();
    collectPathFootprints(roots[i], footprints);
    // The union with an empty set merges the overlapping bands of separate paths into plain
    // regions.
    PathTools::unionContours(footprints, ClipperLib::Paths(), surfaces[i]);
  }
}

void ToolpathProcessor::collectPathFootprints(const ToolpathNode::Ptr &node, ClipperLib::Paths &footprints) const
{
  // The offset applies to each side of a line, so a width of 400 units gives 404 either way, a
  // strip 808 wide. Parallel lines closer than that fuse in the caller's union.
  const float band = 1.01f * extruderWidth(m_SupportExtruder);
  // Nodes in the recursive order: a node's paths, then each child's subtree.
  std::vector<const ToolpathNode *> pending;
  // Raw pointers suffice on the stack, since 'node' keeps the tree alive during the walk.
  if (!node.isNull()) {
    pending.push_back(node.raw());
  }
  ClipperLib::Paths polyline;
  ClipperLib::Paths bands;
  while (!pending.empty()) {
    const ToolpathNode *current = pending.back();
    pending.pop_back();
    for (const Path::Ptr &path : current->paths) {
      polyline.clear();
      PathTools::appendContour(path->outline(), polyline);
      // A fresh offsetter for each path keeps earlier polylines out of its bands. The square ends
      // also carry the strip past both ends of the line.
      ClipperLib::ClipperOffset offsetter(PathTools::e_MiterLimit, PathTools::e_ArcTolerance);
      offsetter.AddPaths(polyline, ClipperLib::jtSquare, ClipperLib::etOpenSquare);
      bands.clear();
      offsetter.Execute(bands, band);
      footprints.insert(footprints.end(), bands.begin(), bands.end());
    }
    // Children are pushed last to first, so that the first is popped next and its whole subtree
    // comes before its siblings.
    for (auto child = current->children.rbegin(); child != current->children.rend(); ++child) {
      if (!child->isNull()) {
        pending.push_back(child->raw());
      }
    }
  }
}
