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

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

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
    // Written into the GL buffers a run at a time: a large mesh needs no
    // second whole copy on the CPU.
    const uint numVertices = mesh.numVertices();
    const uint numTriangles = mesh.numTriangles();
    m_Mesh->allocateBatch(0x0004 /*GL_TRIANGLES*/, numVertices, 3 * size_t(numTriangles));
    std::vector<unsigned char> blocks[VF::numAttributes];
    const unsigned char *starts[VF::numAttributes];
    for (uint first = 0; first < numVertices; first += e_Run) {
      const uint count = std::min(e_Run, numVertices - first);
      for (int i = 0; i < VF::numAttributes; ++i) {
        blocks[i].resize(size_t(count) * VF::sizes[i]);
        starts[i] = blocks[i].data();
      }
      for (uint k = 0; k < count; ++k) {
        const auto *record = static_cast<const unsigned char *>(mesh.vertexAt(first + k));
        std::memcpy(blocks[0].data() + size_t(k) * VF::sizes[0], mesh.posAt(first + k), VF::sizes[0]);
        copyAttributes(blocks, k, record, std::make_index_sequence<size_t(VF::numAttributes)>());
      }
      m_Mesh->writeVertices(first, count, starts);
    }
    std::vector<uint32_t> indices;
    for (uint first = 0; first < numTriangles; first += e_Run) {
      const uint count = std::min(e_Run, numTriangles - first);
      indices.resize(3 * size_t(count));
      for (uint t = 0; t < count; ++t) {
        std::memcpy(indices.data() + 3 * size_t(t), mesh.triangleAt(first + t), 3 * sizeof(uint32_t));
      }
      m_Mesh->writeIndices(3 * size_t(first), indices.size(), indices.data());
    }
  }

  // Draws the triangles with the program in use (positions at location 0,
  // normals at location 2).
  void render() const { m_Mesh->render(); }

  const Memory::Pointer::AutoPtr<t_GPUMesh> &gpuMesh() const { return m_Mesh; }

private:
  // Vertices and triangles per write.
  static constexpr uint e_Run = 16384;
  static_assert(sizeof(uint) == sizeof(uint32_t));

  // The attributes after the position of vertex k of a run, from their
  // offsets in the record.
  template <size_t... I>
  static void copyAttributes(std::vector<unsigned char> *blocks, uint k, const unsigned char *record,
                             std::index_sequence<I...>)
  {
    (copyAttribute<I>(blocks, k, record), ...);
  }
  template <size_t I>
  static void copyAttribute(std::vector<unsigned char> *blocks, uint k, const unsigned char *record)
  {
    if constexpr (I > 0) {
      std::memcpy(blocks[I].data() + size_t(k) * VF::sizes[I], record + VF::offsetOf(int(I)), VF::sizes[I]);
    }
  }

  Memory::Pointer::AutoPtr<t_GPUMesh> m_Mesh;
};

} // namespace Mesh
} // namespace Cadmo
