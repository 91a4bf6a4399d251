// ToolpathProcessor: the shield, a wall around the whole print on every layer
// (stage 10), and the brim, rings around the first layer with content (stage
// 11). Grid units of "xy_mm_per_int" mm; heights in mm.
#include <algorithm>
#include <cmath>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Geometry/ConvexHull.h"

#include "MetricsFDM.h"
#include "ParameterNfo.h"
#include "PathTools.h"
#include "SlicingPlan.h"
#include "ToolpathProcessor.h"

namespace {

// Builds two sets of extra loops around the finished layers. The shield is worked out in two
// passes over the layers, first upwards to get an outline for each, then downwards to widen each
// outline by those above it and append its rings to the layer's paths. Its bottom outline stays in
// the processing state, where the brim later reads it, so with a shield enabled the shield has to
// be built before the brim. The brim takes one layer's outline, pushes it outwards once for the
// gap, then lays ring after ring, each one line width further out.
void clean(ClipperLib::Paths &paths, double distance) { ClipperLib::CleanPolygons(paths, distance); }

// The filaments one shield ring's purge is shared by: the base filaments of
// the mixing set-up plus one, else the extruder count.
int purgeShares(const MetricsFDM &metrics)
{
  const EnumerableSettings::NfoPtr field = metrics.findSettingData("micro_mixing_field");
  const int count = field.isNull() ? 0 : field->num_values;
  // A field of 4 values gives 5 shares; a missing field, or one with a single value, falls back to
  // the extruder count.
  return count > 1 ? count + 1 : metrics.extruder_count;
}

Path::Ptr brimPath(const ClipperLib::Path &points, bool closed, float flow)
{
  // The path carries extruder -1; the brim's extruder enters only through the line width and
  // nozzle diameter used to place the rings.
  Path::Ptr path(new Path(points, PathType::e_Brim, -1, -1, closed));
  path->m_FlowMultiplier = flow;
  return path;
}

// The regions replaced by the convex hull of their points; regions too few
// or too flat for a hull are kept as they are.
void hullOf(ClipperLib::Paths &regions)
{
  std::vector<v2d> points;
  for (const ClipperLib::Path &path : regions) {
    for (const ClipperLib::IntPoint &p : path) {
      points.emplace_back(double(p.X), double(p.Y));
    }
  }
  if (points.size() < 3) {
    return;
  }
  Cadmo::Geometry::Hull2D hull;
  try {
    Cadmo::Geometry::ConvexHull::compute2D(hull, points);
  } catch (const Cadmo::Errors::Fatal &) {
    return;
  }
  // The edges run counter-clockwise but come in no order: follow them.
  std::vector<int> next(hull.m_Vertices.size(), -1);
  for (const auto &edge : hull.m_Elements) {
    next[size_t(edge[0])] = edge[1];
  }
  ClipperLib::Path contour;
  int k = hull.m_Elements.empty() ? -1 : hull.m_Elements.front()[0];
  // With edges (0,2), (1,0), (2,1) the walk goes 0, 2, 1 and stops on coming back to 0. A vertex
  // without an outgoing edge ends it through -1, and the size limit ends a chain that never
  // returns to its start.
  while (k >= 0 && contour.size() < hull.m_Vertices.size()) {
    const v2d &v = hull.m_Vertices[size_t(k)];
    contour.emplace_back(ClipperLib::cInt(std::llround(v[0])), ClipperLib::cInt(std::llround(v[1])));
    k = next[size_t(k)];
    if (k == hull.m_Elements.front()[0]) {
      break;
    }
  }
  if (contour.size() >= 3) {
    regions = {contour};
  }
}

} // namespace

// The width is in grid units while the distance setting is in mm, so only the latter is divided by
// the grid size. The outline is united first, so that touching or overlapping surfaces grow as one
// region.
void ToolpathProcessor::shieldRegion(const ClipperLib::Paths &regions, float width, ClipperLib::Paths &region) const
{
  ClipperLib::Paths c;
  PathTools::unionContours(regions, ClipperLib::Paths(), c);
  clean(c, m_Tolerance);
  PathTools::offsetContours(c, width + m_Metrics->shield_distance_to_part_mm / m_Metrics->xy_mm_per_int, region,
                            ClipperLib::jtRound, m_Tolerance);
  clean(region, m_Tolerance);
  PathTools::offsetTwice(region, 4.0f * width, ClipperLib::jtRound, m_Tolerance);
}

void ToolpathProcessor::buildShield(ToolpathProcessingState &state)
{
  const MetricsFDM &metrics = *m_Metrics;
  const SlicingPlan &plan = *state.plan;
  const float mmPerInt = metrics.xy_mm_per_int;
  const bool mixing = metrics.usesMicroMixingField();
  const int n = int(state.roots.size());
  auto widthOf = [&](const ToolpathNode::Ptr &root) {
    // The last child's extruder decides the width for the whole layer; a null or empty layer uses
    // extruder 0, so it still has a width for shrinking the outline it inherits.
    const int32_t extruder = (root.isNull() || root->children.empty()) ? 0 : root->children.back()->extruder;
    CADMO_ASSERT(extruder > -1);
    return metrics.extruderWidthInUnits(extruder);
  };
  std::vector<ClipperLib::Paths> shields(static_cast<size_t>(n));
  ClipperLib::Paths previous;
  for (int i = 0; i < n; ++i) {
    const ToolpathNode::Ptr &root = state.roots[size_t(i)];
    const float w = widthOf(root);
    ClipperLib::Paths regions;
    if (!root.isNull()) {
      for (const ToolpathNode::Ptr &child : root->children) {
        CADMO_ASSERT(child->extruder > -1);
        regions.insert(regions.end(), child->surface.begin(), child->surface.end());
        for (const ToolpathNode::Ptr &grandChild : child->children) {
          regions.insert(regions.end(), grandChild->surface.begin(), grandChild->surface.end());
        }
      }
    }
    if (mixing) {
      // The hull fills holes and bridges the gaps between separate parts, so the layer contributes
      // a single convex contour.
      hullOf(regions);
    }
    ClipperLib::Paths b, d;
    shieldRegion(regions, w, b);
    if (i > 0) {
      // Going up, a layer keeps at least the outline below it shrunk by half a line: with a 0.5 mm
      // line the wall steps in by no more than 0.25 mm per layer, even above the last layer with
      // content.
      PathTools::offsetContours(previous, -0.5f * w, d, ClipperLib::jtRound, m_Tolerance);
    }
    ClipperLib::Paths &S = shields[size_t(i)];
    PathTools::unionContours(d, b, S);
    clean(S, m_Tolerance);
    previous = S;
  }
  state.shieldBase = n > 0 ? shields.front() : ClipperLib::Paths();

  // Going down, each outline takes in the one above, which already holds everything higher up, so
  // no outline reaches out past the one below it. The merge comes before the null check because an
  // unprinted layer must still hand the outline on.
  for (int i = n - 1; i >= 0; --i) {
    ClipperLib::Paths &S = shields[size_t(i)];
    if (i < n - 1) {
      ClipperLib::Paths merged;
      PathTools::unionContours(shields[size_t(i + 1)], S, merged);
      S.swap(merged);
    }
    if (S.empty() || state.roots[size_t(i)].isNull()) {
      continue;
    }
    const float w = widthOf(state.roots[size_t(i)]);
    const double z = plan.middle(i) - plan.bottom();
    const double L = PathTools::totalPathsLength(S) * mmPerInt;
    int k = metrics.shield_num_contours;
    if (mixing) {
      const double t = plan.m_Slices[size_t(i)].second - plan.m_Slices[size_t(i)].first;
      const double wmm = double(w) * mmPerInt;
      // For example, 200 mm of outline, a 0.5 mm line and a 0.2 mm layer make 20 mm3 per ring;
      // over 5 shares that is 4 mm3 each, so a purge volume of 10 mm3 needs ceil(2.5) = 3 rings.
      const double perRing = L * wmm * t / double(std::max(1, purgeShares(metrics)));
      const double rings = perRing > 0.0 ? std::ceil(double(metrics.extruder_purge_volume_mm3) / perRing) : 1.0;
      // The limit is applied while the count is still a double, since a tiny ring volume could
      // give a number too large for an int.
      k = int(std::max(1.0, std::min(rings, 1e6)));
    }
    float v = 1.0f;
    if (metrics.enable_min_layer_time && metrics.min_layer_time_method == 1) {
      const double time = settingAt("min_layer_time_sec", z, metrics.min_layer_time_sec);
      const double feed = settingAt("print_speed_mm_per_sec", z, metrics.print_speed_mm_per_sec);
      // The share of the minimum time that the rings fill at normal speed: 600 mm at 100 mm/s
      // against 10 s gives 0.6, which becomes the speed multiplier. It is capped at 1, so the
      // shield is slowed but never sped up; a negative or NaN ratio leaves the speed alone.
      const double ratio = L * double(k) / time / feed;
      v = ratio >= 0.0 ? float(std::min(1.0, ratio)) : 1.0f;
    }
    if (i == 0) {
      k += metrics.shield_brim_num_contours;
    }
    // The rings grow on a copy: the next layer down merges S, and growing S itself would add this
    // layer's rings to every outline below.
    ClipperLib::Paths ring = S;
    for (int r = 0; r < k; ++r) {
      PathTools::appendPathsFromClipper(ring, state.roots[size_t(i)]->paths, true, -1, PathType::e_Shield, 1.0f, v,
                                        m_Tolerance);
      PathTools::offsetContours(ring, w, ring, ClipperLib::jtRound, m_Tolerance);
      clean(ring, m_Tolerance);
    }
  }
}

ToolpathNode::Ptr ToolpathProcessor::firstLayerWithContent(const ToolpathProcessingState &state)
{
  for (const ToolpathNode::Ptr &candidate : state.roots) {
    // Layers are searched from index 0 upwards, skipping null ones and those without children.
    if (!candidate.isNull() && !candidate->children.empty()) {
      return candidate;
    }
  }
  return ToolpathNode::Ptr();
}

void ToolpathProcessor::buildBrim(ToolpathProcessingState &state)
{
  const MetricsFDM &metrics = *m_Metrics;
  const ToolpathNode::Ptr root = firstLayerWithContent(state);
  // Nothing printed on any layer: no brim.
  if (root.isNull()) {
    return;
  }
  const int32_t e = metrics.brim_extruder;
  CADMO_ASSERT(e > -1);
  const EnumerableSettings::NfoPtr flowSetting = metrics.findSettingData("brim_flow_multiplier");
  const float f = flowSetting.isNull() ? 1.0f : metrics.brim_flow_multiplier;
  const float w = metrics.extruderWidthInUnits(e);

  ClipperLib::Paths outline;
  layerOutline(root, outline, PathType::e_Shield);
  ClipperLib::Paths base;
  brimBase(outline, base);

  if (metrics.gen_tower && !metrics.gen_shield) {
    ClipperLib::Paths T, R, common;
    towerFootprint(state, T);
    // The base grown by the brim's full width tests whether the rings would run into the tower. If
    // so, the tower's footprint joins the base and the rings go round both; otherwise the tower
    // gets no brim here.
    PathTools::offsetContours(base, w * float(metrics.brim_num_contours), R, ClipperLib::jtMiter,
                              PathTools::e_ArcTolerance);
    PathTools::intersectContours(T, R, common);
    if (!common.empty()) {
      ClipperLib::Paths merged;
      PathTools::unionContours(base, T, merged);
      base.swap(merged);
    }
  }
  ClipperLib::Paths inside;
  if (metrics.gen_shield) {
    PathTools::offsetContours(state.shieldBase, -w, inside, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  }
  forEachBrimRing(base, w, [&](const ClipperLib::Path &contour, const ClipperLib::Path &loop) {
    if (!metrics.gen_shield) {
      root->paths.push_back(brimPath(loop, true, f));
      return;
    }
    ClipperLib::Paths pieces;
    PathTools::clipLoopsByRegion({contour}, state.shieldBase, inside, pieces);
    for (const ClipperLib::Path &piece : pieces) {
      if (piece.size() < 2) {
        continue;
      }
      // Clipping can cut a ring into open stretches; a piece is closed only when it repeats its
      // first point at the end.
      const bool closed = piece.front() == piece.back();
      root->paths.push_back(brimPath(piece, closed, f));
    }
  });
}

// The base is taken by value because it grows with each ring. The first ring lies on the base
// itself and ring r lies r widths outside it. The callback gets each contour both without and with
// its first point repeated.
void ToolpathProcessor::forEachBrimRing(
    ClipperLib::Paths base, float width,
    const std::function<void(const ClipperLib::Path &contour, const ClipperLib::Path &loop)> &lay) const
{
  const int contours = m_Metrics->brimRings();
  for (int r = 0; r < contours; ++r) {
    for (const ClipperLib::Path &contour : base) {
      if (contour.size() < 2) {
        continue;
      }
      ClipperLib::Path loop = contour;
      loop.push_back(contour.front());
      lay(contour, loop);
    }
    nextBrimRing(base, width);
  }
}

void ToolpathProcessor::brimBase(const ClipperLib::Paths &outline, ClipperLib::Paths &base) const
{
  const MetricsFDM &metrics = *m_Metrics;
  ClipperLib::Paths cleaned = outline;
  clean(cleaned, m_Tolerance);
  const float d = metrics.brim_distance_to_print_mm;
  // A 0.2 mm distance and a 0.4 mm nozzle on a 0.01 mm grid give an offset of 60 units.
  const float g = (d + metrics.nozzle_diameter_mm[metrics.brim_extruder]) / metrics.xy_mm_per_int;
  base.clear();
  if (d > 0.0f) {
    ClipperLib::PolyTree tree;
    PathTools::offsetToTree(cleaned, g, tree, ClipperLib::jtRound, m_Tolerance);
    // Only the tree's top-level contours are taken, so with a gap set the brim has no rings inside
    // holes, nor around islands within them. Without a gap the holes stay in the base and get
    // rings too.
    for (int c = 0; c < tree.ChildCount(); ++c) {
      base.push_back(tree.Childs[size_t(c)]->Contour);
    }
  } else {
    PathTools::offsetContours(cleaned, g, base, ClipperLib::jtRound, m_Tolerance);
  }
  clean(base, m_Tolerance);
}

void ToolpathProcessor::nextBrimRing(ClipperLib::Paths &base, float width) const
{
  // A positive offset moves outer contours out and shrinks holes, so rings inside a hole stop once
  // it has closed. Cleaning each time keeps the points added by round joins from piling up ring
  // after ring.
  PathTools::offsetContours(base, width, base, ClipperLib::jtRound, m_Tolerance);
  clean(base, m_Tolerance);
}
