// Region tools, point queries on contours in grid units: closest vertices and
// points, and inside tests against contour sets (outer contours
// counter-clockwise, holes clockwise; a point on a boundary counts as inside).
#pragma once

#include <cstdint>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Math/Tuple.h"

#include "Path.h"

namespace PathTools {

// Index of the vertex nearest to point (distances in single precision), the
// first one on ties. The outline must not be empty.
int closestVertex(const std::vector<v2i> &outline, const v2i &point);
// (outline index, vertex index) of the nearest vertex over all outlines, the
// first outline with the strictly smallest distance; (-1, -1) when there is no
// vertex. Empty outlines are passed over.
v2i closestVertexInContours(const std::vector<std::vector<v2i>> &outlines, const v2i &point);

// The point of segment a-b nearest to p, and its distance (computed in double;
// a segment shorter than 2^-23 squared counts as a).
void closestPointOnSegment(const v2f &p, const v2f &a, const v2f &b, v2f &closest, float &distance);
// The nearest point over every segment (i, i + 1 modulo the vertex count) of
// the path's outline, its distance and the segment index; the first segment on
// ties. The outline must not be empty; an empty pointer throws.
void closestPointOnContour(const v2f &p, const ::Path::Ptr &path, v2f &closest, float &distance, int &segment);

// Sums, over the contours that hold p (boundary included), +1 when the
// contour's orientation (counter-clockwise, area >= 0) differs from reversed
// and -1 when it equals it: inside when the sum is positive. With reversed
// false, a point in an outer contour and not in one of its holes is inside.
bool isInside(const ClipperLib::IntPoint &p, const ClipperLib::Paths &paths, bool reversed);
// isInside for many points against the same contours: each contour's box and
// orientation are made once, with a grid of cells over their boxes (about as
// many as contours, at most 128 a side) listing the contours whose box meets
// each; a point asks only the contours of its cell whose box holds it. The
// same answers as isInside(p, paths, reversed), for the paths it was made of.
class InsideTest
{
public:
  InsideTest(const ClipperLib::Paths &paths, bool reversed);
  // 'paths': those it was made of.
  bool contains(const ClipperLib::IntPoint &p, const ClipperLib::Paths &paths) const;
  // Whether no contour can hold a point (none of three points or more).
  bool empty() const { return m_First.empty(); }

private:
  // Per contour: its box and +1 or -1 by its orientation.
  std::vector<ClipperLib::IntRect> m_Boxes;
  std::vector<signed char> m_Sign;
  // The cells of the contours' box, m_Cell units a side, m_Columns a row.
  ClipperLib::IntRect m_Box = {0, 0, -1, -1};
  int64_t m_Cell = 1;
  int64_t m_Columns = 0;
  std::vector<uint32_t> m_First;
  std::vector<uint32_t> m_Members;
};
// isInside at p, else (radius not 0) at seven probes p + trunc(r (cos, sin) of
// k 2 pi / 7), k = 0 ... 6, in single precision.
bool isInsideWithMargin(const ClipperLib::IntPoint &p, const ClipperLib::Paths &paths, float radius, bool reversed);

} // namespace PathTools
