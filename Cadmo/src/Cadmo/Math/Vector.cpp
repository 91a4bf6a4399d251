/*
 * Completes one direction to an orthogonal frame, taking the first axis by swapping two components
 * and the second by a cross product.
 */
#include "Cadmo/Math/Vector.h"

#include "Cadmo/Errors/Fatal.h"

namespace Cadmo {
namespace Math {
namespace Vector {

std::pair<v3f, v3f> frame(const v3f &n)
{
  v3f u;
  if (n.x() * n.x() + n.y() * n.y() >= 1e-5f) {
    u = v3f(-n.y(), n.x(), 0.0f);
  } else if (n.z() * n.z() + n.x() * n.x() >= 1e-5f) {
    // Reached when n is nearly along z: (0,0,1) gives u = (1,0,0) and v = (0,1,0).
    u = v3f(n.z(), 0.0f, -n.x());
  } else {
    throw Cadmo::Errors::Fatal("Cadmo::Math::Vector::frame - cannot create frame!");
  }
  u = normalize(u);
  v3f v = normalize(cross(n, u));
  return std::make_pair(u, v);
}

} // namespace Vector
} // namespace Math
} // namespace Cadmo
