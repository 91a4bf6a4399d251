/*
 * Draws from the C library's shared generator, directly or through a table built on the first
 * request.
 */
#include "Cadmo/Math/Random.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace Cadmo {
namespace Math {

float randomUnit() { return float(std::rand() % 32767) / 32766.0f; }

const v3f &randomPointTable(int index)
{
  // Initialised once, even with concurrent first calls; this takes 768 draws from the generator
  // and so shifts later random values.
  static const std::array<v3f, 256> table = [] {
    std::array<v3f, 256> t;
    for (v3f &e : t) {
      float first = randomUnit();
      float second = randomUnit();
      float third = randomUnit();
      float largest = std::max(first, std::max(second, third));
      if (largest <= 0.0f) {
        // Three zero draws: a white entry keeps "one component is 1".
        first = second = third = largest = 1.0f;
      }
      e[0] = third / largest;
      e[1] = second / largest;
      e[2] = first / largest;
    }
    return t;
  }();
  int i = index % 256;
  // The remainder keeps the sign of the index: -1 gives -1 and becomes entry 255.
  if (i < 0) {
    i += 256;
  }
  return table[i];
}

} // namespace Math
} // namespace Cadmo
