/*
 * Classifies how two integer segments meet from the signs of four orientation tests, and computes
 * a point in doubles only as a separate step. intersectionPoint expects a pair already classified
 * as crossing, because its division needs segments that are not parallel. The conversions carry
 * points to and from Clipper.
 */
#include "geometry/Geom2D.h"

#include "Cadmo/Errors/Assert.h"

namespace Geom2D {

int64_t sqLength(const v2i &v)
{
  const int64_t x = v.x(), y = v.y();
  return x * x + y * y;
}

ClipperLib::IntPoint v2iToIntPoint(const v2i &v) { return ClipperLib::IntPoint(v.x(), v.y(), 0); }

ClipperLib::IntPoint v2dToIntPoint(const v2d &v)
{
  return ClipperLib::IntPoint(ClipperLib::cInt(v.x()), ClipperLib::cInt(v.y()), 0);
}

v2d intPointToV2d(const ClipperLib::IntPoint &p) { return v2d(double(p.X), double(p.Y)); }

v2f intPointToV2f(const ClipperLib::IntPoint &p) { return v2f(float(p.X), float(p.Y)); }

v2i intPointToV2i(const ClipperLib::IntPoint &p)
{
  return v2i(int(int32_t(uint32_t(uint64_t(p.X)))), int(int32_t(uint32_t(uint64_t(p.Y)))));
}

bool strictlyBetween(const v2i &x, const v2i &a, const v2i &b)
{
  const int dx = x.x() - a.x(), dy = x.y() - a.y();
  const int ex = b.x() - a.x(), ey = b.y() - a.y();
  const int64_t c = int64_t(dx) * int64_t(ex) + int64_t(dy) * int64_t(ey);
  const int64_t l = int64_t(ex) * int64_t(ex) + int64_t(ey) * int64_t(ey);
  // Comparing with the squared length avoids a division: a = (0, 0), b = (4, 0), x = (2, 0) gives
  // 0 < 8 < 16. When a equals b, l is 0 and the result is false.
  return c > 0 && c < l;
}

int segmentIntersection(const v2i &a0, const v2i &a1, const v2i &b0, const v2i &b1)
{
  if (a0 == a1 || b0 == b1) {
    return e_None;
  }
  if ((b0 == a0 && b1 == a1) || (b0 == a1 && b1 == a0)) {
    return e_Same;
  }
  const int t_a0a1_b0 = orientation(a0, a1, b0);
  const int t_a0a1_b1 = orientation(a0, a1, b1);
  const int t_b0b1_a0 = orientation(b0, b1, a0);
  const int t_b0b1_a1 = orientation(b0, b1, a1);
  // Tested before the shared ends, so collinear segments that share one end yield e_Collinear.
  if (t_a0a1_b0 == 0 && t_a0a1_b1 == 0) {
    CADMO_ASSERT(t_b0b1_a0 == 0 && t_b0b1_a1 == 0);
    return e_Collinear;
  }
  if (b0 == a0) {
    return e_B0AtA0;
  }
  if (b0 == a1) {
    return e_B0AtA1;
  }
  if (b1 == a0) {
    return e_B1AtA0;
  }
  if (b1 == a1) {
    return e_B1AtA1;
  }
  const int u = t_a0a1_b0 * t_a0a1_b1;
  const int v = t_b0b1_a0 * t_b0b1_a1;
  if (u == -1 && v == -1) {
    return e_Crossing;
  }
  // a0 and a1 lie on opposite sides of b's line, so an end of b on a's line must be inside a.
  if (v == -1) {
    if (t_a0a1_b0 == 0) {
      return e_B0InsideA;
    }
    if (t_a0a1_b1 == 0) {
      return e_B1InsideA;
    }
    return e_None;
  }
  if (u == -1) {
    if (t_b0b1_a0 == 0) {
      return e_A0InsideB;
    }
    if (t_b0b1_a1 == 0) {
      return e_A1InsideB;
    }
    return e_None;
  }
  if (u == 1 || v == 1) {
    return e_None;
  }
  // Both products being 0 would imply a shared end or collinear segments, which have returned
  // above.
  CADMO_ASSERT(false);
  return e_None;
}

v2d intersectionPoint(const v2i &a0, const v2i &a1, const v2i &b0, const v2i &b1)
{
  double t2;
  if (a0.x() == a1.x()) {
    t2 = double(a0.x() - b0.x()) / double(b1.x() - b0.x());
  } else {
    const int64_t n = int64_t(a0.y() - b0.y()) * int64_t(a1.x() - a0.x()) +
                      int64_t(a1.y() - a0.y()) * int64_t(b0.x() - a0.x());
    const int64_t m = int64_t(a1.x() - a0.x()) * int64_t(b1.y() - b0.y()) -
                      int64_t(a1.y() - a0.y()) * int64_t(b1.x() - b0.x());
    // Position along b: (0, 0)-(4, 4) with (0, 4)-(4, 0) gives -16 / -32 = 0.5, hence (2, 2).
    t2 = double(n) / double(m);
  }
  CADMO_ASSERT(t2 >= 0 && t2 <= 1);
  return v2d(double(b0.x()) + t2 * double(b1.x() - b0.x()), double(b0.y()) + t2 * double(b1.y() - b0.y()));
}

} // namespace Geom2D
