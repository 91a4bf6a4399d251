/*
 * Implements the leaf for a sphere of radius 0.5 that takes its size and place from the transform.
 * It also decides whether two transforms show the same sphere, using the TransformCompare helpers.
 */
#include "CSGTree_sphere.h"

#include "TransformCompare.h"

#include "Cadmo/Geometry/TransformBox.h"

#include <sstream>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using namespace TransformCompare;

CSGTree_sphere::CSGTree_sphere() = default;

CSGTree_sphere::~CSGTree_sphere() = default;

CSGTree *CSGTree_sphere::clone() const
{
  CSGTree_sphere *copy = new CSGTree_sphere();
  copy->setTransform(m_Transform);
  return copy;
}

std::string CSGTree_sphere::typeTag() const
{
  return "<sphere>";
}

std::string CSGTree_sphere::toString() const
{
  // The same text for every sphere: made once.
  static const std::string s_Text = [] {
    std::ostringstream s;
    // Default stream formatting prints 0.5, where std::to_string would give 0.500000.
    s << "sphere," << 0.5f;
    return s.str();
  }();
  return s_Text;
}

CSGTree::Box CSGTree_sphere::bbox() const
{
  return transformBox(m_Transform, Box(v3f(-0.5f, -0.5f, -0.5f), v3f(0.5f, 0.5f, 0.5f)));
}

bool CSGTree_sphere::equivalentTransforms(const m4x4f &a, const m4x4f &b) const
{
  // Axes of unequal lengths must keep their directions; equal ones may turn.
  if (!equalLengths(a, b, 0, 1) && !(aligned(axis(a, 0), axis(b, 0)) && aligned(axis(a, 1), axis(b, 1)))) {
    // One unequal pair is enough to demand that both its axes be aligned. Directions go unchecked
    // only when equalLengths accepts all three pairs.
    return false;
  }
  if (!equalLengths(a, b, 0, 2) && !(aligned(axis(a, 0), axis(b, 0)) && aligned(axis(a, 2), axis(b, 2)))) {
    return false;
  }
  if (!equalLengths(a, b, 1, 2) && !(aligned(axis(a, 1), axis(b, 1)) && aligned(axis(a, 2), axis(b, 2)))) {
    return false;
  }
  // Scale and place must agree even when the axes may turn.
  return sameScaleAndPlace(a, b);
}
