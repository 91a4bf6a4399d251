/*
 * Stores a convex polygon in a fixed array and splits it by planes. A polygon typically starts as
 * the square from fromPlane and is then narrowed by repeated cuts. A cut first classifies every
 * vertex by its signed height over the plane, returns whole copies where nothing is divided, and
 * otherwise walks the outline once, handing vertices to both parts in order.
 */
#include "Cadmo/Geometry/Polygon.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Math/Vector.h"

#pragma GCC diagnostic ignored "-Wsign-compare"

namespace Cadmo {
namespace Geometry {

void Polygon::addPoint(const v3f &p)
{
  CADMO_ASSERT(m_NumPts < CADMO_POLYGON_MAX_VERTICES);
  m_Pts[m_NumPts++] = p;
}

const v3f &Polygon::point(int n) const
{
  CADMO_ASSERT(n>=0&&n<m_NumPts);
  return m_Pts[n];
}

v3f &Polygon::point(int n)
{
  CADMO_ASSERT(n>=0&&n<m_NumPts);
  return m_Pts[n];
}

Polygon Polygon::fromPlane(const v4f &plane, float s)
{
  const v3f n(plane.data()[1], plane.data()[2], plane.data()[3]);
  const auto [u, v] = Cadmo::Math::Vector::frame(n);
  const v3f c = n * plane.data()[0];
  Polygon p;
  p.addPoint(c - u * s - v * s);
  p.addPoint(c + u * s - v * s);
  p.addPoint(c + u * s + v * s);
  p.addPoint(c - u * s + v * s);
  return p;
}

int Polygon::cut(const v4f &plane, Polygon &front, Polygon &back) const
{
  enum Side { e_SideOn, e_SideFront, e_SideBack };
  // Neither output may be this polygon: clearing it would empty the input before it is read.
  front.clear();
  back.clear();
  const float d = plane.data()[0];
  const float nx = plane.data()[1], ny = plane.data()[2], nz = plane.data()[3];

  float h[CADMO_POLYGON_MAX_VERTICES];
  Side side[CADMO_POLYGON_MAX_VERTICES];
  int numFront = 0, numBack = 0, numOn = 0;
  for (uint32_t i = 0; i < m_NumPts; ++i) {
    const v3f &p = m_Pts[i];
    h[i] = nx * p.data()[0] + ny * p.data()[1] + nz * p.data()[2] - d;
    if (h[i] > 1e-9f) {
      side[i] = e_SideFront;
      ++numFront;
    } else if (h[i] < -1e-9f) {
      side[i] = e_SideBack;
      ++numBack;
    } else {
      side[i] = e_SideOn;
      ++numOn;
    }
  }

  // Tested before the one-sided cases, which would otherwise claim a polygon lying in the plane:
  // with no vertex in front it would count as e_Back.
  if (numOn >= 3) {
    front = *this;
    back = *this;
    return e_OnPlane;
  }
  if (numFront == 0) {
    back = *this;
    return e_Back;
  }
  if (numBack == 0) {
    front = *this;
    return e_Front;
  }

  for (uint32_t i = 0; i < m_NumPts; ++i) {
    const uint32_t j = (i + 1 == m_NumPts) ? 0 : i + 1;
    const v3f &pi = m_Pts[i];
    switch (side[i]) {
    case e_SideOn:
      front.addPoint(pi);
      back.addPoint(pi);
      break;
    case e_SideFront:
      front.addPoint(pi);
      break;
    case e_SideBack:
      back.addPoint(pi);
      break;
    }
    if ((side[i] == e_SideFront && side[j] == e_SideBack) || (side[i] == e_SideBack && side[j] == e_SideFront)) {
      // The heights have opposite signs, so the divisor is not zero. With h[i] = 3 and h[j] = -1
      // the factor is 3 / 4, three quarters of the way to the next vertex. Both parts get the same
      // point.
      const v3f x = pi + (m_Pts[j] - pi) * (h[i] / (h[i] - h[j]));
      front.addPoint(x);
      back.addPoint(x);
    }
  }
  return e_Split;
}

} // namespace Geometry
} // namespace Cadmo
