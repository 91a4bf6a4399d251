// Cadmo::Mesh::TriangleMesh_generic<t_VertexData>: the triangle mesh whose
// vertex records are plain structures of type t_VertexData beginning with the
// position (three floats). Also holds TriangleMesh::cast.
#pragma once

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/TriangleMesh.h"
#include "Cadmo/Mesh/TriangleMesh_storage.h"

#include <cstring>
#include <memory>
#include <type_traits>

namespace Cadmo {
namespace Mesh {

template <class t_VertexData>
class TriangleMesh_generic : public TriangleMesh_storage<t_VertexData>
{
  typedef TriangleMesh_storage<t_VertexData> Base;
  using Base::m_MVF;
  using Base::m_Triangles;
  using Base::m_Vertices;

public:
  typedef t_VertexData VertexData;
  typedef TriangleMesh::MVFPtr MVFPtr;
  typedef typename Base::Triangle Triangle;
  typedef typename Base::VertexArray VertexArray;
  typedef typename Base::TriangleArray TriangleArray;
  typedef typename Base::SurfaceArray SurfaceArray;

  static_assert(sizeof(t_VertexData) >= 3 * sizeof(float), "a vertex record begins with its position");

  // An empty mesh (no vertices, triangles or surfaces); the format is set as
  // by setMvf.
  explicit TriangleMesh_generic(const MVFPtr &mvf = MVFPtr()) { setMvf(mvf); }
  TriangleMesh_generic(uint nv, uint nt, uint ns, const MVFPtr &mvf)
  {
    setMvf(mvf);
    allocate(nv, nt, ns);
  }
  ~TriangleMesh_generic() override {}

  void allocate(uint numvert, uint numtris, uint numsurf) override
  {
    CADMO_ASSERT(numvert > 0);
    m_Vertices.allocate(numvert);
    this->allocateTrianglesAndSurfaces(numtris, numsurf);
  }

  float *posAt(uint i) override { return reinterpret_cast<float *>(&m_Vertices[i]); }
  const float *posAt(uint i) const override { return reinterpret_cast<const float *>(&m_Vertices[i]); }
  void *vertexAt(uint i) override { return &m_Vertices[i]; }
  const void *vertexAt(uint i) const override { return &m_Vertices[i]; }
  int sizeOfVertexData() const override { return (int)sizeof(t_VertexData); }

  // The mesh keeps the format even when it is refused (Fatal).
  void setMvf(const MVFPtr &mvf) override
  {
    m_MVF = mvf;
    if (m_MVF.isNull()) {
      return;
    }
    if (m_MVF->size() != sizeOfVertexData()) {
      throw Cadmo::Errors::Fatal("TriangleMesh_generic::setMvf - size of MVF (%d) must match size of vertex data (%d)",
                                 m_MVF->size(), sizeOfVertexData());
    }
    m_MVF->checkFits(sizeOfVertexData(), "TriangleMesh_generic::setMvf");
  }

  TriangleMesh *newEmpty() const override { return new TriangleMesh_generic<t_VertexData>(); }

  // Typed access for code that knows the record type.
  t_VertexData &vertex(uint i) { return m_Vertices[i]; }
  const t_VertexData &vertex(uint i) const { return m_Vertices[i]; }
  VertexArray &vertices() { return m_Vertices; }
  const VertexArray &vertices() const { return m_Vertices; }
  TriangleArray &triangles() { return m_Triangles; }
  const TriangleArray &triangles() const { return m_Triangles; }
};

template <class t_VertexData>
TriangleMesh_generic<t_VertexData> *TriangleMesh::cast(const MVF *mvfdst, const MVF *mvfsrc) const
{
  CADMO_ASSERT(mvfdst != NULL);
  CADMO_ASSERT(mvfsrc != NULL);
  if (sizeOfVertexData() != mvfsrc->size()) {
    throw Cadmo::Errors::Fatal("Source vertex format does not have mesh vertex data_size\n");
  }
  if (mvfdst->size() != (int)sizeof(t_VertexData)) {
    throw Cadmo::Errors::Fatal("Destination vertex format does not have mesh vertex data_size\n");
  }
  // Both formats must describe records of their own size before any byte moves.
  mvfsrc->checkFits(mvfsrc->size(), "TriangleMesh::cast");
  mvfdst->checkFits(mvfdst->size(), "TriangleMesh::cast");

  std::unique_ptr<TriangleMesh_generic<t_VertexData>> r(
      new TriangleMesh_generic<t_VertexData>(MVFPtr(new MVF(*mvfdst))));
  const uint nv = numVertices(), nt = numTriangles(), ns = numSurfaces();
  if (nv == 0 || nt == 0) {
    return r.release(); // nothing to convert: an empty mesh with the format
  }
  r->allocate(nv, nt, ns);
  for (uint t = 0; t < nt; ++t) {
    memcpy(r->triangleAt(t), triangleAt(t), 3 * sizeof(uint));
  }
  for (uint s = 0; s < ns; ++s) {
    r->surfaceAt(s) = surfaceAt(s);
  }
  for (uint i = 0; i < nv; ++i) {
    void *d = r->vertexAt(i);
    memset(d, 0, sizeof(t_VertexData));
    mvfdst->convertUnchecked(d, vertexAt(i), mvfsrc);
  }
  return r.release();
}

} // namespace Mesh
} // namespace Cadmo

// The byte-array instance is a specialisation: make it visible wherever the
// template is.
#include "Cadmo/Mesh/TriangleMesh_dynamic.h"
