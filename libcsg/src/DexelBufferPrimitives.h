// The primitives a DexelBuffer draws into its fragment lists, one object per
// CSG leaf (Holder in, millimetres of the leaf's own frame): the drawing
// contract RasterizablePrimitivesT<B> and the triangle-mesh kind
// CSGScenePrimitive<B> (mesh leaves, tessellated spheres and cones), drawn
// through the insertion program of the open pass. The factories register
// them by the node's exact class.
#pragma once

#include "PrimitiveFactoryTable.h"
#include "RasterizablePrimitives.h"

#include "CSGTree.h"
#include "SceneMesh.h"

#include "Cadmo/GPUMesh/MeshRenderer.h"
#include "Cadmo/Memory/Pointer.h"

class DexelBuffer;

// A primitive drawable into the lists of an engine B.
template <class B>
class RasterizablePrimitivesT : public RasterizablePrimitives
{
public:
  // Draws the primitive inside the open insertion pass of 'buffer', whose
  // program already holds the primitive's model matrix, clip planes, facing
  // and identifier. drawId: the record's place in the context's list (from
  // 1); progressive: the caller draws progressive primitives again later.
  virtual void render(B &buffer, unsigned drawId, CSGTree::Holder node, bool progressive) = 0;
};

// A triangle mesh drawn as indexed triangles with the program in use.
template <class B>
class CSGScenePrimitive : public RasterizablePrimitivesT<B>
{
public:
  typedef Cadmo::Mesh::MeshRenderer<Cadmo::GPUMesh::MVF_pos3> t_Renderer;

  ~CSGScenePrimitive() override
  {
    m_Renderer = Cadmo::Memory::Pointer::AutoPtr<t_Renderer>();
    m_Mesh = t_MeshPtr();
  }

  // Takes the leaf's mesh (a sphere or cone is tessellated first when it has
  // none or the tessellation factor changed) and puts it on the GPU. A mesh
  // whose vertex record is not one position leaves with the renderer's Fatal.
  void load(CSGTree::Holder node) override;

  // The box of the vertices the triangles use (made when the mesh is loaded).
  Cadmo::Geometry::AAB<3, float> &box() override
  {
    if (m_Mesh.isNull()) {
      m_Box = Cadmo::Geometry::AAB<3, float>();
    }
    return m_Box;
  }

  void render(B &, unsigned, CSGTree::Holder node, bool) override
  {
    node.release();
    if (!m_Renderer.isNull()) {
      m_Renderer->render();
    }
  }

  const t_MeshPtr &mesh() const { return m_Mesh; }
  // A mesh leaf that is closed and faces in (SceneMeshSolid::facesIn): drawn
  // turned round where no other mesh holds it, as the slicer prints it.
  bool facesIn() const { return m_FacesIn; }

private:
  Cadmo::Memory::Pointer::AutoPtr<t_Renderer> m_Renderer;
  t_MeshPtr m_Mesh;
  Cadmo::Geometry::AAB<3, float> m_Box;
  bool m_FacesIn = false;
};

// Registers the mesh kind for CSGTree_mesh, CSGTree_tessellated, CSGTree_cone
// and CSGTree_sphere, the sphere-traced kind for CSGTree_implicit and the
// ray-marched kind for CSGTree_implicit_solid and CSGTree_volume.
void registerDexelPrimitiveFactories(PrimitiveFactoryTable &table);

// The mesh of a mesh leaf or of a tessellated leaf; null for other nodes.
t_MeshPtr dexelLeafMesh(const CSGTree::Holder &node);
// Whether the mesh leaf 'node' (not a tessellated one) is closed and faces in.
bool dexelLeafFacesIn(const CSGTree::Holder &node);

template <class B>
void CSGScenePrimitive<B>::load(CSGTree::Holder node)
{
  t_MeshPtr mesh = dexelLeafMesh(node);
  if (mesh.isNull()) {
    node.release();
    throw Cadmo::Errors::Fatal("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, __LINE__);
  }
  const bool facesIn = dexelLeafFacesIn(node);
  node.release();
  Cadmo::Memory::Pointer::AutoPtr<t_Renderer> renderer(new t_Renderer(*mesh));
  m_Mesh = mesh;
  m_Renderer = renderer;
  m_Box = usedCornersBox(*mesh);
  m_FacesIn = facesIn;
}
