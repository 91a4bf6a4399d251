// DexelRessources::PrimitiveMesh: the dexel-list primitive of a triangle-mesh
// leaf (a mesh node, or a sphere or cone tessellated at the process-wide
// factor). It shares the leaf's mesh, keeps one GPU copy of its positions and
// triangles, and draws it with the insertion program in every pass. Box in the
// leaf's own coordinates (millimetres).
#pragma once

#include "DexelCSGProcessor.h"

#include "CSGTree.h"
#include "SceneMesh.h"

#include "Cadmo/GPUMesh/MeshRenderer.h"
#include "Cadmo/Memory/Pointer.h"

namespace DexelRessources {

class PrimitiveMesh : public PrimitiveBase<DexelCSGProcessor>
{
public:
  PrimitiveMesh() = default;
  ~PrimitiveMesh() override;

  // The factory: a new, loaded primitive (null for a null node); nothing
  // stays behind when loading throws.
  static RasterizablePrimitives *create(CSGTree::Holder node);

  // Takes the leaf's mesh (tessellating a sphere or cone first when its mesh
  // is missing or was made under another factor) and uploads it. A mesh whose
  // vertex records are not 12 bytes throws the MeshRenderer's Fatal.
  void load(CSGTree::Holder node) override;
  Cadmo::Geometry::AAB<3, float> &box() override { return m_Box; }
  // One indexed draw with the current program; nothing for an empty mesh.
  int render(DexelCSGProcessor &processor, PrimitiveRecord &record, bool progressive, float zClipNear,
             float zClipFar) override;

  const t_MeshPtr &mesh() const { return m_Mesh; }

private:
  Cadmo::Memory::Pointer::AutoPtr<Cadmo::Mesh::MeshRenderer<>> m_GPUMesh;
  t_MeshPtr m_Mesh;
  Cadmo::Geometry::AAB<3, float> m_Box;
};

} // namespace DexelRessources
