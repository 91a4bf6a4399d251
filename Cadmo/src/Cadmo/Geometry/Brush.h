// Cadmo::Geometry::Brush: a convex region given as the intersection of the
// front sides of planes (d, nx, ny, nz), with one face polygon per plane, the
// face's material name and texture transform. Units are those of the planes.
#pragma once

#include "Cadmo/Geometry/Polygon.h"
#include "Cadmo/Math/Tuple.h"

#include <array>
#include <string>
#include <vector>

namespace Cadmo {
namespace Geometry {

class Brush
{
public:
  // Texture transform: u = s a1 + t b1 + c1, v = s a2 + t b2 + c2, stored as
  // (a1, b1, c1, a2, b2, c2).
  typedef std::array<float, 6> UVTransform;

  // Half-size of the square a new plane starts from.
  static constexpr float PlaneExtent = 1e6f;

  // Cuts the faces by the plane (faces wholly behind it are removed, the last
  // face taking their slot), then adds the plane's own face, clipped by every
  // face plane, unless it lies wholly behind one of them. A plane the brush
  // has already (the same plane facing the same way, however scaled) adds
  // nothing. A plane without a
  // frame (zero normal) is reported on stderr and not added. A cut whose
  // result would exceed a Polygon's capacity marks the brush overflowed and
  // leaves it as it was; later planes are then ignored.
  void addPlane(const v4f &plane, const std::string &material, const UVTransform &uv);

  // Adds 'delta' to every point of every face polygon (planes unchanged).
  void translate(const v3f &delta);

  size_t numFaces() const { return m_Planes.size(); }
  // True when a face would have needed more points than a Polygon holds.
  bool overflowed() const { return m_Overflowed; }

  std::vector<Polygon> m_Polygons;
  std::vector<v4f> m_Planes;
  std::vector<std::string> m_Materials;
  std::vector<UVTransform> m_UVTrsfms;

private:
  void checkSizes() const;
  void removeFace(size_t i);

  bool m_Overflowed = false;
};

} // namespace Geometry
} // namespace Cadmo
