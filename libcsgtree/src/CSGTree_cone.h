// CSGTree_cone: the unit truncated cone around the z axis, radius 0.5 at z = 0
// and ratio * 0.5 at z = 1 (ratio in [0, 1]), placed by the node's transform.
#pragma once

#include "CSGTree_tessellated.h"

class CSGTree_cone : public CSGTree_tessellated
{
public:
  // Top radius over bottom radius, in [0, 1] (asserted).
  explicit CSGTree_cone(float ratio);
  ~CSGTree_cone() override;

  // A new cone with the same ratio and the node's transform; no mesh.
  CSGTree *clone() const override;
  std::string typeTag() const override;
  // "cone,0.5,<ratio * 0.5>,1"
  std::string toString() const override;
  Box bbox() const override;
  // True when both matrices place the same cone (turned about its own axis
  // only, never upside down).
  bool equivalentTransforms(const Cadmo::Math::m4x4f &a, const Cadmo::Math::m4x4f &b) const override;
  t_MeshPtr tessellate(const Cadmo::Math::m4x4f &m, std::string &hash) const override;

  float ratio() const { return m_RTopOverBottomRatio; }

private:
  float m_RTopOverBottomRatio;
};
