#include "PathToolsQuery.h"

#include <cmath>
#include <limits>

#include "Cadmo/Errors/Assert.h"

namespace PathTools {

namespace {

float vertexDistance(const v2i &a, const v2i &b)
{
  const float dx = float(a.x()) - float(b.x());
  const float dy = float(a.y()) - float(b.y());
  return std::sqrt(dx * dx + dy * dy);
}

// Index of the nearest vertex and its distance; -1 for an empty outline.
int nearest(const std::vector<v2i> &outline, const v2i &point, float &distance)
{
  int closest = -1;
  distance = std::numeric_limits<float>::max();
  for (size_t i = 0; i < outline.size(); ++i) {
    const float d = vertexDistance(outline[i], point);
    if (closest < 0 || d < distance) {
      distance = d;
      closest = int(i);
    }
  }
  return closest;
}

} // namespace

int closestVertex(const std::vector<v2i> &outline, const v2i &point)
{
  float distance = 0.0f;
  const int closest = nearest(outline, point, distance);
  CADMO_ASSERT(closest > -1);
  return closest;
}

v2i closestVertexInContours(const std::vector<std::vector<v2i>> &outlines, const v2i &point)
{
  v2i best(-1, -1);
  float bestDistance = std::numeric_limits<float>::max();
  for (size_t k = 0; k < outlines.size(); ++k) {
    float distance = 0.0f;
    const int vertex = nearest(outlines[k], point, distance);
    if (vertex < 0) {
      continue;
    }
    if (best.x() < 0 || distance < bestDistance) {
      bestDistance = distance;
      best = v2i(int(k), vertex);
    }
  }
  return best;
}

void closestPointOnSegment(const v2f &p, const v2f &a, const v2f &b, v2f &closest, float &distance)
{
  const double ax = a.x(), ay = a.y();
  const double dx = double(b.x()) - ax, dy = double(b.y()) - ay;
  const double px = double(p.x()) - ax, py = double(p.y()) - ay;
  const double l = dx * dx + dy * dy;
  const double t = px * dx + py * dy;
  double cx = ax, cy = ay;
  if (l < 1.1920928955078125e-7 || t < 0.0) {
    // a
  } else if (t > l) {
    cx = b.x();
    cy = b.y();
  } else {
    cx = ax + dx * t / l;
    cy = ay + dy * t / l;
  }
  closest = v2f(float(cx), float(cy));
  const double ex = double(p.x()) - cx, ey = double(p.y()) - cy;
  distance = float(std::sqrt(ex * ex + ey * ey));
}

void closestPointOnContour(const v2f &p, const ::Path::Ptr &path, v2f &closest, float &distance, int &segment)
{
  const std::vector<v2i> &outline = path->outline();
  const size_t n = outline.size();
  int _closest_p = -1;
  for (size_t i = 0; i < n; ++i) {
    const v2i &a = outline[i];
    const v2i &b = outline[(i + 1) % n];
    v2f c;
    float d = 0.0f;
    closestPointOnSegment(p, v2f(float(a.x()), float(a.y())), v2f(float(b.x()), float(b.y())), c, d);
    if (_closest_p < 0 || d < distance) {
      _closest_p = int(i);
      closest = c;
      distance = d;
    }
  }
  CADMO_ASSERT(_closest_p != -1);
  segment = _closest_p;
}

bool isInside(const ClipperLib::IntPoint &p, const ClipperLib::Paths &paths, bool reversed)
{
  int sum = 0;
  for (const ClipperLib::Path &path : paths) {
    if (ClipperLib::PointInPolygon(p, path) == 0) {
      continue;
    }
    sum += ClipperLib::Orientation(path) != reversed ? 1 : -1;
  }
  return sum > 0;
}

bool isInsideWithMargin(const ClipperLib::IntPoint &p, const ClipperLib::Paths &paths, float radius, bool reversed)
{
  if (isInside(p, paths, reversed)) {
    return true;
  }
  if (radius == 0.0f) {
    return false;
  }
  for (int k = 0; k < 7; ++k) {
    const float angle = float(k) * 2.0f * float(M_PI) / 7.0f;
    const ClipperLib::IntPoint probe(p.X + ClipperLib::cInt(std::trunc(std::cos(angle) * radius)),
                                     p.Y + ClipperLib::cInt(std::trunc(std::sin(angle) * radius)), p.Z);
    if (isInside(probe, paths, reversed)) {
      return true;
    }
  }
  return false;
}

} // namespace PathTools
