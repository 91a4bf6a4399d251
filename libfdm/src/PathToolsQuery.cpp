/*
 * Answers nearest-point and inside queries by direct scans over integer contours, with a grid for
 * repeated inside tests. The nearest-point searches keep a running best that only a strictly
 * smaller distance replaces, so the first candidate wins ties. The inside tests add a sign per
 * contour that holds the point and ask for a positive sum. InsideTest works out boxes, signs and
 * cell lists once in its constructor; contains then needs the same contours passed again, since it
 * keeps only indices into them.
 */
#include "PathToolsQuery.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Cadmo/Errors/Assert.h"

namespace PathTools {

namespace {

float vertexDistance(const v2i &a, const v2i &b)
{
  // Each coordinate is rounded to float before the subtraction, so large ones (past 2^24) can
  // differ by a unit and still tie.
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
    // The closest < 0 test takes the first vertex whatever its distance, so a non-empty outline
    // always yields a valid index.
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
    // A negative x means no vertex has been found yet; empty outlines were skipped above and can't
    // set it.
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
  // t is the projection on a-b times the squared length l, so it is compared with l and divided
  // only at the end. With a = (0, 0), b = (10, 0), p = (3, 4): l = 100, t = 30, the closest point
  // is (3, 0) and the distance 4.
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
    // distance is read only once a segment has set it, so the caller's initial value doesn't
    // matter.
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
    // PointInPolygon gives 0 outside and -1 on the boundary, so an edge point counts as held. In
    // an outer contour and its hole the sum is 1 - 1 = 0: not inside.
    if (ClipperLib::PointInPolygon(p, path) == 0) {
      continue;
    }
    sum += ClipperLib::Orientation(path) != reversed ? 1 : -1;
  }
  return sum > 0;
}

InsideTest::InsideTest(const ClipperLib::Paths &paths, bool reversed)
{
  constexpr ClipperLib::cInt high = std::numeric_limits<ClipperLib::cInt>::max();
  constexpr ClipperLib::cInt low = std::numeric_limits<ClipperLib::cInt>::lowest();
  m_Box = {high, high, low, low};
  size_t counted = 0;
  m_Boxes.reserve(paths.size());
  m_Sign.reserve(paths.size());
  for (const ClipperLib::Path &contour : paths) {
    ClipperLib::IntRect box = {high, high, low, low};
    for (const ClipperLib::IntPoint &p : contour) {
      box.left = std::min(box.left, p.X);
      box.top = std::min(box.top, p.Y);
      box.right = std::max(box.right, p.X);
      box.bottom = std::max(box.bottom, p.Y);
    }
    // Boxes and signs are stored for short contours too, so that their indices match those of
    // paths.
    m_Boxes.push_back(box);
    m_Sign.push_back(ClipperLib::Orientation(contour) != reversed ? 1 : -1);
    // The polygon library counts no point inside fewer than three.
    if (contour.size() >= 3) {
      m_Box = {std::min(m_Box.left, box.left), std::min(m_Box.top, box.top), std::max(m_Box.right, box.right),
               std::max(m_Box.bottom, box.bottom)};
      ++counted;
    }
  }
  // m_First stays empty here, which is what empty() and contains() test.
  if (counted == 0) {
    return;
  }
  const double width = double(m_Box.right - m_Box.left) + 1.0, height = double(m_Box.bottom - m_Box.top) + 1.0;
  const double side = std::sqrt(width * height / double(counted));
  // The two terms over 128 keep columns and rows to 128 at most. Four contours over 0..99 both
  // ways give side = sqrt(10000 / 4) = 50, hence 2 by 2 cells.
  m_Cell = std::max<int64_t>({1, int64_t(std::ceil(side)), int64_t(width / 128.0) + 1, int64_t(height / 128.0) + 1});
  m_Columns = (m_Box.right - m_Box.left) / m_Cell + 1;
  const int64_t rows = (m_Box.bottom - m_Box.top) / m_Cell + 1;
  m_First.assign(size_t(m_Columns * rows + 1), 0);
  auto cells = [&](const ClipperLib::IntRect &box, auto &&each) {
    for (int64_t r = (box.top - m_Box.top) / m_Cell; r <= (box.bottom - m_Box.top) / m_Cell; ++r) {
      for (int64_t c = (box.left - m_Box.left) / m_Cell; c <= (box.right - m_Box.left) / m_Cell; ++c) {
        each(size_t(r * m_Columns + c));
      }
    }
  };
  for (size_t k = 0; k < paths.size(); ++k) {
    if (paths[k].size() >= 3) {
      // Counting one place further on lets the running sum turn counts into starts: counts 2, 0, 1
      // are stored as 0, 2, 0, 1 and become 0, 2, 2, 3. Cell c then owns m_Members from m_First[c]
      // up to m_First[c + 1].
      cells(m_Boxes[k], [&](size_t cell) { ++m_First[cell + 1]; });
    }
  }
  for (size_t i = 1; i < m_First.size(); ++i) {
    m_First[i] += m_First[i - 1];
  }
  m_Members.resize(m_First.back());
  // A moving copy of the starts, so that m_First itself stays intact for the lookups.
  std::vector<uint32_t> fill(m_First.begin(), m_First.end() - 1);
  for (size_t k = 0; k < paths.size(); ++k) {
    if (paths[k].size() >= 3) {
      cells(m_Boxes[k], [&](size_t cell) { m_Members[fill[cell]++] = uint32_t(k); });
    }
  }
}

bool InsideTest::contains(const ClipperLib::IntPoint &p, const ClipperLib::Paths &paths) const
{
  CADMO_ASSERT(paths.size() == m_Boxes.size());
  // A contour whose box does not hold p does not hold it either.
  if (m_First.empty() || p.X < m_Box.left || p.X > m_Box.right || p.Y < m_Box.top || p.Y > m_Box.bottom) {
    return false;
  }
  // The box check above must come first: it keeps both differences non-negative and the cell index
  // within the grid.
  const size_t cell = size_t(((p.Y - m_Box.top) / m_Cell) * m_Columns + (p.X - m_Box.left) / m_Cell);
  int sum = 0;
  for (uint32_t k = m_First[cell]; k < m_First[cell + 1]; ++k) {
    const uint32_t contour = m_Members[k];
    const ClipperLib::IntRect &box = m_Boxes[contour];
    // A contour is listed once per cell it meets, so its sign is added at most once, as in
    // isInside.
    if (p.X < box.left || p.X > box.right || p.Y < box.top || p.Y > box.bottom ||
        ClipperLib::PointInPolygon(p, paths[contour]) == 0) {
      continue;
    }
    sum += m_Sign[contour];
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
    // Truncation pulls probes towards p: radius 10 at k = 1 gives the offset (6, 7). Below radius
    // 1 every probe is p again.
    const ClipperLib::IntPoint probe(p.X + ClipperLib::cInt(std::trunc(std::cos(angle) * radius)),
                                     p.Y + ClipperLib::cInt(std::trunc(std::sin(angle) * radius)), p.Z);
    if (isInside(probe, paths, reversed)) {
      return true;
    }
  }
  return false;
}

} // namespace PathTools
