// ToolpathProcessor: the fills of infill, bridge and ironing nodes (grid
// units). Infill goes to the brush's infiller, then its fallback infiller,
// then a solid fill; bridges are straight lines along the bridge angle that
// must be anchored on the layer below; ironing is rings or crossing lines.
#include "ToolpathProcessor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "Cadmo/Errors/Assert.h"
#include "FDMInfiller.h"
#include "MetricsFDM.h"
#include "PathTools.h"
#include "PathType.h"
#include "ToolpathLines.h"

namespace {

using ToolpathLines::clipLines;
using ToolpathLines::linesAcross;

double polylineLength(const ClipperLib::Path &path)
{
  double length = 0.0;
  for (size_t k = 1; k < path.size(); ++k) {
    length += std::hypot(double(path[k].X - path[k - 1].X), double(path[k].Y - path[k - 1].Y));
  }
  return length;
}

} // namespace

void ToolpathProcessor::fillInfill(int layer, const ToolpathNode::Ptr &node, int32_t brush)
{
  // Without the creation of infillers installed no brush has an infiller, and
  // infill nodes stay empty.
  const auto found = m_FDMInfillersPerBrush.find(brush);
  if (found == m_FDMInfillersPerBrush.end()) {
    return;
  }
  FDMInfiller *infiller = found->second;
  CADMO_ASSERT(infiller != nullptr);
  const bool ok = fillInPartFrames(infiller, layer, node, brush, &node->surface);
  if (node->fallback_surface.empty()) {
    if (!ok) {
      fillSolid(layer, node, brush, true, false, false);
    }
    return;
  }
  const auto fallbackFound = m_FDMFallbackInfillersPerBrush.find(brush);
  CADMO_ASSERT(fallbackFound != m_FDMFallbackInfillersPerBrush.end());
  FDMInfiller *fallbackInfiller = fallbackFound->second;
  CADMO_ASSERT(fallbackInfiller != nullptr);
  ClipperLib::Paths fallback;
  fallback.swap(node->fallback_surface);
  if (ok && fillInPartFrames(fallbackInfiller, layer, node, brush, &fallback)) {
    CADMO_ASSERT(node->fallback_surface.empty());
    return;
  }
  node->fallback_surface.swap(fallback);
  fillSolid(layer, node, brush, true, false, true);
}

bool ToolpathProcessor::fillBridge(int layer, const ClipperLib::Paths &supportSurface, const ToolpathNode::Ptr &node,
                                   int32_t brush, float angle)
{
  if (!m_Metrics->gen_bridges) {
    return false;
  }
  CADMO_ASSERT(!node->surface.empty());
  const BrushSettingsFDM &rec = m_Metrics->brushes[size_t(brush)];
  const float H = m_Metrics->extruderWidthInUnits(rec.extruder);
  if (!(H > 0.0f)) {
    return false;
  }
  const ClipperLib::Paths segments =
      clipLines(linesAcross(node->surface, angle, H, false), node->surface, ClipperLib::pftEvenOdd);

  // Each long segment grown by 0.75 H past both ends; a bridge whose grown
  // ends miss the layer below five times in a row is not anchored.
  struct Span
  {
    ClipperLib::IntPoint a, b;
  };
  std::vector<Span> spans;
  int unanchored = 0;
  const double minSq = 4.0 * double(H) * double(H);
  for (const ClipperLib::Path &segment : segments) {
    // A straight line cut by the region: its ends are the segment's (a line
    // through a vertex of the region may carry that vertex between them).
    if (segment.size() < 2) {
      continue;
    }
    const ClipperLib::IntPoint &p = segment.front();
    const ClipperLib::IntPoint &q = segment.back();
    const double dx = double(q.X - p.X);
    const double dy = double(q.Y - p.Y);
    const double lengthSq = dx * dx + dy * dy;
    if (!(lengthSq > minSq)) {
      continue;
    }
    const double length = std::sqrt(lengthSq);
    const double ex = 0.75 * double(H) * dx / length;
    const double ey = 0.75 * double(H) * dy / length;
    const Span span{ClipperLib::IntPoint(ClipperLib::cInt(double(p.X) - ex), ClipperLib::cInt(double(p.Y) - ey)),
                    ClipperLib::IntPoint(ClipperLib::cInt(double(q.X) + ex), ClipperLib::cInt(double(q.Y) + ey))};
    if (PathTools::isInside(span.a, supportSurface, false) && PathTools::isInside(span.b, supportSurface, false)) {
      unanchored = 0;
    } else if (++unanchored >= 5) {
      return false;
    }
    spans.push_back(span);
  }

  const float flow = float(brushValueAtLayer("flow_multiplier_", brush)) * rec.bridging_flow_multiplier;
  for (const Span &span : spans) {
    const std::vector<v2i> outline = {v2i(int32_t(span.a.X), int32_t(span.a.Y)),
                                      v2i(int32_t(span.b.X), int32_t(span.b.Y))};
    node->paths.push_back(
        Path::Ptr(new Path(outline, PathType::e_Bridge, rec.extruder, 0, false, flow, rec.speed_multiplier)));
  }
  (void)layer;
  return true;
}

void ToolpathProcessor::fillIroning(int pass, const ToolpathNode::Ptr &node, int32_t brush,
                                    const ClipperLib::Paths &region)
{
  if (region.empty()) {
    return;
  }
  const BrushSettingsFDM &rec = m_Metrics->brushes[size_t(brush)];
  const float f = rec.ironing_line_spacing_mm / m_Metrics->xy_mm_per_int;
  const float W = m_Metrics->extruderWidthInUnits(rec.extruder);
  const float speed = rec.ironing_speed_mm_per_sec / m_Metrics->print_speed_mm_per_sec;

  auto addPath = [&](std::vector<v2i> outline, bool closed) {
    if (closed) {
      outline.push_back(outline.front());
    }
    const size_t n = outline.size();
    Path::Ptr path(new Path(outline, int32_t(node->type), rec.extruder, 0, closed, rec.ironing_flow, speed));
    path->zOffset().assign(n, double(rec.ironing_z_offset_mm));
    node->paths.push_back(path);
  };
  auto outlineOf = [](const ClipperLib::Path &path) {
    std::vector<v2i> outline;
    outline.reserve(path.size());
    for (const ClipperLib::IntPoint &p : path) {
      outline.push_back(v2i(int32_t(p.X), int32_t(p.Y)));
    }
    return outline;
  };

  if (rec.ironing_type != 0) {
    // Rings 2 f, 3 f, ... inside the region. A spacing below half a grid unit
    // offsets by nothing: stop when an offset leaves the rings unchanged.
    ClipperLib::Paths current;
    PathTools::offsetContours(region, -f, current, ClipperLib::jtRound, m_Tolerance);
    ClipperLib::Paths rings;
    while (!current.empty()) {
      ClipperLib::Paths next;
      PathTools::offsetContours(current, -f, next, ClipperLib::jtRound, m_Tolerance);
      if (next.empty()) {
        break;
      }
      ClipperLib::CleanPolygons(next, m_Tolerance);
      if (!(PathTools::totalArea(next) < PathTools::totalArea(current))) {
        break;
      }
      rings.insert(rings.end(), next.begin(), next.end());
      current.swap(next);
    }
    for (const ClipperLib::Path &ring : rings) {
      if (!ring.empty()) {
        addPath(outlineOf(ring), true);
      }
    }
    return;
  }

  if (!(f > 0.0f)) {
    return;
  }
  const float pi = 3.14159265358979f;
  const float angle = pass % 2 == 0 ? pi / 4.0f : -pi / 4.0f;
  // The box is turned by +angle and the lines back by -angle: lines at
  // -45 degrees on even passes, +45 on odd ones.
  ClipperLib::Paths inner;
  PathTools::offsetContours(region, -W, inner, ClipperLib::jtRound, m_Tolerance);
  const ClipperLib::Paths segments = clipLines(linesAcross(region, -angle, f, true), inner, ClipperLib::pftNonZero);
  for (const ClipperLib::Path &segment : segments) {
    if (segment.size() >= 2 && !(polylineLength(segment) < double(W))) {
      addPath(outlineOf(segment), false);
    }
  }
}
