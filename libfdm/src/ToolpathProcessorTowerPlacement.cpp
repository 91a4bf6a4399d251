// ToolpathProcessor: where the prime tower stands. Its usual place is beside
// the front-left corner of the print; when that place leaves the bed, reaches
// an area the start code draws on or meets a support, the tower moves to the
// free place nearest to it: on the bed, clear of the parts (with the shield's
// room), their supports and the areas, outside the parts or in the room they
// enclose. The free places are the bed less the obstacles grown by the
// tower's footprint (Minkowski sums with its rectangle). A tower placed with
// "tower_at_location" that meets what is printed is told, with the free place
// nearest to it. Grid units of "xy_mm_per_int" mm.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <tuple>

#include "MetricsFDM.h"
#include "PathTools.h"
#include "StartCodeAreas.h"
#include "ToolpathProcessor.h"

namespace {

using Rect = PrintBed::Rect;

Rect boundsOf(const ClipperLib::Paths &paths)
{
  Rect r = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  for (const ClipperLib::Path &path : paths) {
    for (const ClipperLib::IntPoint &p : path) {
      r = {std::min(r[0], int64_t(p.X)), std::min(r[1], int64_t(p.Y)), std::max(r[2], int64_t(p.X)),
           std::max(r[3], int64_t(p.Y))};
    }
  }
  return r;
}

// The relative rectangle r placed at c and grown by g on every side.
Rect placed(const Rect &r, const v2i &c, int64_t g)
{
  return {c[0] + r[0] - g, c[1] + r[1] - g, c[0] + r[2] + g, c[1] + r[3] + g};
}

bool overlaps(const Rect &a, const Rect &b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; }

ClipperLib::Path pathOf(const Rect &r) { return {{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}}; }

// The outer contours of the union of 'paths' (holes filled), grown by 'grow'
// units, all counter-clockwise.
ClipperLib::Paths outerContours(const ClipperLib::Paths &paths, int64_t grow)
{
  ClipperLib::Clipper clipper;
  clipper.AddPaths(paths, ClipperLib::ptSubject, true);
  ClipperLib::PolyTree united;
  clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  ClipperLib::Paths outer;
  for (const ClipperLib::PolyNode *node : united.Childs) {
    outer.push_back(node->Contour);
  }
  if (grow > 0) {
    PathTools::offsetContours(outer, float(grow), outer, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  }
  for (ClipperLib::Path &p : outer) {
    if (!ClipperLib::Orientation(p)) {
      ClipperLib::ReversePath(p);
    }
  }
  return outer;
}

// The union of 'paths' with its holes (outer contours counter-clockwise,
// holes clockwise), grown by 'grow' units.
ClipperLib::Paths unitedContours(const ClipperLib::Paths &paths, int64_t grow)
{
  ClipperLib::Paths united;
  PathTools::unionContours(paths, ClipperLib::Paths(), united);
  if (grow > 0) {
    PathTools::offsetContours(united, float(grow), united, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  }
  return united;
}

// The layers' outlines united in pairs, then pairs of pairs (each union stays
// small), keeping the holes between them.
ClipperLib::Paths shadowOf(std::vector<ClipperLib::Paths> layers)
{
  while (layers.size() > 1) {
    std::vector<ClipperLib::Paths> next;
    for (size_t k = 0; k < layers.size(); k += 2) {
      if (k + 1 < layers.size()) {
        layers[k].insert(layers[k].end(), layers[k + 1].begin(), layers[k + 1].end());
      }
      next.push_back(unitedContours(layers[k], 0));
    }
    layers.swap(next);
  }
  return layers.empty() ? ClipperLib::Paths() : layers.front();
}

// The support paths of a layer's tree (the support stages have run).
template <class Visit>
void forEachSupportPath(const ToolpathNode::Ptr &root, Visit visit)
{
  if (root.isNull()) {
    return;
  }
  for (const ToolpathNode::Ptr &child : root->children) {
    if ((child->type & PathType::e_Support) == 0) {
      continue;
    }
    for (const Path::Ptr &path : child->paths) {
      if (!path.isNull() && !path->outline().empty()) {
        visit(*path);
      }
    }
  }
}

// The area of a set of contours, holes counted negative.
double areaOf(const ClipperLib::Paths &paths)
{
  double area = 0.0;
  for (const ClipperLib::Path &p : paths) {
    area += ClipperLib::Area(p);
  }
  return area;
}

// Whether the rectangle overlaps the contours (touching is no overlap).
bool meets(const Rect &r, const ClipperLib::Paths &paths)
{
  ClipperLib::Paths common;
  PathTools::intersectContours({pathOf(r)}, paths, common);
  return std::fabs(areaOf(common)) > 0.0;
}

} // namespace

bool ToolpathProcessor::towerRoom(const ToolpathProcessingState &state, TowerRoom &room) const
{
  const MetricsFDM &metrics = *m_Metrics;
  ClipperLib::Paths outline, footprint;
  towerOutlineAt(state.extruders, v2i(0, 0), outline);
  towerFootprint(outline, footprint);
  if (footprint.empty()) {
    return false;
  }
  room.tower = boundsOf(footprint);
  room.wrap = 0;
  if (metrics.add_brim && !metrics.curved_slicing && !metrics.gen_shield) {
    const int contours = metrics.brimRings();
    room.wrap =
        int64_t(std::ceil(double(contours) * double(metrics.extruderWidthInUnits(std::max(metrics.brim_extruder, 0)))));
  }
  // A raft fills the tower's footprint to its edge, and around a brim that
  // wraps the tower it reaches its margin further: that room is kept too.
  if (metrics.add_raft) {
    const int32_t rx = std::clamp<int32_t>(metrics.raft_extruder, 0, MetricsFDM::e_NumExtruders - 1);
    const double margin = double(metrics.nozzle_diameter_mm[rx]) + double(metrics.raft_xy_margin_mm);
    if (std::isfinite(margin) && margin > 0.0) {
      room.wrap += int64_t(std::ceil(margin / metrics.xy_mm_per_int));
    }
  }
  room.shield = metrics.gen_shield ? towerShieldRoom() : 0;
  room.band = int64_t(std::ceil(0.5 * double(m_MaxNozzleWidth)));
  return true;
}

ClipperLib::Paths ToolpathProcessor::supportBands(const std::vector<const Path *> &paths, float tolerance) const
{
  ClipperLib::Paths closed, open;
  for (const Path *path : paths) {
    ClipperLib::Path line;
    for (const v2i &v : path->outline()) {
      line.emplace_back(v[0], v[1]);
    }
    (path->isCyclic() ? closed : open).push_back(std::move(line));
  }
  if (tolerance > 0.0f) {
    PathTools::simplifyContours(closed, tolerance);
    PathTools::simplifyContours(open, tolerance);
  }
  ClipperLib::ClipperOffset bands(PathTools::e_MiterLimit, PathTools::e_ArcTolerance);
  bands.AddPaths(closed, ClipperLib::jtSquare, ClipperLib::etClosedPolygon);
  bands.AddPaths(open, ClipperLib::jtSquare, ClipperLib::etOpenSquare);
  ClipperLib::Paths swept;
  bands.Execute(swept, std::ceil(0.5 * double(m_MaxNozzleWidth)));
  return swept;
}

ClipperLib::Paths ToolpathProcessor::towerObstacles(const std::vector<SliceRegions> &slices,
                                                     const std::vector<ToolpathNode::Ptr> &roots, int64_t shield,
                                                     bool simplified, bool partHoles) const
{
  // The obstacles of each layer: its parts (the holes of each part filled
  // unless 'partHoles': the slicer puts no tower inside a part; the room
  // parts enclose between them stays) and the bands of its supports,
  // simplified within half a millimetre; their shadow over all layers, grown
  // back by as much and by the shield's room.
  const double unit = m_Metrics->xy_mm_per_int;
  const float tolerance = simplified ? float(0.5 / unit) : 0.0f;
  std::vector<ClipperLib::Paths> layers;
  for (size_t j = 0; j < slices.size(); ++j) {
    ClipperLib::Paths layer;
    for (const auto &entry : slices[j]) {
      ClipperLib::Paths part = entry.second;
      if (tolerance > 0.0f) {
        PathTools::simplifyContours(part, tolerance);
      }
      part = partHoles ? unitedContours(part, 0) : outerContours(part, 0);
      layer.insert(layer.end(), part.begin(), part.end());
    }
    if (j < roots.size()) {
      std::vector<const Path *> paths;
      forEachSupportPath(roots[j], [&](const Path &path) { paths.push_back(&path); });
      if (!paths.empty()) {
        const ClipperLib::Paths swept = outerContours(supportBands(paths, tolerance), 0);
        layer.insert(layer.end(), swept.begin(), swept.end());
      }
    }
    layers.push_back(unitedContours(layer, 0));
  }
  const ClipperLib::Paths shadow = shadowOf(std::move(layers));
  if (!simplified) {
    return unitedContours(shadow, shield);
  }
  // Grown by a millimetre more, simplified again and shrunk back by that
  // millimetre (round joins: the shrinking never takes more than a disc):
  // the ragged ends of the support lines are smoothed over, and the outline
  // stays beyond the shadow grown by the tolerance.
  const float smoothing = float(1.0 / unit);
  ClipperLib::Paths obstacles = unitedContours(shadow, shield + int64_t(std::ceil(2.0f * tolerance + smoothing)));
  PathTools::simplifyContours(obstacles, tolerance);
  PathTools::offsetContours(obstacles, -smoothing, obstacles, ClipperLib::jtRound, 0.25 * double(tolerance));
  return unitedContours(obstacles, 0);
}

std::optional<v2i> ToolpathProcessor::nearestTowerPlace(const ToolpathProcessingState &state, const TowerRoom &room,
                                                        const ClipperLib::Paths &obstacles, const v2i &from,
                                                        int64_t margin,
                                                        const std::function<bool(const v2i &)> &alsoFits) const
{
  const PrintBed &bed = state.bed;
  const Rect &tower = room.tower;
  const int64_t wrap = room.wrap;
  // The free centres, 'margin' units inside what is allowed (so that a
  // centre rounded to the grid, or to the hundredth of a millimetre, still
  // fits): the bed less the obstacles and the areas grown by the footprint.
  const Rect centres = {bed.rect[0] - tower[0] + wrap + margin, bed.rect[1] - tower[1] + wrap + margin,
                        bed.rect[2] - tower[2] - wrap - margin, bed.rect[3] - tower[3] - wrap - margin};
  ClipperLib::Paths free;
  if (centres[0] <= centres[2] && centres[1] <= centres[3]) {
    ClipperLib::Paths taken;
    const Rect opposite = {-tower[2] - margin, -tower[3] - margin, -tower[0] + margin, -tower[1] + margin};
    ClipperLib::MinkowskiSum(pathOf(opposite), obstacles, taken, true);
    for (const Rect &a : bed.areas) {
      taken.push_back(pathOf({a[0] - tower[2] - wrap - margin, a[1] - tower[3] - wrap - margin,
                              a[2] - tower[0] + wrap + margin, a[3] - tower[1] + wrap + margin}));
    }
    ClipperLib::Clipper cut;
    cut.AddPath(pathOf(centres), ClipperLib::ptSubject, true);
    cut.AddPaths(taken, ClipperLib::ptClip, true);
    cut.Execute(ClipperLib::ctDifference, free, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  }

  // The nearest point of every edge of the free region, nearest first.
  std::vector<std::tuple<double, int64_t, int64_t>> candidates;
  const double ux = from[0], uy = from[1];
  for (const ClipperLib::Path &p : free) {
    for (size_t i = 0; i < p.size(); ++i) {
      const ClipperLib::IntPoint &a = p[i], &b = p[(i + 1) % p.size()];
      const double dx = double(b.X - a.X), dy = double(b.Y - a.Y);
      const double length2 = dx * dx + dy * dy;
      const double t = length2 > 0.0 ? std::clamp(((ux - a.X) * dx + (uy - a.Y) * dy) / length2, 0.0, 1.0) : 0.0;
      const double x = std::round(double(a.X) + t * dx), y = std::round(double(a.Y) + t * dy);
      if (std::fabs(x) < 2147483647.0 && std::fabs(y) < 2147483647.0) {
        candidates.emplace_back(std::hypot(x - ux, y - uy), int64_t(x), int64_t(y));
      }
    }
  }
  std::sort(candidates.begin(), candidates.end());
  const auto fits = [&](const v2i &c) {
    const Rect r = placed(tower, c, wrap);
    return bed.holds(r) && !bed.meetsArea(r) && !meets(placed(tower, c, 0), obstacles) && (!alsoFits || alsoFits(c));
  };
  const size_t tries = std::min<size_t>(candidates.size(), 64);
  for (size_t k = 0; k < tries; ++k) {
    const v2i c(int32_t(std::get<1>(candidates[k])), int32_t(std::get<2>(candidates[k])));
    if (fits(c)) {
      return c;
    }
  }
  return std::nullopt;
}

std::string ToolpathProcessor::towerNeeds(const ToolpathProcessingState &state, const TowerRoom &room) const
{
  const MetricsFDM &metrics = *m_Metrics;
  const auto mm = [&](int64_t units) { return millimetresText(double(units) * metrics.xy_mm_per_int); };
  const Rect &tower = room.tower;
  const int64_t sideX = towerSide(state.extruders, metrics.tower_side_x_mm);
  const int64_t sideY = towerSide(state.extruders, metrics.tower_side_y_mm);
  return "with its brim it needs " + mm(tower[2] - tower[0] + 2 * room.wrap) + " x " +
         mm(tower[3] - tower[1] + 2 * room.wrap) + " mm (its sides " + mm(sideX) + " x " + mm(sideY) +
         " mm) clear of the parts, their supports and the start code's areas.";
}

void ToolpathProcessor::placeTower(ToolpathProcessingState &state)
{
  const MetricsFDM &metrics = *m_Metrics;
  const PrintBed &bed = state.bed;
  const v2i usual = towerCentre(state.extruders, state.contourBox);
  state.towerCentre = usual;
  state.towerPlaced = true;
  m_TowerNoRoom.clear();
  if (!metrics.gen_tower || state.extruders.empty() || !bed.known || state.slices == nullptr) {
    return;
  }
  if (metrics.tower_at_location) {
    // Where the user put it: told when it meets what is printed there.
    m_TowerNoRoom = towerAtLocationProblem(state, true);
    return;
  }
  TowerRoom room;
  if (!towerRoom(state, room)) {
    return;
  }
  const Rect &tower = room.tower;
  const int64_t shield = room.shield;
  const auto keepsRoom = [&](const v2i &c) {
    const Rect r = placed(tower, c, room.wrap);
    return bed.holds(r) && !bed.meetsArea(r);
  };

  // The usual place, when it keeps its room and no support band meets it
  // (it is clear of the parts: it only touches their box, or the shield's).
  const Rect near = placed(tower, usual, shield + room.band);
  std::vector<const Path *> nearPaths;
  for (const ToolpathNode::Ptr &root : state.roots) {
    forEachSupportPath(root, [&](const Path &path) {
      const std::vector<v2i> &v = path.outline();
      bool close = false;
      for (size_t i = 0; i < v.size() && !close; ++i) {
        const v2i &a = v[i], &b = v[(i + 1) % v.size()];
        close = overlaps(near, {std::min(a[0], b[0]), std::min(a[1], b[1]), int64_t(std::max(a[0], b[0])) + 1,
                                int64_t(std::max(a[1], b[1])) + 1});
      }
      if (close) {
        nearPaths.push_back(&path);
      }
    });
  }
  if (keepsRoom(usual) && (nearPaths.empty() || !meets(placed(tower, usual, shield),
                                                       outerContours(supportBands(nearPaths, 0.0f), 0)))) {
    return;
  }
  const std::optional<v2i> found = nearestTowerPlace(state, room, towerObstacles(*state.slices, state.roots, shield, true), usual, 2);
  if (found) {
    state.towerCentre = *found;
    return;
  }
  // No free place: the tower keeps its usual one and the bed check says why.
  m_TowerNoRoom = "The tower finds no free room on the bed: " + towerNeeds(state, room) +
                  " Place it yourself with tower_at_location (tower_location_x_mm, tower_location_y_mm).";
}

std::string ToolpathProcessor::towerAtLocationProblem(const ToolpathProcessingState &state, bool supports) const
{
  const MetricsFDM &metrics = *m_Metrics;
  const PrintBed &bed = state.bed;
  TowerRoom room;
  if (!metrics.gen_tower || !metrics.tower_at_location || state.extruders.empty() || !bed.known ||
      state.slices == nullptr || !towerRoom(state, room)) {
    return std::string();
  }
  const v2i at = towerCentre(state.extruders, state.contourBox);
  ClipperLib::Paths outline;
  towerOutlineAt(state.extruders, at, outline);
  const Rect square = boundsOf(outline);
  const Rect footprint = placed(room.tower, at, 0);
  // The parts over all layers (each layer's holes filled) and, once they are
  // made, the bands of the supports; the brim of the parts on the first layer
  // with content, out to its last ring's outer edge.
  static const std::vector<ToolpathNode::Ptr> noRoots;
  const ClipperLib::Paths parts = towerObstacles(*state.slices, noRoots, 0, false, true);
  ClipperLib::Paths supportBandsAll;
  if (supports) {
    std::vector<ClipperLib::Paths> layers;
    for (const ToolpathNode::Ptr &root : state.roots) {
      std::vector<const Path *> paths;
      forEachSupportPath(root, [&](const Path &path) { paths.push_back(&path); });
      if (!paths.empty()) {
        layers.push_back(outerContours(supportBands(paths, 0.0f), 0));
      }
    }
    supportBandsAll = shadowOf(std::move(layers));
  }
  ClipperLib::Paths brim;
  const int contours = metrics.brimRings();
  if (metrics.add_brim && !metrics.curved_slicing && contours > 0) {
    for (const SliceRegions &slice : *state.slices) {
      ClipperLib::Paths first;
      for (const auto &entry : slice) {
        first.insert(first.end(), entry.second.begin(), entry.second.end());
      }
      if (!first.empty()) {
        const int32_t e = std::max(metrics.brim_extruder, 0);
        const float w = metrics.extruderWidthInUnits(e);
        // The rings go round the outer perimeters' middle lines, half a
        // line in: the last one's outer edge lies this far out. A brim off
        // the print goes round the outer contours alone.
        const double reach = (double(metrics.brim_distance_to_print_mm) + double(metrics.nozzle_diameter_mm[e])) /
                                 metrics.xy_mm_per_int +
                             (double(contours) - 1.0) * double(w);
        const ClipperLib::Paths united = unitedContours(first, 0);
        if (metrics.brim_distance_to_print_mm > 0.0f) {
          // Round the outer contours: the holes of the parts stay free.
          const ClipperLib::Paths filled = outerContours(first, 0);
          ClipperLib::Paths holes;
          PathTools::differenceContours(filled, united, holes, ClipperLib::pftNonZero);
          PathTools::differenceContours(unitedContours(filled, int64_t(std::floor(reach))), holes, brim,
                                        ClipperLib::pftNonZero);
        } else {
          brim = unitedContours(united, int64_t(std::floor(reach)));
        }
        break;
      }
    }
  }
  std::string what;
  if (meets(square, parts)) {
    what = "stands over a part";
  } else if (!brim.empty() && meets(square, brim)) {
    what = "stands on the brim of a part";
  } else if (meets(footprint, parts)) {
    what = "has its brim over a part";
  } else if (!supportBandsAll.empty() && meets(footprint, supportBandsAll)) {
    what = "meets the supports of a part";
  } else {
    const Rect r = placed(room.tower, at, room.wrap);
    const std::vector<StartCodeArea> areas = parseStartCodeAreas(metrics.bed_start_code_areas);
    for (size_t i = 0; i < bed.areas.size() && what.empty(); ++i) {
      const Rect &a = bed.areas[i];
      if (overlaps(r, a)) {
        what = i < areas.size() ? "reaches the start code's area " + areas[i].describe()
                                : "reaches the start code's strip along the front edge (bed_start_code_front_mm = " +
                                      millimetresText(metrics.bed_start_code_front_mm) + " mm)";
      }
    }
  }
  if (what.empty()) {
    return std::string();
  }
  // The place nearest to the one asked for where the tower fits, in bed
  // coordinates to the hundredth of a millimetre (its centre kept that far
  // inside the free room).
  const double unit = metrics.xy_mm_per_int;
  const auto location = [&](const v2i &c, int a) {
    return double(c[a] - at[a]) * unit + double(a == 0 ? metrics.tower_location_x_mm : metrics.tower_location_y_mm);
  };
  const int64_t margin = std::max<int64_t>(2, int64_t(std::ceil(0.01 / unit)) + 1);
  const std::optional<v2i> found = nearestTowerPlace(
      state, room, towerObstacles(*state.slices, supports ? state.roots : noRoots, room.shield, true), at, margin, [&](const v2i &c) {
        ClipperLib::Paths o;
        towerOutlineAt(state.extruders, c, o);
        return brim.empty() || !meets(boundsOf(o), brim);
      });
  const std::string asked = "The tower placed with tower_at_location at (" +
                            millimetresText(metrics.tower_location_x_mm) + ", " +
                            millimetresText(metrics.tower_location_y_mm) + " mm) " + what + ".";
  if (!found) {
    return asked + " The bed has no free room for it: " + towerNeeds(state, room);
  }
  return asked + " The nearest free room for it is at (" + millimetresText(location(*found, 0)) + ", " +
         millimetresText(location(*found, 1)) + " mm): set tower_location_x_mm and tower_location_y_mm to it.";
}
