// Region tools, offsets that vary from vertex to vertex (grid units): each
// vertex moves by its own distance, to the right of the travel direction for a
// positive one (outwards for a counter-clockwise outer contour).
#pragma once

#include <vector>

#include <clipper.hpp>

namespace PathTools {

// offsets[i] holds one distance per vertex of contour i. Every vertex gives
// the points of its two edges moved by its distance, joined through the
// vertex at inner corners and by an arc of pi/16 steps at outer ones; the raw
// contours are united (positive fill, no z-fill rule) and cleaned at 1.415.
// Replaces out.
void variableOffset(const ClipperLib::Paths &contours, const std::vector<std::vector<double>> &offsets,
                    ClipperLib::Paths &out);

} // namespace PathTools
