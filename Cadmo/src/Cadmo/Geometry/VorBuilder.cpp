/*
 * Builds a Voronoi cell for each site by cutting it with the bisector planes towards all other
 * sites. The constructor does all the work: it measures the extent, which must be known before any
 * cut because it sizes the starting squares, then calls cutCell for every ordered pair of sites.
 * Each cut trims the faces already there and adds one on the new plane if anything of it remains.
 * The query methods only read the finished cells and filter out duplicates or open cells.
 */
#include "Cadmo/Geometry/VorBuilder.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Time.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace Cadmo {
namespace Geometry {

namespace {

// Polygon::cut, after making sure that neither part can outgrow a polygon:
// each part gets the vertices on its side and on the plane, plus one point per
// edge that crosses the plane. Vertices are classified as the cut does.
int cutWithinCapacity(const Polygon &polygon, const v4f &plane, Polygon &front, Polygon &back)
{
  const uint32_t n = polygon.size();
  // A part gets at most n vertices plus n crossing points, so up to 24 vertices cannot exceed 48
  // and need no count.
  if (2 * n > CADMO_POLYGON_MAX_VERTICES) {
    const float d = plane[0];
    const float nx = plane[1], ny = plane[2], nz = plane[3];
    auto side = [&](uint32_t i) {
      const v3f &p = polygon.m_Pts[i];
      const float h = nx * p[0] + ny * p[1] + nz * p[2] - d;
      return h > 1e-9f ? 1 : (h < -1e-9f ? -1 : 0);
    };
    int sides[CADMO_POLYGON_MAX_VERTICES];
    uint32_t numFront = 0, numBack = 0, numOn = 0;
    for (uint32_t i = 0; i < n; ++i) {
      sides[i] = side(i);
      numFront += sides[i] > 0 ? 1 : 0;
      numBack += sides[i] < 0 ? 1 : 0;
      numOn += sides[i] == 0 ? 1 : 0;
    }
    if (numOn >= 3 || numFront == 0 || numBack == 0) {
      // Copied whole: no part grows.
      return polygon.cut(plane, front, back);
    }
    // Vertices on the plane go to both parts.
    numFront += numOn;
    numBack += numOn;
    for (uint32_t i = 0; i < n; ++i) {
      // Negative only when the ends lie on opposite sides; an end on the plane gives 0 and adds no
      // point. With 47 vertices in front and 1 behind, the front part needs 47 + 2 = 49 and is
      // refused.
      if (sides[i] * sides[i + 1 == n ? 0 : i + 1] < 0) {
        ++numFront;
        ++numBack;
      }
    }
    if (numFront > CADMO_POLYGON_MAX_VERTICES || numBack > CADMO_POLYGON_MAX_VERTICES) {
      throw Cadmo::Errors::Fatal("[voronoi3d] a cell face needs more than %d vertices", CADMO_POLYGON_MAX_VERTICES);
    }
  }
  return polygon.cut(plane, front, back);
}

} // namespace

VorBuilder::VorBuilder(const std::vector<v3f> &sites) : m_Sites(sites)
{
  Cadmo::System::Timer timer("VorBuilder");
  m_Cells.resize(m_Sites.size());
  if (!m_Sites.empty()) {
    v3f lo = m_Sites[0];
    v3f hi = m_Sites[0];
    for (const v3f &p : m_Sites) {
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
    }
    m_Extent = std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
  }
  const int count = int(m_Sites.size());
  for (int k = 0; k < count; ++k) {
    const v3f &pk = m_Sites[size_t(k)];
    for (int l = 0; l < count; ++l) {
      if (l == k) {
        continue;
      }
      const v3f &pl = m_Sites[size_t(l)];
      const v3f delta = pl - pk;
      // Twice: the first division leaves NaNs for two sites at one place,
      // which the second turns into the zero normal.
      const v3f n = normalize(delta / length(delta));
      // The plane passes through the midpoint, its normal pointing from pk to pl. For sites at x =
      // 0 and x = 2, n = (1, 0, 0) and d = 1, so site k has height -1: its cell is the back side.
      const float d = dot(n, (pk + pl) * 0.5f);
      // The ordered pair is the same from both cells, which lets faces() recognise a shared face.
      cutCell(m_Cells[size_t(k)], v4f(d, n[0], n[1], n[2]), std::make_pair(std::min(k, l), std::max(k, l)));
    }
  }
}

void VorBuilder::cutCell(Cell &cell, const v4f &plane, std::pair<int, int> sites) const
{
  Polygon front;
  Polygon back;
  for (size_t i = 0; i < cell.size();) {
    const int result = cutWithinCapacity(cell[i].polygon, plane, front, back);
    if (result == Polygon::e_Front) {
      // Wholly beyond the bisector: the last face takes its place.
      if (i + 1 != cell.size()) {
        // The face moved here has not been cut yet, so i must not advance.
        cell[i] = cell.back();
      }
      cell.pop_back();
      continue;
    }
    // Faces behind the plane or lying in it stay as they are.
    if (result == Polygon::e_Split) {
      cell[i].polygon = back;
    }
    ++i;
  }

  // The new face starts as a square on the bisector and is clipped by the planes of the faces that
  // survived the loop above.
  Polygon square = Polygon::fromPlane(plane, m_Extent);
  for (const Face &face : cell) {
    const int result = cutWithinCapacity(square, face.plane, front, back);
    if (result == Polygon::e_Front) {
      // The bisector lies outside the cell here, so it contributes no face.
      return;
    }
    if (result == Polygon::e_Split) {
      square = back;
    }
  }
  if (square.size() < 3) {
    return;
  }
  cell.push_back(Face{square, plane, sites});
}

std::vector<std::pair<v3f, v3f>> VorBuilder::edges() const
{
  std::set<std::array<long long, 3>> seen;
  std::vector<std::pair<v3f, v3f>> result;
  for (const Cell &cell : m_Cells) {
    for (const Face &face : cell) {
      const Polygon &p = face.polygon;
      for (uint32_t i = 0; i < p.size(); ++i) {
        const v3f &a = p.m_Pts[i];
        const v3f &b = p.m_Pts[i + 1 == p.size() ? 0 : i + 1];
        std::array<long long, 3> key;
        for (int axis = 0; axis < 3; ++axis) {
          // The sum is the same in both directions, so an edge listed in reverse by a neighbouring
          // face gets the same key: ends at x = 0 and x = 1 give 500 either way.
          key[size_t(axis)] = std::llround((a[axis] + b[axis]) * 1000.0f * 0.5f);
        }
        if (seen.insert(key).second) {
          result.emplace_back(b, a);
        }
      }
    }
  }
  return result;
}

std::vector<Polygon> VorBuilder::faces() const
{
  std::set<std::pair<int, int>> seen;
  std::vector<Polygon> result;
  for (const Cell &cell : m_Cells) {
    for (const Face &face : cell) {
      if (seen.insert(face.sites).second) {
        result.push_back(face.polygon);
      }
    }
  }
  return result;
}

std::vector<std::vector<Polygon>> VorBuilder::cells(bool dropBounded) const
{
  // Sized for all cells up front, so a dropped cell leaves an empty list and the index remains the
  // site number.
  std::vector<std::vector<Polygon>> result(m_Cells.size());
  for (size_t c = 0; c < m_Cells.size(); ++c) {
    bool reachesBounds = false;
    if (dropBounded) {
      for (const Face &face : m_Cells[c]) {
        for (uint32_t i = 0; i < face.polygon.size(); ++i) {
          for (int axis = 0; axis < 3; ++axis) {
            const float x = face.polygon.m_Pts[i][axis];
            // Compares coordinates around the origin, not relative to the site or the box of all
            // sites.
            reachesBounds = reachesBounds || x >= m_Extent || x <= -m_Extent;
          }
        }
      }
    }
    if (reachesBounds) {
      continue;
    }
    for (const Face &face : m_Cells[c]) {
      result[c].push_back(face.polygon);
    }
  }
  return result;
}

} // namespace Geometry
} // namespace Cadmo
