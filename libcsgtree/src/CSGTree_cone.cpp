#include "CSGTree_cone.h"

#include "TransformCompare.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Geometry/TransformBox.h"

#include <sstream>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using namespace TransformCompare;

CSGTree_cone::CSGTree_cone(float ratio) : m_RTopOverBottomRatio(ratio)
{
  CADMO_ASSERT(m_RTopOverBottomRatio >= 0.0f);
  CADMO_ASSERT(m_RTopOverBottomRatio <= 1.0f);
}

CSGTree_cone::~CSGTree_cone() = default;

CSGTree *CSGTree_cone::clone() const
{
  CSGTree_cone *copy = new CSGTree_cone(m_RTopOverBottomRatio);
  copy->setTransform(m_Transform);
  return copy;
}

std::string CSGTree_cone::typeTag() const
{
  return "<cone>";
}

std::string CSGTree_cone::toString() const
{
  std::ostringstream s;
  s << "cone," << 0.5f << "," << m_RTopOverBottomRatio * 0.5f << "," << 1.0f;
  return s.str();
}

CSGTree::Box CSGTree_cone::bbox() const
{
  // The box of the mesh actually used (tessellated first when needed), so the
  // box and the hash describe the same tessellation.
  const t_MeshPtr mesh = getMesh();
  return transformBox(m_Transform, mesh->bbox());
}

bool CSGTree_cone::equivalentTransforms(const m4x4f &a, const m4x4f &b) const
{
  // The cone may turn about its own axis, never upside down.
  if (!(unitDot(axis(a, 2), axis(b, 2)) >= 0.999999f)) {
    return false;
  }
  if (!equalLengths(a, b, 0, 1) && !aligned(axis(a, 0), axis(b, 0))) {
    return false;
  }
  return sameScaleAndPlace(a, b);
}
