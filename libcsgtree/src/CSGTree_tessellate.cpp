// Tessellation of the unit sphere and the unit cone into shared, cached
// unit-frame meshes: the resolution rules, the mesh caches and the grid-mesh
// makers live in tessellation/ and shapes/.
#include "CSGTree_cone.h"
#include "CSGTree_sphere.h"

#include "tessellation/Tessellation.h"

t_MeshPtr CSGTree_sphere::tessellate(const Cadmo::Math::m4x4f &m, std::string &hash) const
{
  return CSGTreeTessellation::tessellateSphere(m, hash);
}

t_MeshPtr CSGTree_cone::tessellate(const Cadmo::Math::m4x4f &m, std::string &hash) const
{
  return CSGTreeTessellation::tessellateCone(m_RTopOverBottomRatio, m, hash);
}
