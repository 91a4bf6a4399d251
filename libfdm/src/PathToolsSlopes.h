// Region tools, tool-direction slopes for non-planar printing: three angles
// (A, B, C) in radians per vertex (Path's slope arrays). Their direction is
// S Rz(A) Ry(B) Rx(C) (0, 0, 1) with S = diag(-1, -1, 1): the z axis turned
// about x by C, about y by B, about z by A, then x and y negated.
#pragma once

#include "Cadmo/Math/Tuple.h"

#include "Path.h"

namespace PathTools {

// The unit direction of slopes (A, B, C); (0, 0, 0) gives (0, 0, 1).
v3d slopesToDirection(double a, double b, double c);
// Slopes whose direction is v; the round trip gives v back for unit
// directions with |x| below 1/sqrt(2). (0, 0, 1) gives (pi, 0, 0).
v3d directionToSlopes(const v3d &v);

// Replaces every vertex's slopes by those of the normalised sum of the
// directions within halfWidth vertices of it ((0, 0, 0) when the sum cancels).
// Works in place: a window already sees the smoothed vertices before it. The
// path must carry the three slope arrays; an empty pointer throws.
void smoothSlopes(const ::Path::Ptr &p, int halfWidth);

} // namespace PathTools
