// Cadmo::Mesh::MeshRenderer<VF>: a triangle mesh put on the GPU as an indexed
// GPU mesh. VF is the layout of the mesh's vertex record: positions of three
// floats (MVF_pos3, 12 bytes a vertex) or positions then normals (MVF_pos3_nrm3,
// 24 bytes, normals drawn at location 2). Immutable after construction: a
// changed mesh needs a new renderer.
#pragma once

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GPUMesh/GPUMesh.h"
#include "Cadmo/Memory/Pointer.h"
#include "Cadmo/Mesh/TriangleMesh.h"

#include <cstring>
#include <utility>

namespace Cadmo {
namespace Mesh {

template <class VF = GPUMesh::MVF_pos3>
class MeshRenderer
{
public:
  typedef GPUMesh::GPUMesh<VF, true> t_GPUMesh;
  static_assert(VF::components[0] == 3, "a mesh renderer draws positions of three floats");

  // Uploads the mesh's vertices and triangles; every attribute of VF is read
  // at its offset in the vertex record, which must have the format's size
  // (Fatal otherwise).
  explicit MeshRenderer(const TriangleMesh &mesh)
  {
    if (mesh.sizeOfVertexData() != int(VF::size)) {
      throw Cadmo::Errors::Fatal(
        "[MeshRenderer::MeshRenderer] - vertex format non compatible with vertex data! (sizeof(vf)=%d sizeof(vd)=%d)",
        int(VF::size), mesh.sizeOfVertexData());
    }
    m_Mesh = Memory::Pointer::AutoPtr<t_GPUMesh>(new t_GPUMesh());
    m_Mesh->begin(0x0004 /*GL_TRIANGLES*/);
    m_Mesh->reserve(mesh.numVertices(), 3 * size_t(mesh.numTriangles()));
    for (uint v = 0; v < mesh.numVertices(); ++v) {
      const auto *record = static_cast<const unsigned char *>(mesh.vertexAt(v));
      copyAttributes(record, std::make_index_sequence<size_t(VF::numAttributes)>());
      const float *p = mesh.posAt(v);
      m_Mesh->vertex(Math::v3f(p[0], p[1], p[2]));
    }
    for (uint t = 0; t < mesh.numTriangles(); ++t) {
      const uint *tri = mesh.triangleAt(t);
      m_Mesh->triangle(tri[0], tri[1], tri[2]);
    }
    m_Mesh->end();
  }

  // Draws the triangles with the program in use (positions at location 0,
  // normals at location 2).
  void render() const { m_Mesh->render(); }

  const Memory::Pointer::AutoPtr<t_GPUMesh> &gpuMesh() const { return m_Mesh; }

private:
  // The attributes after the position, from their offsets in the record.
  template <size_t... I>
  void copyAttributes(const unsigned char *record, std::index_sequence<I...>)
  {
    (copyAttribute<I>(record), ...);
  }
  template <size_t I>
  void copyAttribute(const unsigned char *record)
  {
    if constexpr (I > 0) {
      Math::Tuple<float, VF::components[I]> value;
      std::memcpy(value.data(), record + VF::offsetOf(int(I)), VF::sizes[I]);
      m_Mesh->template attribute<VF::bindings[I]>(value);
    }
  }

  Memory::Pointer::AutoPtr<t_GPUMesh> m_Mesh;
};

} // namespace Mesh
} // namespace Cadmo
