// Planes in 3D as (n.x, n.y, n.z, d): the points p with n.p = d, n of unit
// length (or zero when the plane is undefined). Coordinates in any one unit.
#pragma once

#include "Cadmo/Math/Tuple.h"

namespace Cadmo {
namespace Geometry {

// The plane through p0, p1 and p2: n = normalize((p1 - p0) x (p2 - p0)),
// d = n.p0. Collinear points give n = 0 and d = 0.
Cadmo::Math::v4f planeThroughPoints(const Cadmo::Math::v3f &p0, const Cadmo::Math::v3f &p1,
                                    const Cadmo::Math::v3f &p2);

} // namespace Geometry
} // namespace Cadmo
