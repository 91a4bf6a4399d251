// CSGTree_sphere: the unit sphere (radius 0.5, centred at the origin) placed by
// the node's transform; the builder scales it to the requested radius.
#pragma once

#include "CSGTree_tessellated.h"

class CSGTree_sphere : public CSGTree_tessellated
{
public:
  CSGTree_sphere();
  ~CSGTree_sphere() override;

  // A new sphere with the node's transform and no mesh.
  CSGTree *clone() const override;
  std::string typeTag() const override;
  // "sphere,0.5": the unit shape; the transform is not printed.
  std::string toString() const override;
  // [-0.5, 0.5]^3 under the node's transform.
  Box bbox() const override;
  // True when both matrices place the same sphere (rotations it does not show
  // are allowed).
  bool equivalentTransforms(const Cadmo::Math::m4x4f &a, const Cadmo::Math::m4x4f &b) const override;
  t_MeshPtr tessellate(const Cadmo::Math::m4x4f &m, std::string &hash) const override;
};
