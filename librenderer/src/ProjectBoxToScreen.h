// projectBoxToScreen: the screen rectangle, in normalised device coordinates,
// that a 3D box covers under a projection (typically projection x view).
#pragma once

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"

// (xmin, ymin, xmax, ymax) enclosing the box's eight corners multiplied by m
// and divided by their w. When a corner has w <= 1e-6 (on or behind the eye
// plane) the whole screen (-1, -1, 1, 1) is returned. A box that is empty or
// flat on some axis (min >= max) gives the empty rectangle (FLT_MAX, FLT_MAX,
// -FLT_MAX, -FLT_MAX).
Cadmo::Math::Tuple<float, 4> projectBoxToScreen(const Cadmo::Math::Matrix4x4<float> &m,
                                                const Cadmo::Geometry::AAB<3, float> &box);
