/*
 * Finds the mesh behind a CSG leaf and fills the factory table with functions that turn a leaf
 * into a drawable primitive. A factory builds an empty primitive, loads it from the node and hands
 * it over as a raw pointer that the caller then owns. Loading a mesh primitive comes back here
 * through dexelLeafMesh and dexelLeafFacesIn.
 */
#include "DexelBufferPrimitives.h"
#include "CSGSceneRayMarchedPrimitive.h"
#include "CSGSceneSphereTracedPrimitive.h"

#include "CSGTree_cone.h"
#include "CSGTree_mesh.h"
#include "CSGTree_sphere.h"
#include "CSGTree_tessellated.h"
#include "CSGTree_volume.h"
#include "SceneMeshSolid.h"

t_MeshPtr dexelLeafMesh(const CSGTree::Holder &node)
{
  if (node.isNull()) {
    return t_MeshPtr();
  }
  const CSGTree *n = node.raw();
  if (const CSGTree_mesh *m = dynamic_cast<const CSGTree_mesh *>(n)) {
    return m->mesh();
  }
  if (const CSGTree_tessellated *t = dynamic_cast<const CSGTree_tessellated *>(n)) {
    return t->getMesh();
  }
  return t_MeshPtr();
}

// The second cast needs the mesh to be a t_SceneMesh; another kind of mesh, like a null node,
// gives false.
bool dexelLeafFacesIn(const CSGTree::Holder &node)
{
  const auto *leaf = node.isNull() ? nullptr : dynamic_cast<const CSGTree_mesh *>(node.raw());
  const auto *mesh = leaf == nullptr ? nullptr : dynamic_cast<const t_SceneMesh *>(leaf->mesh().raw());
  return mesh != nullptr && SceneMeshSolid::facesIn(*mesh);
}

namespace {

RasterizablePrimitives *createScenePrimitive(CSGTree::Holder node)
{
  if (node.isNull()) {
    return nullptr;
  }
  // Held by a unique_ptr so that a load that throws, as it does for a leaf without a mesh, still
  // frees the primitive.
  std::unique_ptr<CSGScenePrimitive<DexelBuffer>> primitive(new CSGScenePrimitive<DexelBuffer>());
  primitive->load(node);
  node.release();
  return primitive.release();
}

template <class P>
RasterizablePrimitives *createLoaded(CSGTree::Holder node)
{
  if (node.isNull()) {
    return nullptr;
  }
  std::unique_ptr<P> primitive(new P());
  primitive->load(node);
  node.release();
  return primitive.release();
}

} // namespace

void registerDexelPrimitiveFactories(PrimitiveFactoryTable &table)
{
  table.registerFactory<CSGTree_mesh>(createScenePrimitive);
  table.registerFactory<CSGTree_tessellated>(createScenePrimitive);
  table.registerFactory<CSGTree_cone>(createScenePrimitive);
  table.registerFactory<CSGTree_sphere>(createScenePrimitive);
  table.registerFactory<CSGTree_implicit>(createLoaded<DexelSphereTracedPrimitive>);
  table.registerFactory<CSGTree_implicit_solid>(createLoaded<DexelRayMarchedPrimitive>);
  table.registerFactory<CSGTree_volume>(createLoaded<DexelRayMarchedPrimitive>);
}
