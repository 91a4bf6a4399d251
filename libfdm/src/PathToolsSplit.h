// Region tools, parts of paths and simplifications (grid units): the shorter
// walk along a closed outline to a target, cuts into pieces of equal length,
// and Douglas-Peucker simplification of contour sets and of polylines with
// per-vertex values.
#pragma once

#include <vector>

#include <clipper.hpp>

#include "Cadmo/Math/Tuple.h"

namespace PathTools {

// From vertex start of the closed outline (n vertices, walked modulo n) to the
// vertex nearest to target, then target itself: of the forward and the
// backward walk the shorter one (single-precision lengths), forward on ties.
void extractSubContour(const std::vector<v2i> &outline, int start, const v2i &target, std::vector<v2i> &out);

// Cuts a polyline (at least one vertex) into at most pieces parts of length
// total / pieces: a cut is made where the length travelled since the last cut
// exceeds the piece length, at the rounded point; each cut point ends one
// piece and starts the next. Replaces the output.
void splitEqualLength(const std::vector<v2i> &polyline, int pieces, std::vector<std::vector<v2i>> &out);
inline void resamplePath(const std::vector<v2i> &polyline, int pieces, std::vector<std::vector<v2i>> &out)
{
  splitEqualLength(polyline, pieces, out);
}

// Each path simplified as an open polyline within tolerance (its ends stay;
// z becomes 0). Paths of fewer than two points are left as they are.
void simplifyContours(ClipperLib::Paths &paths, float tolerance);

// Each path k simplified together with its values values[k] (one per point):
// the points (x, y, weight v) keep their ends; a range whose ends are equal in
// all three is split at its middle; distances are measured in x and y only.
// Kept points keep their values (z becomes 0). Paths of fewer than two points
// are left as they are. The weight must be positive.
void simplifyPolylines(ClipperLib::Paths &paths, std::vector<std::vector<float>> &values, float tolerance,
                       float weight);

} // namespace PathTools
