// Region tools, measurements of contours and paths in grid units: signed
// areas, bounding boxes, lengths, and a region's centroid and principal axes.
#pragma once

#include <cstdint>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Math/Tuple.h"

namespace PathTools {

// Sum over every contour and edge (cur, next, cyclic) of
// (cur.x next.y - next.x cur.y) / 2, each term halved by integer division:
// positive for counter-clockwise contours, holes subtract.
int64_t totalArea(const ClipperLib::Paths &paths);
// The signed area of the contours within the convex quadrilateral 'corners'
// (counter-clockwise), in doubles: positive for counter-clockwise contours,
// holes subtract. Contours whose boxes miss its box are passed over.
double areaWithin(const ClipperLib::Paths &paths, const v2d (&corners)[4]);

// (minX, minY, maxX, maxY) over the low 32 bits of every point; an empty set
// gives (2147483647, 2147483647, -2147483647, -2147483647).
v4i boundingBox(const ClipperLib::Paths &paths);
// The same in floats, from (FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX).
v4f boundingBoxF(const ClipperLib::Paths &paths);

// Length of an open outline (no closing segment).
double polylineLength(const std::vector<v2i> &outline);
// Sum of the lengths of the paths taken as open polylines.
double totalPathsLength(const ClipperLib::Paths &paths);
// Sum of the segment lengths times scale, in single precision.
float pathLength(const ClipperLib::Path &path, float scale);
float outlineLength(const std::vector<v2i> &outline, float scale);

// The area centroid of a region (counter-clockwise outer contours, clockwise
// holes) and the unit axes of its second moments: for outer contours the
// first axis is the direction of least spread, the second of largest spread
// (swapped for clockwise input). Axes are (0, 0) for a degenerate region.
void centroidAndInertia(const ClipperLib::Paths &paths, v2d &centroid, v2d &firstAxis, v2d &secondAxis);

} // namespace PathTools
