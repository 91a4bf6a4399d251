/*
 * Takes areas, boxes, lengths and principal axes in plain sweeps over the points, with no state
 * kept between calls. The area and centroid sums close each contour by wrapping the index back to
 * its first point, while the length functions stop at the last point and leave the closing edge
 * out. Orientation is carried by sign alone, so a hole subtracts only when it runs opposite to its
 * outer contour. The centroid code uses the reverse sign of the area functions, which cancels in
 * the centroid but decides the order of the axes.
 */
#include "PathToolsMeasure.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace PathTools {

int64_t totalArea(const ClipperLib::Paths &paths)
{
  int64_t area = 0;
  for (const ClipperLib::Path &path : paths) {
    const size_t n = path.size();
    for (size_t i = 0; i < n; ++i) {
      const ClipperLib::IntPoint &cur = path[i];
      const ClipperLib::IntPoint &next = path[(i + 1) % n];
      // The halving truncates towards zero edge by edge, so odd cross products lose a half: the
      // triangle (0, 0), (3, 0), (0, 3) gives 9 / 2 = 4, not 4.5.
      area += (cur.X * next.Y - next.X * cur.Y) / 2;
    }
  }
  return area;
}

double areaWithin(const ClipperLib::Paths &paths, const v2d (&corners)[4])
{
  double lo[2] = {corners[0].x(), corners[0].y()}, hi[2] = {lo[0], lo[1]};
  for (const v2d &c : corners) {
    lo[0] = std::min(lo[0], c.x());
    lo[1] = std::min(lo[1], c.y());
    hi[0] = std::max(hi[0], c.x());
    hi[1] = std::max(hi[1], c.y());
  }
  double sum = 0.0;
  std::vector<v2d> piece, cut;
  for (const ClipperLib::Path &path : paths) {
    if (path.size() < 3) {
      continue;
    }
    double plo[2] = {DBL_MAX, DBL_MAX}, phi[2] = {-DBL_MAX, -DBL_MAX};
    for (const ClipperLib::IntPoint &q : path) {
      plo[0] = std::min(plo[0], double(q.X));
      plo[1] = std::min(plo[1], double(q.Y));
      phi[0] = std::max(phi[0], double(q.X));
      phi[1] = std::max(phi[1], double(q.Y));
    }
    // Only a shortcut: a contour outside the box would be cut down to nothing below. The strict
    // comparisons let contours that just touch it through.
    if (plo[0] > hi[0] || plo[1] > hi[1] || phi[0] < lo[0] || phi[1] < lo[1]) {
      continue;
    }
    // The contour cut by each side in turn (what lies left of it stays):
    // where a cut leaves edges along a side, they enclose nothing.
    piece.clear();
    for (const ClipperLib::IntPoint &q : path) {
      piece.emplace_back(double(q.X), double(q.Y));
    }
    for (int side = 0; side < 4 && !piece.empty(); ++side) {
      const v2d &a = corners[side];
      const v2d &b = corners[(side + 1) % 4];
      // Twice the signed area of (a, b, q): positive to the left of the side, which is the inside
      // only for counter-clockwise corners.
      auto left = [&](const v2d &q) { return (b.x() - a.x()) * (q.y() - a.y()) - (b.y() - a.y()) * (q.x() - a.x()); };
      cut.clear();
      for (size_t k = 0; k < piece.size(); ++k) {
        const v2d &p = piece[k];
        const v2d &q = piece[(k + 1) % piece.size()];
        const double dp = left(p), dq = left(q);
        if (dp >= 0.0) {
          cut.push_back(p);
        }
        // The ends lie on different sides, so dp - dq cannot be zero and t stays within 0 to 1: dp
        // = 3, dq = -1 cuts at t = 0.75. An end exactly on the side may be written twice, which
        // adds no area.
        if ((dp >= 0.0) != (dq >= 0.0)) {
          const double t = dp / (dp - dq);
          cut.emplace_back(p.x() + t * (q.x() - p.x()), p.y() + t * (q.y() - p.y()));
        }
      }
      // The cut contour becomes the input of the next side; two buffers are needed because p and q
      // refer into piece while cut is filled.
      piece.swap(cut);
    }
    for (size_t k = 0; k < piece.size(); ++k) {
      const v2d &p = piece[k];
      const v2d &q = piece[(k + 1) % piece.size()];
      sum += p.x() * q.y() - q.x() * p.y();
    }
  }
  return sum / 2.0;
}

v4i boundingBox(const ClipperLib::Paths &paths)
{
  const int big = std::numeric_limits<int32_t>::max();
  // Starts inside out, so the first point replaces the limits.
  v4i box(big, big, -big, -big);
  for (const ClipperLib::Path &path : paths) {
    for (const ClipperLib::IntPoint &p : path) {
      const int x = static_cast<int32_t>(p.X);
      const int y = static_cast<int32_t>(p.Y);
      box[0] = std::min(box[0], x);
      box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x);
      box[3] = std::max(box[3], y);
    }
  }
  return box;
}

v4f boundingBoxF(const ClipperLib::Paths &paths)
{
  const float big = std::numeric_limits<float>::max();
  v4f box(big, big, -big, -big);
  for (const ClipperLib::Path &path : paths) {
    for (const ClipperLib::IntPoint &p : path) {
      // A float holds whole numbers exactly only up to 2^24, so larger coordinates are rounded:
      // 16777217 becomes 16777216.
      const float x = float(p.X);
      const float y = float(p.Y);
      box[0] = std::min(box[0], x);
      box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x);
      box[3] = std::max(box[3], y);
    }
  }
  return box;
}

double polylineLength(const std::vector<v2i> &outline)
{
  double length = 0.0;
  for (size_t i = 1; i < outline.size(); ++i) {
    // Converted before subtracting, so that far-apart integer coordinates cannot overflow.
    const double dx = double(outline[i].x()) - double(outline[i - 1].x());
    const double dy = double(outline[i].y()) - double(outline[i - 1].y());
    length += std::sqrt(dx * dx + dy * dy);
  }
  return length;
}

double totalPathsLength(const ClipperLib::Paths &paths)
{
  double length = 0.0;
  for (const ClipperLib::Path &path : paths) {
    // A square of side 10 stored as four points counts 30, not 40.
    for (size_t i = 1; i < path.size(); ++i) {
      const double dx = double(path[i].X - path[i - 1].X);
      const double dy = double(path[i].Y - path[i - 1].Y);
      length += std::sqrt(dx * dx + dy * dy);
    }
  }
  return length;
}

namespace {

template <typename Points, typename Get>
float scaledLength(const Points &points, float scale, Get &&get)
{
  float length = 0.0f;
  for (size_t i = 1; i < points.size(); ++i) {
    const v2f d = get(points[i]) - get(points[i - 1]);
    length += std::sqrt(d.x() * d.x() + d.y() * d.y()) * scale;
  }
  return length;
}

} // namespace

float pathLength(const ClipperLib::Path &path, float scale)
{
  return scaledLength(path, scale, [](const ClipperLib::IntPoint &p) { return v2f(float(p.X), float(p.Y)); });
}

float outlineLength(const std::vector<v2i> &outline, float scale)
{
  return scaledLength(outline, scale, [](const v2i &p) { return v2f(float(p.x()), float(p.y())); });
}

void centroidAndInertia(const ClipperLib::Paths &paths, v2d &centroid, v2d &firstAxis, v2d &secondAxis)
{
  // Centroid: every edge (a, b) with the triangle (origin, a, b), signed area
  // c = (a.y b.x - b.y a.x) / 2 (negative for counter-clockwise contours).
  v2d sum(0.0, 0.0);
  double area = 0.0;
  for (const ClipperLib::Path &path : paths) {
    const size_t n = path.size();
    for (size_t j = 1; j <= n && n > 0; ++j) {
      const v2d a(double(path[j - 1].X), double(path[j - 1].Y));
      const v2d b(double(path[j % n].X), double(path[j % n].Y));
      const double c = (a.y() * b.x() - b.y() * a.x()) / 2.0;
      // The triangle's centroid is (origin + a + b) / 3, weighted by its signed area.
      sum += (a + b) * c / 3.0;
      area += c;
    }
  }
  centroid = sum / area;

  // Second moments about the centroid.
  double sxx = 0.0, sxy = 0.0, syy = 0.0;
  // A second sweep, since the moments need the finished centroid. Each triangle (centroid, a, b)
  // counts as its area placed at its own centroid m.
  for (const ClipperLib::Path &path : paths) {
    const size_t n = path.size();
    for (size_t j = 1; j <= n && n > 0; ++j) {
      const v2d a = v2d(double(path[j - 1].X), double(path[j - 1].Y)) - centroid;
      const v2d b = v2d(double(path[j % n].X), double(path[j % n].Y)) - centroid;
      const double c = (a.y() * b.x() - b.y() * a.x()) / 2.0;
      const v2d m = (a + b) / 3.0;
      syy += m.y() * m.y() * c;
      sxy += m.x() * m.y() * c;
      sxx += m.x() * m.x() * c;
    }
  }

  // The eigenvalues of the matrix (sxx, sxy; sxy, syy) are e + d and e - d. With sxx = syy = -50
  // and sxy = -30 they are -20 and -80, giving the axes (30, -30) and (30, 30) before scaling.
  const double d = std::sqrt(4.0 * sxy * sxy + (sxx - syy) * (sxx - syy)) / 2.0;
  const double e = (sxx + syy) / 2.0;
  const double eps = std::numeric_limits<double>::epsilon();
  if (std::abs(e + d) < eps || std::abs(e - d) < eps) {
    firstAxis = v2d(0.0, 0.0);
    secondAxis = v2d(0.0, 0.0);
    return;
  }
  // The eigenvector formula fails without a mixed moment: for sxy = 0 and sxx above syy, e + d
  // equals sxx and the first axis would be (0, 0). Small values therefore take the grid axes.
  if (std::abs(sxy) >= 10.0) {
    firstAxis = v2d(-sxy, sxx - (e + d));
    secondAxis = v2d(-sxy, sxx - (e - d));
  } else {
    firstAxis = v2d(1.0, 0.0);
    secondAxis = v2d(0.0, 1.0);
  }
  for (v2d *axis : {&firstAxis, &secondAxis}) {
    const double l = std::sqrt(axis->x() * axis->x() + axis->y() * axis->y());
    *axis = l > 1e-9 ? *axis / l : v2d(0.0, 0.0);
  }
}

} // namespace PathTools
