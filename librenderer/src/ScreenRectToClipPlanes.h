// screenRectToClipPlanes: the four side planes of the frustum that a screen
// rectangle cuts out of a view, in the coordinates before the view-projection.
#pragma once

#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"

// rect is (x0, y0, x1, y1) in normalised device coordinates; zNear and zFar
// are the near and far distances of a perspective projection (1 and 1 for an
// orthographic one). Each plane (a, b, c, d) passes through three corner
// points of the rectangle unprojected at the near and far depths (inverse of
// viewProj, no division by w); a point inside the rectangle's frustum of a
// GL-style projection gives a x + b y + c z + d >= 0, the value the vertex
// programs write as clip distance. Planes: 0 left, 1 right, 2 top, 3 bottom.
// A viewProj without inverse throws Cadmo::Errors::Fatal.
void screenRectToClipPlanes(float zNear, float zFar, const Cadmo::Math::Matrix4x4<float> &viewProj,
                            const Cadmo::Math::Tuple<float, 4> &rect, Cadmo::Math::Tuple<float, 4> planes[4]);
