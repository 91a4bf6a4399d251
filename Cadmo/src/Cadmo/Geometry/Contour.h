// Contour simplifications: Douglas-Peucker on open float polylines and an
// extreme-point-seeded simplification of closed integer contours. The
// tolerance is a distance in the contour's own units.
#pragma once

#include "Cadmo/Math/Tuple.h"

#include <vector>

namespace Cadmo {
namespace Geometry {
namespace Contour {

// Keeps the ends and every point needed so that no dropped point lies
// farther than 'tolerance' from the kept polyline; kept points stay in input
// order. A range whose two ends are equal is split at its middle index. Input
// of fewer than two points is returned unchanged.
void simplifyPolyline(const std::vector<v2f> &cnt, std::vector<v2f> &out, float tolerance);
// The same rules for integer points (distances in single precision).
void simplifyPolyline(const std::vector<v2i> &cnt, std::vector<v2i> &out, float tolerance);

// The same rules for points (x, y, v) that carry a value v along: a range is
// split at its middle index when its ends are equal in all three components,
// distances are measured in x and y only. Writes the kept indices, in order;
// fewer than two points are all kept.
void simplifyPolylineIndices(const std::vector<v3f> &cnt, float tolerance, std::vector<int> &kept);

// The simplified closed contour: starts at the lexicographically smallest
// point, goes once round, does not repeat the first point.
// A single point is returned as it is, a contour of equal points as one point.
void simplify(const std::vector<v2i> &cnt, std::vector<v2i> &out, double tolerance);

} // namespace Contour
} // namespace Geometry
} // namespace Cadmo
