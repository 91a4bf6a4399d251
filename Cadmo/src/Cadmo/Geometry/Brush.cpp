#include "Cadmo/Geometry/Brush.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace Cadmo {
namespace Geometry {

namespace {

// Whether cutting 'p' by 'plane' keeps both parts within a Polygon's
// capacity. The classification is the one of Polygon::cut: each part gets the
// points on its side or on the plane, plus one point per edge that crosses.
// The side of each point of 'p' as Polygon::cut classifies it: 1 in front,
// -1 behind, 0 on the plane. Returns the number of points behind.
int sidesOf(const Polygon &p, const v4f &plane, int side[CADMO_POLYGON_MAX_VERTICES])
{
  const float d = plane.data()[0];
  const float nx = plane.data()[1], ny = plane.data()[2], nz = plane.data()[3];
  int behind = 0;
  for (uint32_t i = 0; i < p.size(); ++i) {
    const v3f &q = p.m_Pts[i];
    const float h = nx * q.data()[0] + ny * q.data()[1] + nz * q.data()[2] - d;
    side[i] = h > 1e-9f ? 1 : (h < -1e-9f ? -1 : 0);
    behind += side[i] < 0 ? 1 : 0;
  }
  return behind;
}

// Whether cut() leaves 'p' as it is: no point behind the plane, and some in
// front or three on it (a polygon of fewer points all on the plane is
// behind it, as cut() says). Such a cut always fits.
bool cutLeavesAlone(const Polygon &p, const int side[CADMO_POLYGON_MAX_VERTICES], int behind)
{
  if (behind > 0) {
    return false;
  }
  uint32_t on = 0;
  for (uint32_t i = 0; i < p.size(); ++i) {
    if (side[i] > 0) {
      return true;
    }
    ++on;
  }
  return on >= 3;
}

bool cutFits(const Polygon &p, const int side[CADMO_POLYGON_MAX_VERTICES])
{
  const uint32_t n = p.size();
  uint32_t front = 0, back = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = (i + 1 == n) ? 0 : i + 1;
    front += side[i] >= 0 ? 1 : 0;
    back += side[i] <= 0 ? 1 : 0;
    if (side[i] * side[j] < 0) {
      ++front;
      ++back;
    }
  }
  return front <= CADMO_POLYGON_MAX_VERTICES && back <= CADMO_POLYGON_MAX_VERTICES;
}

// Whether two planes are one, facing the same way, however scaled.
bool samePlane(const v4f &a, const v4f &b)
{
  const auto length = [](const v4f &p) {
    return std::sqrt(double(p.data()[1]) * p.data()[1] + double(p.data()[2]) * p.data()[2] +
                     double(p.data()[3]) * p.data()[3]);
  };
  const double la = length(a), lb = length(b);
  if (!(la > 0.0) || !(lb > 0.0)) {
    return false;
  }
  double facing = 0.0;
  for (int k = 1; k < 4; ++k) {
    facing += double(a.data()[k]) / la * (double(b.data()[k]) / lb);
  }
  const double da = a.data()[0] / la, db = b.data()[0] / lb;
  return facing > 1.0 - 1e-12 && std::fabs(da - db) <= 1e-6 * std::max(1.0, std::fabs(da));
}

} // namespace

void Brush::checkSizes() const
{
  CADMO_ASSERT(m_Planes.size() == m_Polygons .size());
  CADMO_ASSERT(m_Planes.size() == m_Materials.size());
  CADMO_ASSERT(m_Planes.size() == m_UVTrsfms .size());
}

void Brush::removeFace(size_t i)
{
  const size_t last = m_Planes.size() - 1;
  m_Polygons[i] = m_Polygons[last];
  m_Planes[i] = m_Planes[last];
  m_Materials[i] = m_Materials[last];
  m_UVTrsfms[i] = m_UVTrsfms[last];
  m_Polygons.pop_back();
  m_Planes.pop_back();
  m_Materials.pop_back();
  m_UVTrsfms.pop_back();
}

void Brush::addPlane(const v4f &plane, const std::string &material, const UVTransform &uv)
{
  if (m_Overflowed) {
    return;
  }
  checkSizes();
  // A plane the brush has already: its face is there once.
  for (const v4f &p : m_Planes) {
    if (samePlane(p, plane)) {
      return;
    }
  }
  // Each face is classified once: a face the plane leaves alone is neither
  // copied nor cut.
  int side[CADMO_POLYGON_MAX_VERTICES];
  std::vector<char> reached(m_Polygons.size(), 0);
  for (size_t i = 0; i < m_Polygons.size(); ++i) {
    const int behind = sidesOf(m_Polygons[i], plane, side);
    if (cutLeavesAlone(m_Polygons[i], side, behind)) {
      continue;
    }
    if (!cutFits(m_Polygons[i], side)) {
      m_Overflowed = true;
      return;
    }
    reached[i] = 1;
  }

  // Cut the existing faces the plane reaches. A face removed takes the last
  // face into its slot, to be looked at there; faces are looked at in slot
  // order, as if every face were cut.
  Polygon front, back;
  for (size_t i = 0; i < m_Polygons.size();) {
    if (!reached[i]) {
      ++i;
      continue;
    }
    const int r = m_Polygons[i].cut(plane, front, back);
    if (r == Polygon::e_Back) {
      removeFace(i);
      reached[i] = reached.back();
      reached.pop_back();
      checkSizes();
      continue;
    }
    if (r == Polygon::e_Front || r == Polygon::e_Split) {
      m_Polygons[i] = front;
    }
    ++i;
  }

  // The new face: a large square on the plane, clipped by the other faces.
  Polygon poly;
  try {
    poly = Polygon::fromPlane(plane, PlaneExtent);
  } catch (const Cadmo::Errors::Fatal &e) {
    std::cerr << e.message() << std::endl;
    return;
  }
  for (size_t i = 0; i < m_Planes.size(); ++i) {
    const int behind = sidesOf(poly, m_Planes[i], side);
    if (cutLeavesAlone(poly, side, behind)) {
      continue;
    }
    if (!cutFits(poly, side)) {
      m_Overflowed = true;
      return;
    }
    const int r = poly.cut(m_Planes[i], front, back);
    if (r == Polygon::e_Back) {
      return;
    }
    if (r == Polygon::e_Front || r == Polygon::e_Split) {
      poly = front;
    }
  }
  m_Polygons.push_back(poly);
  m_Planes.push_back(plane);
  m_Materials.push_back(material);
  m_UVTrsfms.push_back(uv);
  checkSizes();
}

void Brush::translate(const v3f &delta)
{
  for (Polygon &p : m_Polygons) {
    for (uint32_t i = 0; i < p.size(); ++i) {
      p.m_Pts[i] = p.m_Pts[i] + delta;
    }
  }
}

} // namespace Geometry
} // namespace Cadmo
