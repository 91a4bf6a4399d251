/*
 * Compares two placement matrices by the lengths and directions of their columns and by their
 * translations, within fixed tolerances.
 */
#include "TransformCompare.h"

#include <cmath>

using Cadmo::Math::dot;
using Cadmo::Math::length;
using Cadmo::Math::m4x4f;
using Cadmo::Math::sqLength;
using Cadmo::Math::v3f;

namespace TransformCompare {

v3f axis(const m4x4f &m, int i)
{
  // Elements are stored row by row, so a column steps by four.
  return v3f(m[i], m[4 + i], m[8 + i]);
}

v3f translation(const m4x4f &m)
{
  return v3f(m[3], m[7], m[11]);
}

float unitDot(const v3f &u, const v3f &v)
{
  return dot(u, v) / (length(u) * length(v));
}

bool aligned(const v3f &u, const v3f &v)
{
  // A zero axis makes the quotient 0 / 0, a NaN, and the comparison false.
  return std::fabs(unitDot(u, v)) >= 0.999999f;
}

bool equalLengths(const m4x4f &a, const m4x4f &b, int i, int j)
{
  const bool inA = std::fabs(sqLength(axis(a, i)) - sqLength(axis(a, j))) < 0.01f;
  const bool inB = std::fabs(sqLength(axis(b, i)) - sqLength(axis(b, j))) < 0.01f;
  return inA || inB;
}

bool sameScaleAndPlace(const m4x4f &a, const m4x4f &b)
{
  for (int i = 0; i < 3; ++i) {
    // Negated so that a NaN length counts as a difference.
    if (!(std::fabs(sqLength(axis(a, i)) - sqLength(axis(b, i))) < 0.01f)) {
      return false;
    }
  }
  const v3f d = translation(a) - translation(b);
  return sqLength(d) < 0.001f;
}

} // namespace TransformCompare
