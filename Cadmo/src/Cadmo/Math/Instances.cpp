// The instances exported by the Python modules are compiled here once, so every
// member exists out of line.
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"

namespace Cadmo {
namespace Math {

template class Tuple<float, 16>;
template class Tuple<double, 16>;
template class Matrix4x4<float>;
template class Matrix4x4<double>;

} // namespace Math
} // namespace Cadmo
