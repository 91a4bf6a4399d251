// Cadmo::Mesh::MeshRenderer<VF>: a triangle mesh put on the GPU as an indexed
// GPU mesh of its positions (VF: positions of three floats, 12 bytes a vertex).
// Immutable after construction: a changed mesh needs a new renderer.
#pragma once

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GPUMesh/GPUMesh.h"
#include "Cadmo/Memory/Pointer.h"
#include "Cadmo/Mesh/TriangleMesh.h"

namespace Cadmo {
namespace Mesh {

template <class VF = GPUMesh::MVF_pos3>
class MeshRenderer
{
public:
  typedef GPUMesh::GPUMesh<VF, true> t_GPUMesh;
  static_assert(VF::numAttributes == 1 && VF::components[0] == 3, "a mesh renderer draws positions of three floats");

  // Uploads the mesh's positions and triangles. The mesh's vertex record must
  // have the format's size (Fatal otherwise).
  explicit MeshRenderer(const TriangleMesh &mesh)
  {
    if (mesh.sizeOfVertexData() != int(VF::size)) {
      throw Cadmo::Errors::Fatal(
        "[MeshRenderer::MeshRenderer] - vertex format non compatible with vertex data! (sizeof(vf)=%d sizeof(vd)=%d)",
        int(VF::size), mesh.sizeOfVertexData());
    }
    m_Mesh = Memory::Pointer::AutoPtr<t_GPUMesh>(new t_GPUMesh());
    m_Mesh->begin(0x0004 /*GL_TRIANGLES*/);
    for (uint v = 0; v < mesh.numVertices(); ++v) {
      const float *p = mesh.posAt(v);
      m_Mesh->vertex(Math::v3f(p[0], p[1], p[2]));
    }
    for (uint t = 0; t < mesh.numTriangles(); ++t) {
      const uint *tri = mesh.triangleAt(t);
      m_Mesh->triangle(tri[0], tri[1], tri[2]);
    }
    m_Mesh->end();
  }

  // Draws the triangles with the program in use (positions at location 0).
  void render() const { m_Mesh->render(); }

  const Memory::Pointer::AutoPtr<t_GPUMesh> &gpuMesh() const { return m_Mesh; }

private:
  Memory::Pointer::AutoPtr<t_GPUMesh> m_Mesh;
};

} // namespace Mesh
} // namespace Cadmo
