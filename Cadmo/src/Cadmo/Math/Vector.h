// Operations on 3D direction vectors (v3f, unitless directions).
#pragma once

#include "Cadmo/Math/Tuple.h"

#include <utility>

namespace Cadmo {
namespace Math {
namespace Vector {

// Two unit vectors (u, v) orthogonal to n (n need not be unit length), with
// v = normalize(n x u). Throws Fatal when n is too close to zero.
std::pair<v3f, v3f> frame(const v3f &n);

} // namespace Vector
} // namespace Math
} // namespace Cadmo
