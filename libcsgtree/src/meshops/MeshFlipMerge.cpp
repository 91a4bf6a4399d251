/*
 * Both operations follow one path: check that the node is a mesh, clone its mesh, edit the clone,
 * and wrap it in a new node. Since only the clone is edited, other holders of the source mesh see
 * no change.
 */
#include "meshops/CSGTreeMeshOps.h"

#include "CSGTree_mesh.h"

#include "Cadmo/Errors/Fatal.h"

#include <utility>

namespace {

const CSGTree_mesh *asMesh(const CSGTree::Holder &node, const char *message)
{
  const CSGTree_mesh *mesh = dynamic_cast<const CSGTree_mesh *>(node.operator->());
  if (mesh == nullptr) {
    throw Cadmo::Errors::Fatal("%s", message);
  }
  return mesh;
}

// A copy of the node's mesh with the same vertex format.
t_MeshPtr cloneMesh(const CSGTree_mesh &node)
{
  const t_MeshPtr &src = node.mesh();
  t_MeshPtr copy(src->clone());
  // The format is handed over only when the source has one, so a null format is never set.
  if (!src->mvf().isNull()) {
    copy->setMvf(src->mvf());
  }
  return copy;
}

} // namespace

CSGTree::Holder flipMesh(const CSGTree::Holder &meshNode)
{
  const CSGTree_mesh *node = asMesh(meshNode, "[flip] applies only to meshes");
  t_MeshPtr mesh = cloneMesh(*node);
  for (unsigned t = 0; t < mesh->numTriangles(); ++t) {
    unsigned *tri = mesh->triangleAt(t);
    // Swapping the outer corners turns (a, b, c) into (c, b, a), which reverses the winding.
    // Vertex data is left as it is.
    std::swap(tri[0], tri[2]);
  }
  return CSGTree::Holder(new CSGTree_mesh(mesh, "polyhedron", false, ""));
}

CSGTree::Holder mergeVertices(const CSGTree::Holder &meshNode)
{
  const CSGTree_mesh *node = asMesh(meshNode, "merge_vertices only applies to meshes");
  t_MeshPtr mesh = cloneMesh(*node);
  mesh->mergeVertices();
  CSGTree *result = new CSGTree_mesh(mesh, "polyhedron", false, "");
  // Unlike the flip, welding carries the node's placement over to the result.
  result->setTransform(node->transform());
  return CSGTree::Holder(result);
}
