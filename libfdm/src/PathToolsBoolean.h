// Region tools, boolean operations on contour sets (Clipper paths in grid
// units; z carries region ids). Each call uses a fresh clipper with no options
// and installs no z-fill rule; results replace the output.
#pragma once

#include <vector>

#include <clipper.hpp>

namespace PathTools {

// Union of p (subject) and q (clip), both closed, positive fill.
void unionContours(const ClipperLib::Paths &p, const ClipperLib::Paths &q, ClipperLib::Paths &out);
// p minus q, both closed, the caller's fill rule for both.
void differenceContours(const ClipperLib::Paths &p, const ClipperLib::Paths &q, ClipperLib::Paths &out,
                        ClipperLib::PolyFillType fillType);
// p minus q, each closed or open as given, positive fill, into a polygon tree
// (open results are the tree's open paths).
void differenceToTree(const ClipperLib::Paths &p, const ClipperLib::Paths &q, ClipperLib::PolyTree &out, bool pClosed,
                      bool qClosed);
// Intersection of p and q, both closed, positive fill.
void intersectContours(const ClipperLib::Paths &p, const ClipperLib::Paths &q, ClipperLib::Paths &out);
// Union of p alone under the even-odd rule, grouped into outer contours with
// their holes (groupPolygons).
void unionContoursEvenOdd(const ClipperLib::Paths &p, std::vector<ClipperLib::Paths> &groups);

// The pieces of the open paths inside the region (even-odd), as open paths.
void intersectOpenPaths(const ClipperLib::Paths &paths, const ClipperLib::Paths &region, ClipperLib::Paths &out);
// Cuts closed loops by a region: every loop, run all the way round (its first
// point appended), is intersected as an open path with region (even-odd); the
// open pieces go to out. When secondRegion is not empty, the same cut by it
// replaces out if it yields fewer pieces.
void clipLoopsByRegion(const ClipperLib::Paths &loops, const ClipperLib::Paths &region,
                       const ClipperLib::Paths &secondRegion, ClipperLib::Paths &out);

} // namespace PathTools
