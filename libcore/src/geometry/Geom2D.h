// Geom2D: exact 2D predicates on integer points (for segment intersection
// tests) and conversions between the system's 2D vectors and Clipper's integer
// points. Coordinates are the caller's integer units (differences must fit in
// 32 bits, so stay within +-2^30).
#pragma once

#include "Cadmo/Math/Tuple.h"

#include <clipper.hpp>

#include <cstdint>

namespace Geom2D {

// x*x + y*y in 64 bits.
int64_t sqLength(const v2i &v);

// (x, y, 0); v2d coordinates are truncated toward zero.
ClipperLib::IntPoint v2iToIntPoint(const v2i &v);
ClipperLib::IntPoint v2dToIntPoint(const v2d &v);
// Z is dropped; v2i keeps the low 32 bits of X and Y.
v2d intPointToV2d(const ClipperLib::IntPoint &p);
v2f intPointToV2f(const ClipperLib::IntPoint &p);
v2i intPointToV2i(const ClipperLib::IntPoint &p);

// Sign of (q - p) x (r - p): +1 when r lies left of p->q (y up), 0 collinear.
inline int orientation(const v2i &p, const v2i &q, const v2i &r)
{
  const int qx = q.x() - p.x(), qy = q.y() - p.y();
  const int rx = r.x() - p.x(), ry = r.y() - p.y();
  const int64_t d = int64_t(qx) * int64_t(ry) - int64_t(rx) * int64_t(qy);
  return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

// True when the projection of x falls strictly inside a-b (for collinear x).
bool strictlyBetween(const v2i &x, const v2i &a, const v2i &b);

// How segment a0-a1 meets segment b0-b1:
enum SegmentIntersectionCode {
  e_None = 0,          // no common point, or a degenerate segment
  e_Same = 1,          // the same segment, in either direction
  e_Crossing = 2,      // the interiors cross in one point
  e_Collinear = 3,     // all four points on one line (overlapping or not)
  e_B0AtA0 = 4,        // b0 = a0
  e_B0AtA1 = 5,        // b0 = a1
  e_B1AtA0 = 6,        // b1 = a0
  e_B1AtA1 = 7,        // b1 = a1
  e_A0InsideB = 8,     // a0 strictly between b0 and b1
  e_A1InsideB = 9,     // a1 strictly between b0 and b1
  e_B0InsideA = 10,    // b0 strictly between a0 and a1
  e_B1InsideA = 11,    // b1 strictly between a0 and a1
};
int segmentIntersection(const v2i &a0, const v2i &a1, const v2i &b0, const v2i &b1);

// The crossing point of two segments classified as crossing.
v2d intersectionPoint(const v2i &a0, const v2i &a1, const v2i &b0, const v2i &b1);

} // namespace Geom2D
