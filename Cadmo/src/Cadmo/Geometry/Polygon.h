// Cadmo::Geometry::Polygon: a convex polygon in 3D with an inline, fixed
// vertex capacity (no allocation), built from a plane and cut by planes; the
// convex cells of brush maps and Voronoi cells. Planes are (d, n.x, n.y, n.z)
// holding the points p with n . p = d; n . p - d > 0 is the front side.
#pragma once

#include "Cadmo/Math/Tuple.h"

#include <cstdint>

#define CADMO_POLYGON_MAX_VERTICES 48

namespace Cadmo {
namespace Geometry {

class Polygon
{
public:
  // Result of cut().
  enum CutResult {
    e_Split = -1,  // both sides received a part
    e_OnPlane = 0, // the polygon lies in the plane: both sides got a copy
    e_Front = 1,   // entirely in front
    e_Back = 2,    // entirely behind
  };

  Polygon() = default;
  Polygon(const Polygon &) = default;
  Polygon &operator=(const Polygon &) = default;

  // A square of half-size s in the plane, centred at d * n, counter-clockwise
  // seen from the front.
  static Polygon fromPlane(const v4f &plane, float s);

  // Splits this polygon by the plane into 'front' and 'back' (both emptied
  // first); returns a CutResult.
  int cut(const v4f &plane, Polygon &front, Polygon &back) const;

  // Appends a vertex; the capacity is CADMO_POLYGON_MAX_VERTICES.
  void addPoint(const v3f &p);
  const v3f &point(int n) const;
  v3f &point(int n);
  uint32_t size() const { return m_NumPts; }
  bool empty() const { return m_NumPts == 0; }
  void clear() { m_NumPts = 0; }

  v3f m_Pts[CADMO_POLYGON_MAX_VERTICES];
  uint32_t m_NumPts = 0;
};

} // namespace Geometry
} // namespace Cadmo
