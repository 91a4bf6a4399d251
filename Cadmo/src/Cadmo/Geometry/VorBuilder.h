// VorBuilder: the 3D Voronoi diagram of a set of sites, one convex cell per
// site built by cutting planar polygons with the bisector planes of every pair
// of sites. Cells of sites on the hull of all sites are open: their faces end
// at squares of half-side 'extent' around the origin. Coordinates are the
// sites' own units.
#pragma once

#include "Cadmo/Geometry/Polygon.h"
#include "Cadmo/Math/Tuple.h"

#include <utility>
#include <vector>

namespace Cadmo {
namespace Geometry {

class VorBuilder
{
public:
  // A face of a cell: its polygon, its plane (d, n) with the cell behind it,
  // and the pair of sites (smaller index first) whose bisector it lies in.
  struct Face
  {
    Polygon polygon;
    v4f plane;
    std::pair<int, int> sites;
  };
  using Cell = std::vector<Face>;

  // Builds every cell (timed as "VorBuilder" on the error stream). Throws
  // Fatal "Cadmo::Math::Vector::frame - cannot create frame!" for two sites at
  // the same place, and "[voronoi3d] a cell face needs more than 48 vertices"
  // when a face outgrows the polygon capacity.
  explicit VorBuilder(const std::vector<v3f> &sites);

  const std::vector<Cell> &cellFaces() const { return m_Cells; }
  // The largest side of the box of all sites.
  float extent() const { return m_Extent; }

  // Every edge of every face once, as (end, start) of its first occurrence;
  // edges are told apart by their midpoints rounded to thousandths.
  std::vector<std::pair<v3f, v3f>> edges() const;
  // Every face once (the first of the two cells holding it), cells in order.
  std::vector<Polygon> faces() const;
  // The polygons of each cell, in site order; with 'dropBounded' set, a cell
  // reaching +-extent on any axis is left empty.
  std::vector<std::vector<Polygon>> cells(bool dropBounded) const;

private:
  void cutCell(Cell &cell, const v4f &plane, std::pair<int, int> sites) const;

  std::vector<v3f> m_Sites;
  std::vector<Cell> m_Cells;
  float m_Extent = 0.0f;
};

} // namespace Geometry
} // namespace Cadmo
