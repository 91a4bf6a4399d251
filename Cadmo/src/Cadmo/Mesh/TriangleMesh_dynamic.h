// The dynamic triangle mesh, TriangleMesh_generic<Array<unsigned char>>: each
// vertex is a byte array laid out by the mesh's format (MVF), which the mesh
// therefore always needs. Used by the native mesh format.
#pragma once

#include "Cadmo/Mesh/TriangleMesh_generic.h"

namespace Cadmo {
namespace Mesh {

typedef Cadmo::Memory::Array::Array<unsigned char> DynamicVertexData;

template <>
class TriangleMesh_generic<DynamicVertexData> : public TriangleMesh_storage<DynamicVertexData>
{
public:
  typedef DynamicVertexData VertexData;

  // The format must not be null: records cannot be sized without it.
  explicit TriangleMesh_generic(const MVFPtr &mvf)
  {
    CADMO_ASSERT(!mvf.isNull());
    setMvf(mvf);
  }
  ~TriangleMesh_generic() override {}

  // Records of a format without bytes could hold nothing: Fatal.
  void allocate(uint numvert, uint numtris, uint numsurf) override
  {
    const int size = sizeOfVertexData();
    if (size <= 0) {
      throw Cadmo::Errors::Fatal("TriangleMesh_generic::allocate - the vertex format has no data (%d bytes)", size);
    }
    CADMO_ASSERT(numvert > 0);
    m_Vertices.allocate(numvert);
    const uint bytes = (uint)size;
    for (uint i = 0; i < numvert; ++i) {
      m_Vertices[i].allocate(bytes);
    }
    allocateTrianglesAndSurfaces(numtris, numsurf);
  }

  float *posAt(uint i) override { return m_MVF->pos3(vertexAt(i)); }
  const float *posAt(uint i) const override { return m_MVF->pos3(vertexAt(i)); }
  void *vertexAt(uint i) override
  {
    CADMO_ASSERT(!m_Vertices[i].empty());
    return m_Vertices[i].data();
  }
  const void *vertexAt(uint i) const override
  {
    CADMO_ASSERT(!m_Vertices[i].empty());
    return m_Vertices[i].data();
  }
  // The format's record size (throws "Invalid pointer !" without a format).
  int sizeOfVertexData() const override { return m_MVF->size(); }

  // The records already allocated keep their size: a format of another size
  // is refused (Fatal) and the mesh keeps its format.
  void setMvf(const MVFPtr &mvf) override
  {
    if (!mvf.isNull()) {
      mvf->checkFits(mvf->size(), "TriangleMesh_generic::setMvf");
      if (m_Vertices.size() > 0 && m_Vertices[0].size() != (uint)mvf->size()) {
        throw Cadmo::Errors::Fatal("TriangleMesh_generic::setMvf - size of MVF (%d) must match size of vertex data (%d)",
                                   mvf->size(), (int)m_Vertices[0].size());
      }
    }
    m_MVF = mvf;
  }

  // A dynamic mesh cannot exist without a format: the empty mesh shares this
  // mesh's format.
  TriangleMesh *newEmpty() const override { return new TriangleMesh_generic<DynamicVertexData>(m_MVF); }
};

typedef TriangleMesh_generic<DynamicVertexData> TriangleMesh_dynamic;

} // namespace Mesh
} // namespace Cadmo
