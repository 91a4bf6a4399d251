// Region tools, the parts of a region narrower than two widths (grid units):
// what a mitred opening by one width takes away, and a cheap proof that it
// would take nothing but slivers.
#pragma once

#include <clipper.hpp>

namespace PathTools {

// The parts of the region narrower than two widths: what an opening by the
// width (mitred, so that the corners of a wider region stay) takes away, but
// for slivers of its rounding (an opening by 0.05 widths). Replaces out.
void narrowParts(const ClipperLib::Paths &region, float width, ClipperLib::Paths &out);

// True when every contour of the region (interior on the left of each
// contour, as the boolean operations give them) keeps a clean band inside:
// no other stretch of the outline comes within 2.1 widths of an edge, inside
// the band straight in front of it, nor within about three widths of a
// concave corner, in the fan between its two edges' normals; no corner is
// sharper than 65 degrees; and every convex stretch that an erosion by a
// width would shrink to a point lies between edges that outlast it, making a
// corner of at most 115 degrees' turn. narrowParts then finds less than a
// quarter of a square width. False does not say that it finds anything: the
// caller then asks it. Costs a pass over a grid of the edges.
bool provenWide(const ClipperLib::Paths &region, double width);

} // namespace PathTools
