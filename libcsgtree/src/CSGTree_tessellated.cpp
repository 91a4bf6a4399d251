/*
 * Decides when a unit shape needs a new mesh and keeps the latest one with the matrix, factor and
 * hash it was made from.
 */
#include "CSGTree_tessellated.h"

#include <algorithm>
#include <cmath>

using Cadmo::Math::m4x4f;

CSGTree_tessellated::CSGTree_tessellated() : m_TessellationMatrix(m4x4f::identity()) {}

CSGTree_tessellated::~CSGTree_tessellated() = default;

std::string CSGTree_tessellated::hash() const
{
  return m_Hash;
}

void CSGTree_tessellated::updateTessellation(const m4x4f &m) const
{
  if (!m_Mesh.isNull() && m_TessellationFactorUsed == s_TessellationFactor) {
    const float d = powf(fabsf(m_TessellationMatrix.det()), 0.33333334f);
    const float f = powf(fabsf(m.det()), 0.33333334f);
    // Taking the larger ratio treats growing and shrinking alike: determinants 8 and 27 give
    // scales 2 and 3, ratio 1.5, so a new mesh. A zero determinant gives infinity or NaN, which
    // also fails the test.
    if (std::max(f / d, d / f) <= 1.1f) {
      return;
    }
  }
  m_TessellationFactorUsed = s_TessellationFactor;
  std::string text;
  t_MeshPtr mesh = tessellate(m, text);
  m_Mesh = mesh;
  m_TessellationMatrix = m;
  m_Hash = text;
}

t_MeshPtr CSGTree_tessellated::getMesh() const
{
  // A changed transform alone does not refresh the mesh here; that takes a call to
  // updateTessellation.
  if (m_Mesh.isNull() || m_TessellationFactorUsed != s_TessellationFactor) {
    updateTessellation(m_Transform);
  }
  return m_Mesh;
}

void CSGTree_tessellated::setTessellationFactor(float f)
{
  s_TessellationFactor = f;
}

float CSGTree_tessellated::tessellationFactor()
{
  return s_TessellationFactor;
}
