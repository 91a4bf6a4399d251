// Disc morphology of the cavity computation, in whole micrometres on Clipper
// integer points: the 16-gon disc of a radius, and dilation and erosion of a
// region by it through the convolution of the disc with each path (not by
// Clipper offsetting). Unions use the positive fill rule.
#pragma once

#include <cstdint>

#include <clipper.hpp>

namespace CavityDiscs {

// The 16-gon of the radius, counter-clockwise from (r, 0): vertex i is
// (r cos(2 pi i / 16), r sin(2 pi i / 16)), each rounded to the nearest integer.
// Discs are made once per radius and kept for the process; a returned disc
// never moves.
const ClipperLib::Path &disc(int64_t radius);

// The convolution cycle of one path with a convex counter-clockwise pattern:
// every edge moved by the pattern vertex extreme along its outward (right)
// normal, pattern vertices inserted where the edge direction turns. Repeated
// points of the path are skipped; a path of one distinct point gives the
// pattern moved onto it; an empty path gives an empty cycle.
void convolve(const ClipperLib::Path &path, const ClipperLib::Path &pattern, ClipperLib::Path &out);

// The union of the convolutions of every non-empty path with the disc.
void dilate(const ClipperLib::Paths &in, int64_t radius, ClipperLib::Paths &out);
// Every path reversed, convolved with the disc and reversed back; the union
// of those cycles.
void erode(const ClipperLib::Paths &in, int64_t radius, ClipperLib::Paths &out);

} // namespace CavityDiscs
