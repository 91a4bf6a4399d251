// ToolpathProcessor: the parts of a brush's contours too thin for two rings
// (grid units). What an opening by 0.95 extrusion widths W removes, a lone
// wall or a fin, rib or tapering end of a larger island, is printed as one
// path along its middle with the flow of its local width (in widths, two at
// most): a closed midline with the mean width of its strip, an open one with
// one flow per vertex, the width of the stretch that ends at the vertex. An
// open midline that ends at the thick part runs on to its perimeter's centre
// line. Stretches narrower than 0.9 W are left out and recorded, so that the
// caller is told; thickening thin features (an earlier stage) widens them.
#include "ToolpathProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MetricsFDM.h"
#include "PathTools.h"
#include "PathType.h"

namespace {

// Narrowest stretch printed, in widths: a wall of one nozzle width measures
// a little less on the grid.
constexpr double k_NarrowestPrinted = 0.9;
// Widest flow of a midline, in widths.
constexpr double k_WidestFlow = 2.0;

double polylineLength(const std::vector<v2i> &points, size_t from, size_t to)
{
  double length = 0.0;
  for (size_t i = from + 1; i <= to && i < points.size(); ++i) {
    length += std::hypot(double(points[i].x() - points[i - 1].x()), double(points[i].y() - points[i - 1].y()));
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

bool inside(const ClipperLib::Paths &region, double x, double y)
{
  const ClipperLib::IntPoint p(ClipperLib::cInt(std::llround(x)), ClipperLib::cInt(std::llround(y)));
  int winding = 0;
  for (const ClipperLib::Path &contour : region) {
    if (ClipperLib::PointInPolygon(p, contour) != 0) {
      winding += ClipperLib::Orientation(contour) ? 1 : -1;
    }
  }
  return winding > 0;
}

// Where the end 'tip' of a midline, coming from 'from', meets the thick part
// within 1.5 W: the midline runs on to 0.6 W past that point, the centre line
// of the thick part's perimeter (its region reaches 0.1 W beyond the contour).
bool reachThickPart(const ClipperLib::Paths &thick, const v2i &from, const v2i &tip, float W, v2i &end)
{
  const double dx = double(tip.x() - from.x());
  const double dy = double(tip.y() - from.y());
  const double length = std::hypot(dx, dy);
  if (thick.empty() || !(length > 0.0)) {
    return false;
  }
  const double ux = dx / length;
  const double uy = dy / length;
  for (int step = 1; step <= 15; ++step) {
    const double d = 0.1 * double(W) * step;
    if (inside(thick, double(tip.x()) + d * ux, double(tip.y()) + d * uy)) {
      const double reach = d + 0.6 * double(W);
      end = v2i(int32_t(std::lround(double(tip.x()) + reach * ux)), int32_t(std::lround(double(tip.y()) + reach * uy)));
      return true;
    }
  }
  return false;
}

} // namespace

void ToolpathProcessor::ThinWallsLeftOut::add(int layer, double width, double line)
{
  narrowest = layers.empty() ? width : std::min(narrowest, width);
  widest = layers.empty() ? width : std::max(widest, width);
  lineWidth = std::max(lineWidth, line);
  if (layers.empty() || layers.back() != layer) {
    layers.push_back(layer);
  }
}

void ToolpathProcessor::ThinWallsLeftOut::merge(const ThinWallsLeftOut &other)
{
  if (other.empty()) {
    return;
  }
  const double low = other.narrowest;
  const double high = other.widest;
  for (const int layer : other.layers) {
    add(layer, low, other.lineWidth);
  }
  widest = std::max(widest, high);
}

namespace {

std::string millimetres(double value)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.2f mm", value);
  return text;
}

} // namespace

std::string ToolpathProcessor::ThinWallsLeftOut::warning() const
{
  return "Walls narrower than a line (" + millimetres(lineWidth) + ") are not printed: the narrowest is " +
         millimetres(narrowest) + " wide, on layers " + layerRanges() +
         ". \"Thicken thin features\" (process_thin_features) prints them.";
}

std::string ToolpathProcessor::ThinWallsLeftOut::refusal() const
{
  return "Nothing to print: the part's walls are " + millimetres(widest) + " wide or less, narrower than a line (" +
         millimetres(lineWidth) + "). \"Thicken thin features\" (process_thin_features) prints them.";
}

std::string ToolpathProcessor::ThinWallsLeftOut::layerRanges() const
{
  std::string text;
  for (size_t i = 0; i < layers.size();) {
    size_t j = i;
    while (j + 1 < layers.size() && layers[j + 1] == layers[j] + 1) {
      ++j;
    }
    text += (text.empty() ? "" : ", ") + std::to_string(layers[i]);
    if (j > i) {
      text += "-" + std::to_string(layers[j]);
    }
    i = j + 1;
  }
  return text;
}

bool ToolpathProcessor::printThinParts(int layer, int32_t brush, const ClipperLib::Paths &regions,
                                       const ToolpathNode::Ptr &group, int &nextId, ClipperLib::Paths &rest)
{
  const BrushSettingsFDM &rec = m_Metrics->brushes[size_t(brush)];
  const int32_t extruder = rec.extruder;
  const float W = m_Metrics->extruderWidthInUnits(extruder);
  const double mmPerWidth = double(m_Metrics->nozzle_diameter_mm[extruder]);

  // What holds two rings; grown back 0.1 W farther than it was shrunk, so
  // that its own corners (up to 60 degrees) are not taken for thin parts.
  ClipperLib::Paths shrunk;
  PathTools::offsetContours(regions, -0.95f * W, shrunk, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  ClipperLib::Paths thick;
  PathTools::offsetContours(shrunk, 1.05f * W, thick, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  ClipperLib::PolyTree tree;
  PathTools::differenceToTree(regions, thick, tree, true, true);
  std::vector<ClipperLib::Paths> pieces;
  PathTools::groupPolygons(tree, pieces);
  if (pieces.empty()) {
    return false;
  }

  const float fm = float(brushValueAtLayer("flow_multiplier_", brush));
  const double speck = 0.25 * double(W) * double(W);
  bool printed = false;
  ClipperLib::Paths unprinted;
  for (ClipperLib::Paths &piece : pieces) {
    if (std::abs(double(PathTools::totalArea(piece))) < speck) {
      unprinted.insert(unprinted.end(), piece.begin(), piece.end());
      continue;
    }
    std::vector<Midline> midlines;
    traceMidlines(piece, extruder, midlines, true);
    ToolpathNode::Ptr node(new ToolpathNode);
    node->type = PathType::e_Perimeter;
    node->index = 0;
    node->brush = brush;
    node->extruder = extruder;
    for (const ClipperLib::Path &contour : piece) {
      node->visible.push_back(ClipperLib::Orientation(contour));
    }
    const int firstId = nextId;
    const int32_t regionId = firstId;
    const bool counterClockwise = ClipperLib::Orientation(piece.front());
    auto leaveOut = [&](const std::vector<v2i> &points, size_t from, size_t to, double width) {
      if (polylineLength(points, from, to) >= 2.0 * double(W)) {
        m_ThinWallsLeftOut.add(layer, width * mmPerWidth, mmPerWidth);
      }
    };
    for (Midline &line : midlines) {
      if (!(line.widest > 0.2)) {
        continue;
      }
      if (line.closed) {
        if (line.average < k_NarrowestPrinted) {
          leaveOut(line.points, 0, line.points.size() - 1, line.average);
          continue;
        }
        if ((signedArea(line.points) >= 0.0) != counterClockwise) {
          std::reverse(line.points.begin(), line.points.end());
        }
        node->paths.push_back(Path::Ptr(new Path(line.points, PathType::e_Perimeter | PathType::e_Visible,
                                                 rec.extruder, regionId, true,
                                                 float(double(fm) * std::min(line.average, k_WidestFlow)),
                                                 rec.speed_multiplier)));
        continue;
      }
      // An open midline: its runs of points at least k_NarrowestPrinted wide.
      const size_t n = line.points.size();
      size_t i = 0;
      while (i < n) {
        const bool wide = line.widths[i] >= k_NarrowestPrinted;
        size_t j = i;
        double sum = 0.0;
        while (j < n && (line.widths[j] >= k_NarrowestPrinted) == wide) {
          sum += std::min(line.widths[j], k_WidestFlow);
          ++j;
        }
        const size_t last = j - 1;
        const double mean = sum / double(j - i);
        if (!wide) {
          leaveOut(line.points, i > 0 ? i - 1 : i, std::min(j, n - 1), mean);
        } else if (j - i >= 2) {
          std::vector<v2i> points(line.points.begin() + std::ptrdiff_t(i), line.points.begin() + std::ptrdiff_t(j));
          std::vector<float> flows;
          for (size_t k = i; k < j; ++k) {
            flows.push_back(float(std::min(line.widths[k], k_WidestFlow) / mean));
          }
          v2i end;
          if (i == 0 && reachThickPart(thick, points[1], points[0], W, end)) {
            points.insert(points.begin(), end);
            flows.insert(flows.begin(), flows.front());
          }
          if (last == n - 1 && reachThickPart(thick, points[points.size() - 2], points.back(), W, end)) {
            points.push_back(end);
            flows.push_back(flows.back());
          }
          Path::Ptr path(new Path(points, PathType::e_GapFill, rec.extruder, regionId, false, float(double(fm) * mean),
                                  rec.speed_multiplier));
          path->flow() = std::move(flows);
          node->paths.push_back(path);
        }
        i = j;
      }
    }
    if (node->paths.empty()) {
      unprinted.insert(unprinted.end(), piece.begin(), piece.end());
      continue;
    }
    printed = true;
    node->surface = std::move(piece);
    nextId = PathTools::tagPathIds(node->surface, firstId);
    group->children.push_back(node);
  }
  if (!printed) {
    return false;
  }
  // The rings go round the regions opened by 0.95 W without the growth that
  // reaches into the thin parts' roots, and round the parts not printed.
  ClipperLib::Paths core;
  PathTools::offsetContours(shrunk, 0.95f * W, core, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  PathTools::intersectContours(regions, core, rest);
  if (!unprinted.empty()) {
    ClipperLib::Paths kept;
    PathTools::unionContours(rest, unprinted, kept);
    rest.swap(kept);
  }
  return true;
}
