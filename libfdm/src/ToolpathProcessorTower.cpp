// ToolpathProcessor: the prime tower beside the print, where an incoming
// extruder primes after a change: its outline, the lines of one visit, its
// footprint (with its brim) and the visits the ordering of a layer places
// between extruder groups (layers are built backwards: a visit appended
// before a group prints after it). Grid units of "xy_mm_per_int" mm.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/System/Console.h"

#include "MetricsFDM.h"
#include "PathTools.h"
#include "SlicingPlan.h"
#include "ToolpathProcessor.h"

namespace {

// e = truncate(w) * N, at least 1 (a nozzle below one grid unit would make
// the sides divide by zero).
int64_t towerStep(float maxNozzleWidth, size_t extruders)
{
  // The width is truncated before multiplying, so 40.7 units with 3 extruders give 120, not 122.
  // An empty set also ends at 1.
  return std::max<int64_t>(1, int64_t(maxNozzleWidth) * int64_t(extruders));
}

} // namespace

// The fallback serves just when the setting has no data; otherwise the value is read for height z,
// so it may differ between layers.
double ToolpathProcessor::settingAt(const char *name, double z, double fallback) const
{
  const EnumerableSettings::NfoPtr nfo = m_Metrics->findSettingData(name);
  return nfo.isNull() ? fallback : EnumerableSettings::valueAtHeight(z, nfo);
}

int32_t ToolpathProcessor::towerLineWidth(const std::set<int32_t> &extruders) const
{
  const MetricsFDM &metrics = *m_Metrics;
  int32_t widest = 0;
  for (int32_t e : extruders) {
    // Indices outside the extruder range are skipped, which keeps the array access in bounds; an
    // empty set leaves extruder 0 as the widest.
    if (e >= 0 && e < MetricsFDM::e_NumExtruders && metrics.nozzle_diameter_mm[e] > metrics.nozzle_diameter_mm[widest]) {
      widest = e;
    }
  }
  // Rounded rather than truncated, as the float division can land just under a whole number: 0.4
  // mm at 0.01 mm per unit must give 40, not 39.
  return std::max<int32_t>(1, int32_t(std::lround(metrics.nozzle_diameter_mm[widest] / metrics.xy_mm_per_int)));
}

// Without a set location, the tower goes off the low corner of the box so that its footprint just
// touches it. With w = 40, 5 brim contours, X = 1000 and box[0] = 0 the centre is -40 - 200 - 500
// = -740; the side ends at -240 and the footprint's 6 widths reach 0.
v2i ToolpathProcessor::towerCentre(const std::set<int32_t> &extruders, const int32_t box[4]) const
{
  const MetricsFDM &metrics = *m_Metrics;
  if (metrics.tower_at_location) {
    return towerLocation(box, v2f(metrics.tower_location_x_mm, metrics.tower_location_y_mm));
  }
  const float w = m_MaxNozzleWidth;
  const int64_t X = towerSide(extruders, metrics.tower_side_x_mm), Y = towerSide(extruders, metrics.tower_side_y_mm);
  int64_t mx = int64_t(box[0]) - int64_t(w), my = int64_t(box[1]) - int64_t(w);
  if (metrics.gen_shield) {
    const int64_t room = towerShieldRoom();
    mx -= room;
    my -= room;
  }
  const int64_t b = int64_t(float(metrics.tower_brim_num_contours) * w);
  return v2i(int32_t(mx - b - X / 2), int32_t(my - b - Y / 2));
}

// Rounds the side up to a whole number of steps, so that each extruder gets the same share of
// lines: 1000 units with a step of 120 become 9 steps, 1080 units.
int64_t ToolpathProcessor::towerSide(const std::set<int32_t> &extruders, float mm) const
{
  const int64_t e = towerStep(m_MaxNozzleWidth, extruders.size());
  const int64_t units = int64_t(mm / m_Metrics->xy_mm_per_int);
  return e * int64_t(std::ceil(double(units) / double(e)));
}

int64_t ToolpathProcessor::towerShieldRoom() const
{
  const MetricsFDM &metrics = *m_Metrics;
  const float mmPerInt = metrics.xy_mm_per_int;
  // Contour widths are turned into mm to be added to the distance, then the sum goes back to grid
  // units, rounded up so that the shield is not short of room.
  return int64_t(std::ceil(((float(metrics.shield_num_contours + metrics.shield_brim_num_contours) *
                                 m_MaxNozzleWidth * mmPerInt +
                             metrics.shield_distance_to_part_mm) /
                            mmPerInt)));
}

// The corner order is relied on elsewhere: towerLines reads corner 0 as the minimum and corner 2
// as the maximum, and visitTower travels to corner 0. No extruders means an empty outline, which
// callers must check for.
void ToolpathProcessor::towerOutlineAt(const std::set<int32_t> &extruders, const v2i &centre,
                                       ClipperLib::Paths &outline) const
{
  outline.clear();
  if (extruders.empty()) {
    return;
  }
  const MetricsFDM &metrics = *m_Metrics;
  const int64_t X = towerSide(extruders, metrics.tower_side_x_mm), Y = towerSide(extruders, metrics.tower_side_y_mm);
  const int64_t cx = centre[0], cy = centre[1];
  // Halves are integer divisions, so an odd side loses one unit: 1081 spans 540 on both sides of
  // the centre.
  const int64_t x0 = cx - X / 2, x1 = cx + X / 2, y0 = cy - Y / 2, y1 = cy + Y / 2;
  outline.push_back({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
}

void ToolpathProcessor::towerOutline(const std::set<int32_t> &extruders, const int32_t box[4],
                                     ClipperLib::Paths &outline) const
{
  towerOutlineAt(extruders, towerCentre(extruders, box), outline);
}

void ToolpathProcessor::towerOutline(const ToolpathProcessingState &state, ClipperLib::Paths &outline) const
{
  // Once placeTower has chosen a centre it must be used here, or visits and footprint would fall
  // back to the usual place beside the print.
  towerOutlineAt(state.extruders, state.towerPlaced ? state.towerCentre : towerCentre(state.extruders, state.contourBox),
                 outline);
}

v2i ToolpathProcessor::towerLocation(const int32_t box[4], const v2f &location) const
{
  const MetricsFDM &metrics = *m_Metrics;
  const float mmPerInt = metrics.xy_mm_per_int;
  // The bed settings belong to the slicer service (0 when not registered).
  // The print's centre stands at the bed's centre plus the part offset (as
  // the writer places it): the location lies that far from it.
  auto bed = [this](const char *name) { return float(settingAt(name, 0.0, 0.0)); };
  // For example, on a 200 mm bed without part offset, location 150 at 0.01 mm per unit gives (150
  // - 100) / 0.01 = 5000 units from the box's centre.
  const int32_t dx =
      int32_t(std::roundf((location[0] - bed("bed_size_x_mm") * 0.5f - bed("bed_part_offset_x_mm")) / mmPerInt));
  const int32_t dy =
      int32_t(std::roundf((location[1] - bed("bed_size_y_mm") * 0.5f - bed("bed_part_offset_y_mm")) / mmPerInt));
  // The corners are summed in 64 bits, since two large 32-bit coordinates could overflow before
  // the halving.
  return v2i(int32_t((int64_t(box[0]) + box[2]) / 2) + dx, int32_t((int64_t(box[1]) + box[3]) / 2) + dy);
}

void ToolpathProcessor::towerLines(int layer, const ClipperLib::Paths &outline, int towerIndex,
                                   const std::set<int32_t> &extruders, ClipperLib::Paths &lines) const
{
  lines.clear();
  CADMO_ASSERT(!outline.empty() && outline.front().size() == 4);
  const ClipperLib::Path &o = outline.front();
  // With a single extruder there is nothing to interleave: the visit is the outline, closed by
  // repeating its first corner.
  if (extruders.size() == 1) {
    ClipperLib::Path closed = o;
    closed.push_back(o.front());
    lines.push_back(closed);
    return;
  }
  const int64_t t = towerLineWidth(extruders);
  // Lines of one visit lie a full cycle of extruders apart, and towerIndex shifts them by one line
  // width. With t = 40 and 3 extruders, visit 1 prints at x0 + 40, x0 + 160 and so on, between the
  // lines of visits 0 and 2.
  const int64_t s = std::max<int64_t>(1, t * int64_t(extruders.size()));
  const int64_t h = t / 2;
  const int64_t x0 = o[0].X, y0 = o[0].Y, x1 = o[2].X, y1 = o[2].Y;
  // The direction alternates by layer so that lines cross those beneath; each one runs half a line
  // width past the outline at both ends.
  if (layer % 2 == 0) {
    for (int64_t x = x0 + towerIndex * t; x <= x1; x += s) {
      lines.push_back({{x, y0 - h}, {x, y1 + h}});
    }
  } else {
    for (int64_t y = y0 + towerIndex * t; y <= y1; y += s) {
      lines.push_back({{x0 - h, y}, {x1 + h, y}});
    }
  }
  // Every second line is turned round, so that one ends beside the start of the next and the moves
  // between them stay short.
  for (size_t i = 1; i < lines.size(); i += 2) {
    std::reverse(lines[i].begin(), lines[i].end());
  }
  // The side the visit starts from changes every two layers, once for both directions: layers 0
  // and 1 are reversed, 2 and 3 are not.
  if ((layer / 2) % 2 == 0) {
    std::reverse(lines.begin(), lines.end());
  }
}

void ToolpathProcessor::towerFootprint(const ClipperLib::Paths &outline, ClipperLib::Paths &footprint) const
{
  // One width more than the brim's contours; mitred joins keep the corners square.
  PathTools::offsetContours(outline, float(m_Metrics->tower_brim_num_contours + 1) * m_MaxNozzleWidth, footprint,
                            ClipperLib::jtMiter, PathTools::e_ArcTolerance);
}

void ToolpathProcessor::towerFootprint(const ToolpathProcessingState &state, ClipperLib::Paths &footprint) const
{
  ClipperLib::Paths outline;
  towerOutline(state, outline);
  towerFootprint(outline, footprint);
}

void ToolpathProcessor::visitTower(ToolpathProcessingState &state, Layer &layer, int k, int32_t extruder,
                                   size_t uniqueExtruders, const TravelObstacles &obstacles, TowerVisits &visits,
                                   CurrentPos &current) const
{
  const MetricsFDM &metrics = *m_Metrics;
  const int L = int(layer.index());
  // As layers are built backwards, current holds what prints after this visit and its extruder is
  // the one to prime; -1 means none is set yet.
  const bool swap = current.extruder != extruder && current.extruder != -1;
  // Besides a change, a layer with one extruder still gets a visit at its first group if the tower
  // exists higher up, which needs something to stand on. A print with one extruder in all gets one
  // per layer.
  const bool tower = metrics.gen_tower && (swap || (state.towerStartedAbove && uniqueExtruders == 1 && k == 0) ||
                                           (state.extruders.size() == 1 && k == 0));
  if (!swap && !tower) {
    return;
  }
  const int32_t tool = current.extruder;
  auto append = [&](const Path::Ptr &path) {
    layer.pushPath(path);
    // The position is replaced as a whole, so the extruder is set again to keep the entire visit
    // on the incoming one.
    current = CurrentPos::atVertex(L, *path, int(path->outline().size()) - 1, true);
    current.extruder = tool;
  };
  // Nothing is printed after a visit at the print's top: the walk stands at
  // the processing's origin. Where that lies off the bed or on a start-code
  // area, the print ends on the tower instead of travelling there.
  const PrintBed &bed = state.bed;
  const auto offBed = [&](const v2i &p) {
    return bed.known && (bed.clamp(p) != p || bed.meetsArea({p[0], p[1], int64_t(p[0]) + 1, int64_t(p[1]) + 1}));
  };
  auto travel = [&](const v2i &to, int32_t type) {
    if (current.layer < 0 && offBed(current.pos)) {
      current.pos = to;
      return;
    }
    std::vector<v2i> route;
    findTravelPath(L, current.pos, to, obstacles, route);
    CADMO_ASSERT(!route.empty() && route.back() == to);
    append(Path::Ptr(new Path(route, type, tool, -1, false)));
  };
  bool throughCentre = false;
  if (metrics.tower_at_location) {
    travel(towerLocation(state.contourBox, v2f(metrics.tower_location_x_mm, metrics.tower_location_y_mm)),
           PathType::e_Travel | PathType::e_TravelAbove);
    throughCentre = true;
  }
  // With the tower off, a change still makes the travel to the set location and ends here.
  if (!tower) {
    return;
  }
  if (!state.towerStartedAbove) {
    namespace Console = Cadmo::System::Console;
    std::cerr << Console::green << "starting tower at layer " << L << Console::gray << std::endl;
  }
  // Kept in the state across layers, so that the layers below, built later, carry the tower on.
  state.towerStartedAbove = true;
  ++visits.count;
  ClipperLib::Paths outline;
  towerOutline(state, outline);
  if (outline.empty()) {
    return;
  }
  const ClipperLib::IntPoint &corner = outline.front().front();
  travel(v2i(int32_t(corner.X), int32_t(corner.Y)),
         throughCentre ? PathType::e_Travel : PathType::e_Travel | PathType::e_TravelAbove);
  ClipperLib::Paths lines;
  towerLines(L, outline, visits.index, state.extruders, lines);
  float speed = 1.0f;
  if (metrics.enable_min_layer_time && metrics.min_layer_time_method == 0) {
    const double z = layer.middleZ();
    const double length = PathTools::totalPathsLength(lines) * metrics.xy_mm_per_int;
    const double time = settingAt("min_layer_time_sec", z, metrics.min_layer_time_sec);
    const double feed = settingAt("print_speed_mm_per_sec", z, metrics.print_speed_mm_per_sec);
    // The fraction of print speed that stretches the lines over the minimum time, never above 1:
    // 300 mm in 10 s at 60 mm/s gives 0.5.
    speed = float(std::min(1.0, length / time / feed));
    // Written as a negation so that NaN, as from zero length over zero time, also falls back to
    // full speed.
    if (!(speed >= 0.0f)) {
      speed = 1.0f;
    }
  }
  std::vector<Path::Ptr> paths;
  PathTools::appendPathsFromClipper(lines, paths, false, tool, PathType::e_Tower, 1.0f, speed, m_Tolerance);
  // The brim is made once, on the bottom layer. Its rings are appended after the lines, so in a
  // layer built backwards they print before them.
  if (L == 0 && !visits.brimDone) {
    visits.brimDone = true;
    const float width = m_Metrics->extruderWidthInUnits(std::max(extruder, 0));
    for (int ring = 1; ring <= metrics.tower_brim_num_contours; ++ring) {
      ClipperLib::Paths grown;
      PathTools::offsetContours(outline, float(ring) * width, grown, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
      PathTools::appendPathsFromClipper(grown, paths, true, tool, PathType::e_Tower, 1.0f, 1.0f, m_Tolerance);
    }
  }
  for (const Path::Ptr &path : paths) {
    append(path);
  }
  // Moves the next visit one line width along, into the gaps this one left.
  ++visits.index;
}
