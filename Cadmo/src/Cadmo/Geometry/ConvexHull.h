// Convex hulls of 2D and 3D point sets (reentrant qhull), as indexed geometry
// with a fixed orientation: in 2D a closed loop of edges running
// counter-clockwise, in 3D a closed triangle mesh with outward normals by the
// right-hand rule. Coordinates are the caller's units.
#pragma once

#include "Cadmo/Math/Tuple.h"

#include <vector>

namespace Cadmo {
namespace Geometry {

// A hull of dimension D (2 or 3): its vertices, its elements (edges in 2D,
// triangles in 3D) as vertex numbers, and for each vertex the index of the
// input point it came from.
template <int D>
struct HullGeometry
{
  std::vector<Cadmo::Math::Tuple<double, D>> m_Vertices;
  std::vector<Cadmo::Math::Tuple<int, D>> m_Elements;
  std::vector<int> m_InputIndices;
};

using Hull2D = HullGeometry<2>;
using Hull3D = HullGeometry<3>;

namespace ConvexHull {

// Fills 'hull'. When qhull fails (too few points, all points on one line in
// 2D or one plane in 3D) or a coordinate is not a finite number, a diagnostic
// goes to stderr, Fatal "Qhull error: ..." is thrown and 'hull' keeps what it
// held. Runs are serialised
// by a process-wide lock.
void compute2D(Hull2D &hull, const std::vector<v2d> &points);
void compute3D(Hull3D &hull, const std::vector<v3d> &points);

} // namespace ConvexHull
} // namespace Geometry
} // namespace Cadmo
