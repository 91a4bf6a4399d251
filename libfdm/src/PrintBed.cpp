// PrintBed: the bed and the start code's areas mapped from machine mm into the
// path units of a run.
#include "PrintBed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "MetricsFDM.h"
#include "StartCodeAreas.h"

namespace {

// The grid's reach (path coordinates are 32-bit): a bed edge beyond it is
// taken at it.
constexpr int64_t k_Far = 2147483647;

} // namespace

void PrintBed::printCentre(const int32_t box[4], float mmPerInt, float centre[2])
{
  // The sum is taken in 64 bits because two 32-bit edges can overflow. The halving drops the
  // fraction, so edges 0 and 5 give 2 units.
  centre[0] = float((int64_t(box[0]) + int64_t(box[2])) / 2) * mmPerInt;
  centre[1] = float((int64_t(box[1]) + int64_t(box[3])) / 2) * mmPerInt;
}

// Each early return leaves known false, even after rect has been filled, so callers go by known
// and not by the rectangle.
PrintBed PrintBed::of(const MetricsFDM &metrics, const int32_t box[4])
{
  PrintBed bed;
  const double unit = metrics.xy_mm_per_int;
  const double size[2] = {metrics.bed_size_x_mm, metrics.bed_size_y_mm};
  // The negated comparisons also turn away NaN, which a plain test for zero or less would let
  // through.
  if (metrics.allow_print_beyond_bed || box[0] > box[2] || box[1] > box[3] || !(unit > 0.0) ||
      !std::isfinite(unit) || !(size[0] > 0.0) || !(size[1] > 0.0) || !std::isfinite(size[0]) ||
      !std::isfinite(size[1])) {
    return bed;
  }
  // Machine mm = path units * unit - offset + size / 2, the offset being the
  // writer's: the print's centre less the part offsets (float, as it is).
  float centre[2];
  printCentre(box, metrics.xy_mm_per_int, centre);
  const float partOffset[2] = {metrics.bed_part_offset_x_mm, metrics.bed_part_offset_y_mm};
  double shift[2];
  for (int a = 0; a < 2; ++a) {
    // What is added to machine mm to get mm in the print's frame. With a centre of 50, no part
    // offset and a bed of 200 the shift is -50; at 0.5 mm per unit the bed's edges fall on -100
    // and 300.
    shift[a] = double(centre[a] - partOffset[a]) - size[a] / 2.0;
    if (!std::isfinite(shift[a])) {
      return bed;
    }
  }
  // Machine mm to path units, rounded inwards or outwards.
  const auto units = [&](double mm, int a, bool up) {
    const double u = (mm + shift[a]) / unit;
    // The clamp comes before the cast, since converting a double beyond the range of int64_t is
    // undefined.
    return int64_t(std::clamp(up ? std::ceil(u) : std::floor(u), -double(k_Far), double(k_Far)));
  };
  // The bed rounds inwards and then gives up one more unit on each side, so edges at -100 and 300
  // become -99 and 299. The areas below round outwards instead, so rounding errs towards keeping
  // clear of both.
  bed.rect = {units(0.0, 0, true) + 1, units(0.0, 1, true) + 1, units(size[0], 0, false) - 1,
              units(size[1], 1, false) - 1};
  if (bed.rect[0] > bed.rect[2] || bed.rect[1] > bed.rect[3]) {
    return bed;
  }
  for (const StartCodeArea &a : parseStartCodeAreas(metrics.bed_start_code_areas)) {
    bed.areas.push_back({units(a.xMin, 0, false), units(a.yMin, 1, false), units(a.xMax, 0, true),
                         units(a.yMax, 1, true)});
  }
  if (metrics.bed_start_code_front_mm > 0.0f) {
    // The strip has no limit to the left, right or front; only its back edge comes from the
    // setting.
    bed.areas.push_back({-k_Far, -k_Far, k_Far, units(double(metrics.bed_start_code_front_mm), 1, true)});
  }
  bed.known = true;
  return bed;
}

v2i PrintBed::clamp(const v2i &p) const
{
  if (!known) {
    return p;
  }
  // std::clamp needs its lower bound not above the upper one, which PrintBed::of checks before it
  // sets known. The bounds also fit 32 bits there, so the casts lose nothing.
  return v2i(int32_t(std::clamp<int64_t>(p[0], rect[0], rect[2])), int32_t(std::clamp<int64_t>(p[1], rect[1], rect[3])));
}

bool PrintBed::holds(const Rect &r) const
{
  // Does not look at known, and neither do nearLimits and beyond: the rectangle only means
  // something when known is true, so that has to be tested before the call.
  return r[0] >= rect[0] && r[1] >= rect[1] && r[2] <= rect[2] && r[3] <= rect[3];
}

bool PrintBed::meetsArea(const Rect &r) const
{
  for (const Rect &a : areas) {
    if (r[0] < a[2] && a[0] < r[2] && r[1] < a[3] && a[1] < r[3]) {
      return true;
    }
  }
  return false;
}

void PrintBed::nearLimits(const ClipperLib::Paths &loops, int64_t distance, ClipperLib::Paths &near) const
{
  near.clear();
  // If the distance is more than half the bed, this rectangle turns inside out, no box fits in it
  // and every loop that is not empty is kept.
  const Rect inner = {rect[0] + distance, rect[1] + distance, rect[2] - distance, rect[3] - distance};
  for (const ClipperLib::Path &loop : loops) {
    if (loop.empty()) {
      continue;
    }
    // Starts inside out so that the first vertex sets all four sides. Empty loops are skipped
    // above and never leave it in this state.
    Rect box = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    for (const ClipperLib::IntPoint &p : loop) {
      box = {std::min<int64_t>(box[0], p.X), std::min<int64_t>(box[1], p.Y), std::max<int64_t>(box[2], p.X),
             std::max<int64_t>(box[3], p.Y)};
    }
    const bool inside = box[0] >= inner[0] && box[1] >= inner[1] && box[2] <= inner[2] && box[3] <= inner[3];
    if (!inside || meetsArea({box[0] - distance, box[1] - distance, box[2] + distance, box[3] + distance})) {
      near.push_back(loop);
    }
  }
}

bool PrintBed::beyond(const ClipperLib::Paths &loops, int64_t margin) const
{
  for (const ClipperLib::Path &loop : loops) {
    for (const ClipperLib::IntPoint &p : loop) {
      if (p.X < rect[0] - margin || p.X > rect[2] + margin || p.Y < rect[1] - margin || p.Y > rect[3] + margin) {
        return true;
      }
    }
  }
  return false;
}

bool PrintBed::nearArea(const ClipperLib::Paths &loops, int64_t margin) const
{
  // Whether the segment a-b meets the rectangle r (Liang-Barsky).
  const auto meets = [](const ClipperLib::IntPoint &a, const ClipperLib::IntPoint &b, const Rect &r) {
    const double x0 = double(a.X), y0 = double(a.Y), dx = double(b.X) - x0, dy = double(b.Y) - y0;
    double t0 = 0.0, t1 = 1.0;
    // For each side, p is how fast the segment moves towards it and q how far the start lies
    // within it. A negative p means entering, which raises t0, and a positive one leaving, which
    // lowers t1. From x = 0 to 10 against sides 4 and 6, t0 becomes 0.4 and t1 0.6.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - double(r[0]), double(r[2]) - x0, y0 - double(r[1]), double(r[3]) - y0};
    for (int k = 0; k < 4; ++k) {
      // The segment runs parallel to this side, or is a single point: it misses if it lies
      // outside, otherwise the side sets no limit. This also avoids dividing by zero.
      if (p[k] == 0.0) {
        if (q[k] < 0.0) {
          return false;
        }
        continue;
      }
      const double t = q[k] / p[k];
      if (p[k] < 0.0) {
        t0 = std::max(t0, t);
      } else {
        t1 = std::min(t1, t);
      }
      if (t0 > t1) {
        return false;
      }
    }
    return true;
  };
  for (const Rect &a : areas) {
    const Rect grown = {a[0] - margin, a[1] - margin, a[2] + margin, a[3] + margin};
    for (const ClipperLib::Path &loop : loops) {
      for (size_t i = 0; i < loop.size(); ++i) {
        // The modulo adds the closing edge from the last vertex to the first. Only edges are
        // tested, so a loop that surrounds an area at more than the margin is not reported.
        if (meets(loop[i], loop[(i + 1) % loop.size()], grown)) {
          return true;
        }
      }
    }
  }
  return false;
}

void PrintBed::clip(ClipperLib::Paths &areas, ClipperLib::Paths &lines, int64_t inset) const
{
  if (!known) {
    return;
  }
  // The maximum keeps the rectangle from turning inside out under a large inset: sides 0 and 10
  // with an inset of 7 give 7 and 7.
  const Rect r = {rect[0] + inset, rect[1] + inset, std::max(rect[0] + inset, rect[2] - inset),
                  std::max(rect[1] + inset, rect[3] - inset)};
  const auto within = [&](const ClipperLib::Paths &paths) {
    for (const ClipperLib::Path &path : paths) {
      for (const ClipperLib::IntPoint &p : path) {
        // Testing the vertices is enough, because a rectangle is convex and an edge between two
        // points inside it stays inside.
        if (p.X < r[0] || p.X > r[2] || p.Y < r[1] || p.Y > r[3]) {
          return false;
        }
      }
    }
    return true;
  };
  const ClipperLib::Path bed = {{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}};
  if (!within(areas)) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(areas, ClipperLib::ptSubject, true);
    clipper.AddPath(bed, ClipperLib::ptClip, true);
    ClipperLib::Paths kept;
    // Even-odd applies to the outlines, so holes stay holes whatever their direction.
    clipper.Execute(ClipperLib::ctIntersection, kept, ClipperLib::pftEvenOdd, ClipperLib::pftNonZero);
    areas.swap(kept);
  }
  if (!within(lines)) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(lines, ClipperLib::ptSubject, false);
    clipper.AddPath(bed, ClipperLib::ptClip, true);
    // Clipper returns clipped open paths only through a PolyTree, so the lines need their own run
    // apart from the closed outlines.
    ClipperLib::PolyTree tree;
    clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    ClipperLib::OpenPathsFromPolyTree(tree, lines);
  }
}
