/*
 * Builds one raw contour per input contour by moving each vertex along the normals of its two
 * edges, then lets a Clipper union turn the raw contours into clean regions. Raw contours may
 * cross themselves, above all at inner corners, and rely on that union to resolve the loops. The
 * distances run parallel to the vertices, one list per contour.
 */
#include "PathToolsVariableOffset.h"

#include <cmath>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Math/Tuple.h"

#include "PathToolsOffset.h"

namespace PathTools {

namespace {

constexpr double e_ArcStep = 0.19634954084936207; // pi / 16

v2d pointOf(const ClipperLib::IntPoint &p)
{
  return v2d(double(p.X), double(p.Y));
}

// The unit normal left of the edge a -> b; (0, 0) for an edge of length 0.
v2d leftNormal(const v2d &a, const v2d &b)
{
  const v2d d = b - a;
  const double l = std::sqrt(d.x() * d.x() + d.y() * d.y());
  return l > 0.0 ? v2d(-d.y() / l, d.x() / l) : v2d(0.0, 0.0);
}

void append(ClipperLib::Path &raw, const v2d &p)
{
  // The conversion to cInt drops the fraction, so 9.9 becomes 9 and -9.9 becomes -9.
  raw.emplace_back(ClipperLib::cInt(p.x()), ClipperLib::cInt(p.y()), 0);
}

} // namespace

void variableOffset(const ClipperLib::Paths &contours, const std::vector<std::vector<double>> &offsets,
                    ClipperLib::Paths &out)
{
  CADMO_ASSERT(offsets.size() == contours.size());
  ClipperLib::Paths raw(contours.size());
  for (size_t i = 0; i < contours.size(); ++i) {
    const ClipperLib::Path &c = contours[i];
    const std::vector<double> &g = offsets[i];
    CADMO_ASSERT(g.size() == c.size());
    const size_t n = c.size();
    ClipperLib::Path &r = raw[i];
    for (size_t k = 0; k < n; ++k) {
      // Adding n first keeps the unsigned index from wrapping below zero at k = 0, where the
      // previous vertex is the last one.
      const v2d a = pointOf(c[(k + n - 1) % n]);
      const v2d b = pointOf(c[k]);
      const v2d next = pointOf(c[(k + 1) % n]);
      const double G = g[k];
      const v2d u = leftNormal(a, b);
      const v2d w = leftNormal(b, next);
      const v2d ab = b - a, bc = next - b;
      // The cross product of the two edges is positive for a left turn. A left turn is an outer
      // corner when moving right and an inner one when moving left, hence the sign change for
      // negative G. At s = 0 the single point appended below suffices.
      double s = ab.x() * bc.y() - ab.y() * bc.x();
      if (G < 0.0) {
        s = -s;
      }
      append(r, b - u * G);
      if (s < 0.0) {
        append(r, b);
        append(r, b - w * G);
      } else if (s > 0.0) {
        double a1 = std::atan2(-u.y(), -u.x());
        double a2 = std::atan2(-w.y(), -w.x());
        if (G > 0.0) {
          if (a1 > a2) {
            // Keeps the sweep counter-clockwise across the jump of atan2 at pi. For an edge along
            // +x followed by one along +y the angles are -pi/2 and 0, so the loop adds 7 points
            // between the two moved edge ends.
            a2 += 2.0 * M_PI;
          }
          for (int step = 1; a1 + step * e_ArcStep < a2; ++step) {
            const double alpha = a1 + step * e_ArcStep;
            append(r, b + v2d(std::cos(alpha), std::sin(alpha)) * G);
          }
        } else {
          if (a1 < a2) {
            // A negative G sweeps clockwise, so here the start angle has to be the larger one.
            a1 += 2.0 * M_PI;
          }
          for (int step = 1; a1 - step * e_ArcStep > a2; ++step) {
            const double alpha = a1 - step * e_ArcStep;
            append(r, b + v2d(std::cos(alpha), std::sin(alpha)) * G);
          }
        }
        append(r, b - w * G);
      }
    }
  }
  ClipperLib::Clipper clipper;
  clipper.AddPaths(raw, ClipperLib::ptSubject, true);
  ClipperLib::Paths result;
  clipper.Execute(ClipperLib::ctUnion, result, ClipperLib::pftPositive, ClipperLib::pftPositive);
  ClipperLib::CleanPolygons(result, e_CleanDistance);
  out.swap(result);
}

} // namespace PathTools
