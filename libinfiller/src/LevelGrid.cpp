#include "LevelGrid.h"

#include <cmath>

#include "Cadmo/Geometry/Plane.h"

using Cadmo::Math::v3f;

void LevelGrid::init(float cellSize, float a)
{
  m = cellSize;
  const v3f o(0, 0, 0);
  planes[0] = Cadmo::Geometry::planeThroughPoints(o, v3f(0, 1, 0), v3f(-a, 0, 1));
  planes[1] = Cadmo::Geometry::planeThroughPoints(o, v3f(1, 1, 0), v3f(a, 0, 1));
  planes[2] = Cadmo::Geometry::planeThroughPoints(o, v3f(-1, 1, 0), v3f(a, 0, 1));
}

Cadmo::Math::v3i LevelGrid::cellOf(const v3f &p) const
{
  // The factor of the two slanted families is 1.41 (not the square root of
  // 2): line spacings and cell densities all use the same factor.
  return Cadmo::Math::v3i(int(std::floor(planeCoordinate(0, p) / (planes[0][0] * m))),
                          int(std::floor(planeCoordinate(1, p) / (1.41f * m * planes[1][0]))),
                          int(std::floor(planeCoordinate(2, p) / (1.41f * m * planes[2][0]))));
}
