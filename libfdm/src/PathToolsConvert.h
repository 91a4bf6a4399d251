// Region tools, conversions: between Clipper paths (integer x, y in grid units
// of "xy_mm_per_int" mm; z a region id) and v2i outlines, region-id tagging,
// and the making of Path objects from clipped contours.
#pragma once

#include <cstdint>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Math/Tuple.h"

#include "Path.h"

namespace PathTools {

// The outline of x and y of every point (low 32 bits); z is dropped.
void clipperToOutline(const ClipperLib::Path &path, std::vector<v2i> &outline);
// The same for a whole set, one outline per path (replaces the output).
void clipperToOutline(const ClipperLib::Paths &paths, std::vector<std::vector<v2i>> &outlines);
inline void convertContours(const ClipperLib::Paths &paths, std::vector<std::vector<v2i>> &outlines)
{
  clipperToOutline(paths, outlines);
}

// Appends the outline as a new path with z = 0.
void appendContour(const std::vector<v2i> &outline, ClipperLib::Paths &paths);

// Gives every point of path k the region id start + k; answers the next free
// id (start + number of paths), so that tagging sets in a row continues.
int tagPathIds(ClipperLib::Paths &paths, int start);

// While the path has more than minCount points and its last point has the x
// and y of its first, drops the last point.
void removeDuplicateClosingPoints(ClipperLib::Path &path, size_t minCount);

// Makes a Path of the given tool and type from a Clipper path and appends it.
// A closed path is cleaned first (cleanDistance) and skipped when fewer than
// two points are left; its outline then repeats its first point at the end.
// The region id is the z of the first point; an empty open path is skipped.
// The multipliers must not be negative.
void appendPathFromClipper(const ClipperLib::Path &path, std::vector<::Path::Ptr> &paths, bool closed, int tool,
                           int type, float flowMul, float speedMul, double cleanDistance);
void appendPathsFromClipper(const ClipperLib::Paths &contours, std::vector<::Path::Ptr> &paths, bool closed, int tool,
                            int type, float flowMul, float speedMul, double cleanDistance);

// Appends the contours of a slice's region tree: for each top-level node its
// own region (`surface`) and then the region of each of its child nodes. The
// nodes are counted pointers (an empty one throws "Invalid pointer !").
template <typename NodeList>
void flattenContourTree(const NodeList &topLevel, ClipperLib::Paths &out)
{
  for (const auto &node : topLevel) {
    const ClipperLib::Paths &own = node->surface;
    out.insert(out.end(), own.begin(), own.end());
    for (const auto &child : node->children) {
      const ClipperLib::Paths &region = child->surface;
      out.insert(out.end(), region.begin(), region.end());
    }
  }
}

} // namespace PathTools
