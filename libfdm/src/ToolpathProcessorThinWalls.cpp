// ToolpathProcessor: islands too thin for two rings (grid units). A wall
// narrower than 1.9 extrusion widths W leaves the perimeter's two centre lines
// less than 0.9 W apart (inner corners aside), so that the two rings would
// plough into each other; such an island is printed as the paths along its
// middle instead, each with the flow of the wall's width (two widths at most).
#include "ToolpathProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "MetricsFDM.h"
#include "PathTools.h"
#include "PathType.h"

namespace {

double outlineLength(const ClipperLib::Paths &region)
{
  double length = 0.0;
  for (const ClipperLib::Path &contour : region) {
    const size_t n = contour.size();
    for (size_t i = 0; i < n; ++i) {
      const ClipperLib::IntPoint &a = contour[i];
      const ClipperLib::IntPoint &b = contour[(i + 1) % n];
      length += std::hypot(double(b.X - a.X), double(b.Y - a.Y));
    }
  }
  return length;
}

double signedArea(const std::vector<v2i> &points)
{
  double area = 0.0;
  for (size_t i = 1; i < points.size(); ++i) {
    const v2i &a = points[i - 1];
    const v2i &b = points[i];
    area += double(a.x()) * double(b.y()) - double(b.x()) * double(a.y());
  }
  return area / 2.0;
}

} // namespace

bool ToolpathProcessor::printThinIsland(int layer, int32_t brush, const ToolpathNode::Ptr &island)
{
  const ClipperLib::Paths &centre = island->surface;
  if (centre.empty()) {
    return false;
  }
  const int32_t extruder = island->extruder;
  const float W = m_Metrics->extruderWidthInUnits(extruder);
  // A region narrower than 0.9 W has an area below 0.45 W times half its
  // outline (and a little more with corners): islands with more area than
  // 0.5 W times half their outline are not measured further.
  const double area = std::abs(double(PathTools::totalArea(centre)));
  if (area > 0.5 * double(W) * outlineLength(centre)) {
    return false;
  }
  // What a shrink by 0.45 W leaves: nothing, or specks no larger than the
  // nozzle's square (the inner corners of a thin square tube).
  ClipperLib::Paths core;
  m_DiscOffsets->offsetByDisc(centre, -0.45f * W, core);
  const double speck = 0.25 * double(W) * double(W);
  for (const ClipperLib::Path &contour : core) {
    if (std::abs(ClipperLib::Area(contour)) > speck) {
      return false;
    }
  }

  // The wall itself: the centre lines grown back by half a width.
  ClipperLib::Paths wall;
  PathTools::offsetContours(centre, 0.5f * W, wall, ClipperLib::jtRound, m_Tolerance);
  ClipperLib::CleanPolygons(wall, PathTools::e_CleanDistance);
  std::vector<Midline> midlines;
  traceMidlines(wall, extruder, midlines);

  const BrushSettingsFDM &rec = m_Metrics->brushes[size_t(brush)];
  const float fm = float(brushValueAtLayer("flow_multiplier_", brush));
  const int32_t regionId = centre.front().empty() ? 0 : int32_t(centre.front().front().Z);
  // Closed midlines run the way the island's outer contour does.
  const bool counterClockwise = PathTools::totalArea({centre.front()}) >= 0;
  std::vector<Path::Ptr> paths;
  ClipperLib::Paths covered;
  for (Midline &line : midlines) {
    if (!(line.widest > 0.2)) {
      continue;
    }
    const double width = std::min(line.average, 2.0);
    if (line.closed) {
      if ((signedArea(line.points) >= 0.0) != counterClockwise) {
        std::reverse(line.points.begin(), line.points.end());
      }
      paths.push_back(Path::Ptr(new Path(line.points, PathType::e_Perimeter | PathType::e_Visible, rec.extruder,
                                         regionId, true, float(double(fm) * width), rec.speed_multiplier)));
    } else {
      paths.push_back(Path::Ptr(new Path(line.points, PathType::e_GapFill, rec.extruder, regionId, false,
                                         float(double(fm) * width), rec.speed_multiplier)));
    }
    ClipperLib::Path polyline;
    polyline.reserve(line.points.size());
    for (const v2i &p : line.points) {
      polyline.emplace_back(p.x(), p.y());
    }
    ClipperLib::Paths band;
    PathTools::thickenPolylines({polyline}, float(double(W) * width / 2.0), band);
    covered.insert(covered.end(), band.begin(), band.end());
  }
  if (paths.empty()) {
    return false;
  }
  island->paths.insert(island->paths.end(), paths.begin(), paths.end());

  // What the paths leave of the wall, slivers aside, is filled as a gap.
  ClipperLib::Paths rest;
  PathTools::differenceContours(wall, covered, rest, ClipperLib::pftPositive);
  PathTools::openingOffset(rest, 0.25f * W, 0.25f * W, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  if (!rest.empty()) {
    ToolpathNode::Ptr gap(new ToolpathNode);
    gap->type = PathType::e_Infill;
    gap->index = 1;
    gap->brush = brush;
    gap->extruder = extruder;
    gap->surface = std::move(rest);
    island->children.push_back(gap);
    fillSolid(layer, gap, brush, false, false, false);
  }
  return true;
}
