// ToolpathProcessor: the parts of a brush's contours too thin for two rings
// (grid units). What an opening by 0.95 extrusion widths W removes, lone walls
// and the fins, ribs, junctions and sharp tips of larger islands, is printed
// along its middle lines as one connected network (ThinWallParts finds them,
// kept by input for the layers of a prism, ThinWallNetwork lays the lines):
// each line with the flow of the wall's width along it (in widths, two at
// most), joined where walls meet, running on into the thick part where it
// meets it. Stretches narrower than the narrowest printed width are left out
// and recorded, so that the caller is told; thickening thin features (an
// earlier stage) widens them.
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
#include "ThinWallCache.h"
#include "ThinWallParts.h"

namespace {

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

// Keeps only the vertices 'kept' (increasing indices) of a line and their
// segments' flows.
void keepVertices(std::vector<v2i> &points, std::vector<double> &segment, const std::vector<size_t> &kept)
{
  if (kept.size() == points.size()) {
    return;
  }
  std::vector<v2i> keptPoints;
  std::vector<double> keptFlows;
  for (const size_t k : kept) {
    keptPoints.push_back(points[k]);
    keptFlows.push_back(segment[k]);
  }
  points.swap(keptPoints);
  segment.swap(keptFlows);
}

// Drops the vertices inside straight runs of one flow: a vertex whose
// segments on either side have the same flow goes when it and every vertex
// dropped before it lie within half a unit of the line joining their
// neighbours (the run prints the same line with the same plastic).
// 'segment[i]' is the flow of the segment ending at vertex i.
void mergeStraightRuns(std::vector<v2i> &points, std::vector<double> &segment)
{
  const size_t n = points.size();
  if (n < 3) {
    return;
  }
  // Whether points a+1 .. b-1 lie on the segment a-b, within half a unit.
  auto straight = [&](size_t a, size_t b) {
    const double ux = double(points[b].x() - points[a].x()), uy = double(points[b].y() - points[a].y());
    const double l2 = ux * ux + uy * uy;
    if (!(l2 > 0.0)) {
      return false;
    }
    for (size_t k = a + 1; k < b; ++k) {
      const double px = double(points[k].x() - points[a].x()), py = double(points[k].y() - points[a].y());
      const double along = px * ux + py * uy;
      const double across = px * uy - py * ux;
      if (!(along > 0.0 && along < l2) || across * across > 0.25 * l2) {
        return false;
      }
    }
    return true;
  };
  std::vector<size_t> kept = {0};
  for (size_t i = 1; i + 1 < n; ++i) {
    const bool sameFlow = std::abs(segment[i] - segment[i + 1]) <= 1e-9 * std::max(1.0, std::abs(segment[i]));
    if (!sameFlow || !straight(kept.back(), i + 1)) {
      kept.push_back(i);
    }
  }
  kept.push_back(n - 1);
  keepVertices(points, segment, kept);
}

// Where the flow steps over stretches shorter than 'shortest' (a junction's
// widening: a quarter of a line), a vertex on the straight line between its
// neighbours (within a unit) goes when its two segments together are no
// longer than twice that: one segment with their plastic, the same line with
// the same plastic spread over at most half a line. Feeding and non-feeding
// segments never join.
void mergeShortSteps(std::vector<v2i> &points, std::vector<double> &segment, double shortest)
{
  const size_t n = points.size();
  if (n < 3) {
    return;
  }
  auto length = [&](size_t a, size_t b) {
    return std::hypot(double(points[b].x() - points[a].x()), double(points[b].y() - points[a].y()));
  };
  std::vector<size_t> kept = {0, 1};
  for (size_t i = 2; i < n; ++i) {
    kept.push_back(i);
    while (kept.size() >= 3) {
      const size_t a = kept[kept.size() - 3], c = kept[kept.size() - 2], b = kept.back();
      const double l1 = length(a, c), l2 = length(c, b), l = length(a, b);
      if (!(l1 < shortest || l2 < shortest) || !(l > 0.0 && l <= 2.0 * shortest) ||
          (segment[c] > 0.0) != (segment[b] > 0.0)) {
        break;
      }
      const double across = (double(points[c].x() - points[a].x()) * double(points[b].y() - points[a].y()) -
                             double(points[c].y() - points[a].y()) * double(points[b].x() - points[a].x())) /
                            l;
      const double along = double(points[c].x() - points[a].x()) * double(points[b].x() - points[a].x()) +
                           double(points[c].y() - points[a].y()) * double(points[b].y() - points[a].y());
      if (std::abs(across) > 1.0 || !(along > 0.0 && along < l * l)) {
        break;
      }
      segment[b] = (l1 * segment[c] + l2 * segment[b]) / l;
      kept.erase(kept.end() - 2);
    }
  }
  keepVertices(points, segment, kept);
}

} // namespace

double ToolpathProcessor::ThinWallsLeftOut::narrowestPrinted(double line)
{
  // 0.9 of the line, to the hundredth of a millimetre: a wall of exactly the
  // nozzle's width measures a little less on the grid.
  return std::round(0.9 * line * 100.0) / 100.0;
}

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

std::string ToolpathProcessor::ThinWallsLeftOut::rule() const
{
  return millimetres(narrowestPrinted(lineWidth)) + " (0.9 of the " + millimetres(lineWidth) + " line)";
}

std::string ToolpathProcessor::ThinWallsLeftOut::warning() const
{
  return "Walls narrower than " + rule() + " are not printed: the narrowest is " + millimetres(narrowest) +
         (layers.size() == 1 ? " wide, on layer " : " wide, on layers ") + layerRanges() +
         ". \"Thicken thin features\" (process_thin_features) prints them.";
}

std::string ToolpathProcessor::ThinWallsLeftOut::refusal() const
{
  return "Nothing to print: the part's walls are " + millimetres(widest) + " wide or less, narrower than " + rule() +
         ". \"Thicken thin features\" (process_thin_features) prints them.";
}

std::string ToolpathProcessor::ThinWallsLeftOut::layerRanges() const
{
  std::string text;
  for (size_t i = 0; i < layers.size();) {
    size_t j = i;
    while (j + 1 < layers.size() && layers[j + 1] == layers[j] + 1) {
      ++j;
    }
    text += (text.empty() ? "" : ", ") + std::to_string(layers[i] - firstLayer);
    if (j > i) {
      text += "-" + std::to_string(layers[j] - firstLayer);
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
  const double mmPerInt = double(m_Metrics->xy_mm_per_int);
  ThinWallNetwork::Settings settings;
  settings.lineWidth = double(W);
  // Narrower means narrower to the hundredth of a millimetre, the way the
  // warning states it: a wall drawn that wide is printed on every layer.
  settings.narrowest = (ThinWallsLeftOut::narrowestPrinted(mmPerWidth) - 0.005) / mmPerInt;
  settings.step = 0.5 * double(W);
  settings.tolerance = m_Tolerance;
  // A line goes from one stroke of a network to the next over the walls as
  // far as a travel goes without retracting.
  settings.connect = double(m_Metrics->getFloatAt("travel_max_length_without_retract", m_ZMiddle)) / mmPerInt;
  settings.threads = m_Threads;

  // The contours without their identifiers: what is kept by input is the
  // same on every layer of a prism.
  ClipperLib::Paths contours = regions;
  for (ClipperLib::Path &contour : contours) {
    for (ClipperLib::IntPoint &p : contour) {
      p.Z = 0;
    }
  }
  const ThinWallNetwork::Parts parts = m_ThinParts->get(
      contours, {settings.lineWidth, settings.narrowest, settings.step, settings.tolerance, settings.connect},
      [&] { return ThinWallNetwork::findParts(contours, settings); });
  for (const ThinWallNetwork::LeftOut &stretch : parts.leftOut) {
    m_ThinWallsLeftOut.add(layer, stretch.narrowest * mmPerInt, mmPerWidth);
    m_ThinWallsLeftOut.add(layer, stretch.widest * mmPerInt, mmPerWidth);
  }
  if (parts.pieces.empty()) {
    return false;
  }
  const double fm = brushValueAtLayer("flow_multiplier_", brush);
  // The gap the writer leaves where a loop meets its start.
  const double cycleGap = m_Metrics->cycleGapInUnits(extruder);
  for (const ThinWallNetwork::Parts::Piece &piece : parts.pieces) {
    ToolpathNode::Ptr node(new ToolpathNode);
    node->type = PathType::e_Perimeter;
    node->index = 0;
    node->brush = brush;
    node->extruder = extruder;
    for (const ClipperLib::Path &contour : piece.surface) {
      node->visible.push_back(ClipperLib::Orientation(contour));
    }
    const int firstId = nextId;
    const bool counterClockwise = ClipperLib::Orientation(piece.surface.front());
    for (const ThinWallNetwork::Stroke &stroke : piece.strokes) {
      Path::Ptr path = thinWallPath(stroke, double(W), fm, rec.speed_multiplier, rec.extruder, firstId,
                                    counterClockwise, cycleGap);
      if (!path.isNull()) {
        node->paths.push_back(path);
      }
    }
    node->surface = piece.surface;
    nextId = PathTools::tagPathIds(node->surface, firstId);
    group->children.push_back(node);
  }
  rest = parts.rest;
  return true;
}

Path::Ptr ToolpathProcessor::thinWallPath(const ThinWallNetwork::Stroke &stroke, double W, double fm, float speed,
                                          int32_t extruder, int32_t regionId, bool counterClockwise,
                                          double cycleGap)
{
  // Flows in lines, at most ThinWallNetwork::k_WidestFlow.
  std::vector<double> widths;
  for (const double w : stroke.widths) {
    widths.push_back(std::min(w / W, ThinWallNetwork::k_WidestFlow));
  }
  std::vector<v2i> points;
  for (const v2d &p : stroke.points) {
    points.emplace_back(int32_t(std::llround(p.x())), int32_t(std::llround(p.y())));
  }
  if (points.size() < 2) {
    return Path::Ptr();
  }
  if (stroke.loop) {
    // Its segments' widths, by length: one width when all but a twentieth of
    // its length at either end of the range (its bends widen it a little)
    // lie within a tenth of the mean.
    std::vector<std::pair<double, double>> pieces;
    double sum = 0.0, length = 0.0;
    for (size_t i = 0; i < points.size(); ++i) {
      const size_t j = (i + 1) % points.size();
      const double d = std::hypot(double(points[j].x() - points[i].x()), double(points[j].y() - points[i].y()));
      pieces.emplace_back((widths[i] + widths[j]) / 2.0, d);
      sum += d * pieces.back().first;
      length += d;
    }
    std::sort(pieces.begin(), pieces.end());
    const double mean = length > 0.0 ? sum / length : 0.0;
    if (mean > 0.0 && ThinWallNetwork::widthQuantile(pieces, 0.95) - ThinWallNetwork::widthQuantile(pieces, 0.05) <=
                          0.1 * mean) {
      // A ring of one width: a closed visible perimeter with its flow (a
      // small section's loop a closed visible shell), run the way the part's
      // outer contour runs.
      points.push_back(points.front());
      if ((signedArea(points) >= 0.0) != counterClockwise) {
        std::reverse(points.begin(), points.end());
      }
      double flow = mean;
      if (stroke.section) {
        // The writer leaves the gap where a loop meets its start unfed: a
        // small section's loop lays its area over the rest.
        if (length > 2.0 * cycleGap) {
          flow *= length / (length - cycleGap);
        }
      }
      const int32_t type = stroke.section ? PathType::e_Shell | PathType::e_Visible
                                          : PathType::e_Perimeter | PathType::e_Visible;
      return Path::Ptr(new Path(points, type, extruder, regionId, true, float(fm * flow), speed));
    }
    // A ring whose width changes: an open path round it with its flows.
    points.push_back(points.front());
    widths.push_back(widths.front());
  }
  // Each segment's flow is the mean of the widths at its two ends. The writer
  // gives a segment the flow of the vertex it ends at: a vertex where the
  // flow changes is doubled, the first copy ending the segment before it, the
  // second the one after, so that the path prints the same either way round.
  double sum = 0.0, length = 0.0;
  std::vector<double> segment(points.size(), 0.0);
  for (size_t i = 1; i < points.size(); ++i) {
    const double d = std::hypot(double(points[i].x() - points[i - 1].x()), double(points[i].y() - points[i - 1].y()));
    segment[i] = (widths[i - 1] + widths[i]) / 2.0;
    sum += d * segment[i];
    length += d;
  }
  // A line that lays less than a tenth of a dab (a line as long as it is
  // wide: W lines' length of plastic) feeds nothing: no path goes there.
  if (!(length > 0.0) || !(sum >= 0.1 * W)) {
    return Path::Ptr();
  }
  const double mean = sum / length;
  mergeStraightRuns(points, segment);
  mergeShortSteps(points, segment, 0.25 * W);
  std::vector<v2i> outline = {points.front()};
  std::vector<float> flows = {float(segment[1] / mean)};
  for (size_t i = 1; i < points.size(); ++i) {
    outline.push_back(points[i]);
    flows.push_back(float(segment[i] / mean));
    if (i + 1 < points.size() && std::abs(segment[i + 1] - segment[i]) > 1e-6) {
      outline.push_back(points[i]);
      flows.push_back(float(segment[i + 1] / mean));
    }
  }
  Path::Ptr path(new Path(outline, PathType::e_GapFill, extruder, regionId, false, float(fm * mean), speed));
  path->flow() = std::move(flows);
  return path;
}
