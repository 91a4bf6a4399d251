// alignVectorMatrix: the rotation that turns the z axis onto a direction
// (unitless; the matrix has no translation).
#pragma once

#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"

// The rotation taking (0, 0, 1) to the direction of v; the identity when the x
// and y components of v are both below 1e-5 in size (v along the z axis, or
// null).
Cadmo::Math::Matrix4x4<float> alignVectorMatrix(const Cadmo::Math::Tuple<float, 3> &v);
