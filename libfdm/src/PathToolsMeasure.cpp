#include "PathToolsMeasure.h"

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
      area += (cur.X * next.Y - next.X * cur.Y) / 2;
    }
  }
  return area;
}

v4i boundingBox(const ClipperLib::Paths &paths)
{
  const int big = std::numeric_limits<int32_t>::max();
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
      sum += (a + b) * c / 3.0;
      area += c;
    }
  }
  centroid = sum / area;

  // Second moments about the centroid.
  double sxx = 0.0, sxy = 0.0, syy = 0.0;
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

  const double d = std::sqrt(4.0 * sxy * sxy + (sxx - syy) * (sxx - syy)) / 2.0;
  const double e = (sxx + syy) / 2.0;
  const double eps = std::numeric_limits<double>::epsilon();
  if (std::abs(e + d) < eps || std::abs(e - d) < eps) {
    firstAxis = v2d(0.0, 0.0);
    secondAxis = v2d(0.0, 0.0);
    return;
  }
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
