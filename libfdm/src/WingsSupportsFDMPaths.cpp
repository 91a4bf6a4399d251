// The printed form of the wing supports in one slice: a cross line for every
// pillar through the slice, a triangle (segment and rib) for every wing, and
// anchor rings around everything on the first slice.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "EnumerableSettings.h"
#include "MetricsFDM.h"
#include "PathTools.h"
#include "WingsSupportsFDM.h"

namespace {

// Turns the pillars and wings of a slice into Clipper paths: pillars become open two-point lines,
// wings become closed areas, and slice 0 adds its rings to the areas. Pillar positions are divided
// by the millimetres per unit to reach Clipper units, while wing outlines are used as they are.
// The surface trees must be built before this runs, because the pillar lines are checked against
// them. The rings come last, since they are offset from the finished lines and areas. Coordinates
// are cut toward zero: 12.9 gives 12 and -12.9 gives -12.
ClipperLib::IntPoint truncatedPoint(double x, double y)
{
  return ClipperLib::IntPoint(ClipperLib::cInt(std::trunc(x)), ClipperLib::cInt(std::trunc(y)), 0);
}

} // namespace

void WingsSupportsFDM::generateSlicePaths(int slice, float zBottom, float zTop, ClipperLib::Paths &areas,
                                          ClipperLib::Paths &lines, const ClipperLib::Paths &,
                                          const ClipperLib::Paths &)
{
  areas.clear();
  lines.clear();
  // Both outputs are already cleared, so a slice out of range, or trees not built for every slice,
  // yields empty paths. The size check also keeps the tree lookup below within bounds.
  if (slice < 0 || slice >= m_NumSlices || m_SurfaceTrees.size() != size_t(m_NumSlices)) {
    return;
  }
  const float r = nozzleUnits();
  const float mpu = m_Metrics->xy_mm_per_int;
  const float ribW = setting("support_wing_rib_width", 5.0f);
  const float minW = setting("support_wing_min_width", 5.0f);
  const SegmentTree &tree = m_SurfaceTrees[size_t(slice)];

  // Pillar cross lines, 3 mm under the point shrinking to 1 mm at the foot.
  for (size_t i = 0; i < m_Pillars.size(); ++i) {
    if (m_SkippedPillars.count(int32_t(i)) != 0) {
      continue;
    }
    const Pillar &p = *m_Pillars[i];
    const v3f &S = p.supported;
    const v3f &B = p.base;
    // Equal heights would make t divide by zero. A slice that merely touches the top or the foot
    // still counts.
    if (S.z() == B.z() || !(zBottom <= S.z() && zTop >= B.z())) {
      continue;
    }
    const float zm = (zBottom + zTop) * 0.5f;
    // t is 0 at the supported point and 1 at the base. With S.z 10, B.z 0 and a slice from 4.9 to
    // 5.1, t and f are both 0.5, so the half length is 0.75 mm.
    const float t = (zm - S.z()) / (B.z() - S.z());
    const float ax = (1.0f - t) * S.x() + t * B.x();
    const float ay = (1.0f - t) * S.y() + t * B.y();
    const float f = std::max(1.0f - t, 0.33f);
    // (tangentY, -tangentX) is the tangent turned a quarter to the right, so the line crosses it
    // squarely.
    const float hx = 1.5f * f * p.tangentY;
    const float hy = -1.5f * f * p.tangentX;
    ClipperLib::IntPoint ends[2] = {truncatedPoint((ax + hx) / mpu, (ay + hy) / mpu),
                                    truncatedPoint((ax - hx) / mpu, (ay - hy) / mpu)};
    const v2i a(int(std::trunc(ax / mpu)), int(std::trunc(ay / mpu)));
    for (ClipperLib::IntPoint &e : ends) {
      v2d X;
      // The query runs from the pillar's centre to one end, and a point it reports replaces that
      // end. Each end is handled alone, so the centre need not stay in the middle.
      if (tree.hasClosest(a, v2i(int(e.X), int(e.Y)), X)) {
        e = truncatedPoint(X.x(), X.y());
      }
    }
    lines.push_back({ends[0], ends[1]});
  }

  // Wing triangles, hollowed near the end of a chain that landed on the model.
  ClipperLib::Paths wingAreas;
  // Static, so the reference below has a list to bind to when the wings are not laid out per
  // slice.
  static const std::list<Wing> e_NoWings;
  const std::list<Wing> &wings = m_Wings.size() == size_t(m_NumSlices) ? m_Wings[size_t(slice)] : e_NoWings;
  for (const Wing &w : wings) {
    const double p0x = double(w.outline[0].X), p0y = double(w.outline[0].Y);
    const double p1x = double(w.outline[1].X), p1y = double(w.outline[1].Y);
    const double L0 = std::hypot(p1x - p0x, p1y - p0y);
    // An outline without length gets a zero direction, which puts all three corners on one point;
    // Clipper drops such a path.
    const double dx = L0 <= 1e-9 ? 0.0 : (p1x - p0x) / L0;
    const double dy = L0 <= 1e-9 ? 0.0 : (p1y - p0y) / L0;
    // The left normal of the base. It makes a, b, c run counter-clockwise, as the positive fill
    // rule needs.
    const double px = -dy, py = dx;
    const double mx = (p0x + p1x) * 0.5, my = (p0y + p1y) * 0.5;
    // A depth of 2.5 with a rib width of 5 gives g 0.5, hence half the rib length.
    const float g = std::clamp(w.depth / ribW, 0.0f, 1.0f);
    // A wing whose rib was never computed has none.
    const float rib = g == 0.0f || w.ribLength == FLT_MAX ? 0.0f : w.ribLength * g;
    const float e = std::clamp(w.heightAboveEnd / minW, 0.0f, 1.0f);
    const float taper = std::max(1.0f - g, e);
    const double L = std::max(3.0 * double(r), L0);
    const double ax = mx - dx * L / 2.0, ay = my - dy * L / 2.0;
    const double bx = mx + dx * L / 2.0, by = my + dy * L / 2.0;
    const double cx = mx + px * (double(r) + double(rib)), cy = my + py * (double(r) + double(rib));
    const ClipperLib::Path T = {truncatedPoint(ax, ay), truncatedPoint(bx, by), truncatedPoint(cx, cy)};
    if (taper < 1.0f && w.chainEnd != nullptr) {
      // With g 0.8 and e 0.2, taper is 0.2 and k 0.8. The cap of 0.95 keeps the cut smaller than
      // the wing.
      const double k = std::min(1.0 - double(taper), 0.95);
      const double gx = (ax + bx + cx) / 3.0, gy = (ay + by + cy) / 3.0;
      const double a1x = mx - dx * k * L / 2.0, a1y = my - dy * k * L / 2.0;
      const double b1x = mx + dx * k * L / 2.0, b1y = my + dy * k * L / 2.0;
      const double c1x = mx + px * (double(r) + k * double(rib)), c1y = my + py * (double(r) + k * double(rib));
      // The shrunken triangle is mirrored through the centroid of T, a half turn that keeps its
      // winding positive. Its base lies where T is L / 3 wide, so for k above 1/3 it cuts through
      // both sides instead of leaving a closed hole.
      const ClipperLib::Path cut = {truncatedPoint(2.0 * gx - a1x, 2.0 * gy - a1y),
                                    truncatedPoint(2.0 * gx - b1x, 2.0 * gy - b1y),
                                    truncatedPoint(2.0 * gx - c1x, 2.0 * gy - c1y)};
      ClipperLib::Clipper clipper;
      clipper.AddPath(T, ClipperLib::ptSubject, true);
      clipper.AddPath(cut, ClipperLib::ptClip, true);
      ClipperLib::Paths hollowed;
      clipper.Execute(ClipperLib::ctDifference, hollowed, ClipperLib::pftPositive, ClipperLib::pftPositive);
      // Holes come back clockwise, so they stay open in the union below unless another wing covers
      // them.
      wingAreas.insert(wingAreas.end(), hollowed.begin(), hollowed.end());
    } else {
      wingAreas.push_back(T);
    }
  }
  if (!wingAreas.empty()) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(wingAreas, ClipperLib::ptSubject, true);
    clipper.Execute(ClipperLib::ctUnion, areas, ClipperLib::pftPositive, ClipperLib::pftPositive);
    PathTools::offsetTwice(areas, r, ClipperLib::jtRound, m_CleanDistance);
  }

  // Anchors: rings one nozzle width apart around every foot.
  if (slice == 0) {
    ClipperLib::ClipperOffset offset(PathTools::e_MiterLimit, m_CleanDistance);
    offset.AddPaths(lines, ClipperLib::jtRound, ClipperLib::etOpenRound);
    offset.AddPaths(areas, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths ring;
    offset.Execute(ring, double(r) * 0.5);
    ClipperLib::CleanPolygons(ring, m_CleanDistance);
    const float nozzle = nozzleMm();
    const float diameter = m_Settings != nullptr ? m_Settings->getFloatOr("support_anchor_diameter", 2.0f) : 2.0f;
    // A 2 mm diameter with a 0.4 mm nozzle gives ceil(2.5), so 3 rings.
    const int count = int(std::ceil(diameter * 0.5f / nozzle));
    for (int k = 0; k < count && !ring.empty(); ++k) {
      areas.insert(areas.end(), ring.begin(), ring.end());
      PathTools::offsetContours(ring, r, ring, ClipperLib::jtRound, m_CleanDistance);
    }
  }
}
