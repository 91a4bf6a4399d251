// Cadmo::Geometry::transformBox: the axis-aligned box of a 3D float box mapped
// by the affine part of a matrix (rows 0 to 2, no division by w). A box that
// is empty, a point or flat on some axis gives the empty box.
#pragma once

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"

namespace Cadmo {
namespace Geometry {

inline AAB<3, float> transformBox(const Cadmo::Math::Matrix4x4<float> &m, const AAB<3, float> &b)
{
  return b.transformed(m);
}

} // namespace Geometry
} // namespace Cadmo

using Cadmo::Geometry::transformBox;
