// Tessellation of the unit sphere and the unit cone into shared, cached
// unit-frame meshes. The resolution rules, the mesh caches and the grid-mesh
// makers belong here; until they are built a request for a mesh is refused
// with a Fatal, and nothing else in the tree depends on it.
#include "CSGTree_cone.h"
#include "CSGTree_sphere.h"

#include "Cadmo/Errors/Fatal.h"

t_MeshPtr CSGTree_sphere::tessellate(const Cadmo::Math::m4x4f &, std::string &) const
{
  throw Cadmo::Errors::Fatal("[CSGTree_sphere] tessellation is not available");
}

t_MeshPtr CSGTree_cone::tessellate(const Cadmo::Math::m4x4f &, std::string &) const
{
  throw Cadmo::Errors::Fatal("[CSGTree_cone] tessellation is not available");
}
