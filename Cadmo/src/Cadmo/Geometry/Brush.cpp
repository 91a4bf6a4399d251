#include "Cadmo/Geometry/Brush.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

#include <iostream>

namespace Cadmo {
namespace Geometry {

namespace {

// Whether cutting 'p' by 'plane' keeps both parts within a Polygon's
// capacity. The classification is the one of Polygon::cut: each part gets the
// points on its side or on the plane, plus one point per edge that crosses.
bool cutFits(const Polygon &p, const v4f &plane)
{
  const float d = plane.data()[0];
  const float nx = plane.data()[1], ny = plane.data()[2], nz = plane.data()[3];
  const uint32_t n = p.size();
  int side[CADMO_POLYGON_MAX_VERTICES];
  for (uint32_t i = 0; i < n; ++i) {
    const v3f &q = p.m_Pts[i];
    const float h = nx * q.data()[0] + ny * q.data()[1] + nz * q.data()[2] - d;
    side[i] = h > 1e-9f ? 1 : (h < -1e-9f ? -1 : 0);
  }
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
  for (size_t i = 0; i < m_Polygons.size(); ++i) {
    if (!cutFits(m_Polygons[i], plane)) {
      m_Overflowed = true;
      return;
    }
  }

  // Cut the existing faces.
  Polygon front, back;
  for (size_t i = 0; i < m_Polygons.size();) {
    const int r = m_Polygons[i].cut(plane, front, back);
    if (r == Polygon::e_Back) {
      removeFace(i);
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
    if (!cutFits(poly, m_Planes[i])) {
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
