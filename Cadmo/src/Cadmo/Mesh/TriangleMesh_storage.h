// Cadmo::Mesh::TriangleMesh_storage<t_Record>: the arrays behind every triangle
// mesh (vertex records of type t_Record, triangles of three vertex indices,
// surfaces) and the format holder, with the accessors that do not depend on
// what a record is. TriangleMesh_generic derives from it.
#pragma once

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Mesh/TriangleMesh.h"

#include <utility>

namespace Cadmo {
namespace Mesh {

template <class t_Record>
class TriangleMesh_storage : public TriangleMesh
{
public:
  typedef Cadmo::Math::Tuple<uint, 3> Triangle;
  typedef Cadmo::Memory::Array::Array<t_Record> VertexArray;
  typedef Cadmo::Memory::Array::Array<Triangle> TriangleArray;
  typedef Cadmo::Memory::Array::Array<Surface> SurfaceArray;

  static_assert(sizeof(Triangle) == 3 * sizeof(uint), "a triangle is three indices");

  TriangleMesh_storage() = default;
  TriangleMesh_storage(const TriangleMesh_storage &) = delete;
  TriangleMesh_storage &operator=(const TriangleMesh_storage &) = delete;

  // Within the allocation (assertion "new_size <= m_AllocSize" beyond it).
  void setNumVertices(uint n) override
  {
    if (n != m_Vertices.size()) {
      m_Vertices.resize(n);
    }
  }

  // The records become old[list[0]], old[list[1]], ...; the storage is kept
  // when it is large enough.
  void reorderVertices(const Cadmo::Memory::Array::Array<uint> &list) override
  {
    const uint n = list.size();
    const uint old = m_Vertices.size();
    VertexArray reordered(n);
    for (uint i = 0; i < n; ++i) {
      CADMO_ASSERT(list[i] < old);
      reordered[i] = m_Vertices[list[i]];
    }
    if (n <= m_Vertices.allocSize() && n > 0) {
      m_Vertices.resize(n);
      for (uint i = 0; i < n; ++i) {
        m_Vertices[i] = std::move(reordered[i]);
      }
    } else {
      m_Vertices = std::move(reordered);
    }
  }

  uint numVertices() const override { return m_Vertices.size(); }
  uint numTriangles() const override { return m_Triangles.size(); }
  uint *triangleAt(uint i) override { return m_Triangles[i].data(); }
  const uint *triangleAt(uint i) const override { return m_Triangles[i].data(); }

  const MVFPtr &mvf() const override { return m_MVF; }

  uint numSurfaces() const override { return m_Surfaces.size(); }
  Surface &surfaceAt(uint i) override { return m_Surfaces[i]; }
  const Surface &surfaceAt(uint i) const override { return m_Surfaces[i]; }
  const std::string &surfaceTextureName(uint i) const override { return m_Surfaces[i].textureName; }
  std::string &surfaceTextureName(uint i) override { return m_Surfaces[i].textureName; }
  uint surfaceNumTriangles(uint i) const override { return m_Surfaces[i].triangles.size(); }
  uint surfaceTriangleAt(uint i, uint j) const override { return m_Surfaces[i].triangles[j]; }

  Triangle &triangle(uint i) { return m_Triangles[i]; }
  const Triangle &triangle(uint i) const { return m_Triangles[i]; }

protected:
  // Triangles (nt above 0, assertion "numtris > 0") and, when ns is above 0,
  // ns empty surfaces in place of the old ones; the records are the caller's.
  void allocateTrianglesAndSurfaces(uint numtris, uint numsurf)
  {
    CADMO_ASSERT(numtris > 0);
    m_Triangles.allocate(numtris);
    if (numsurf > 0) {
      m_Surfaces.allocate(numsurf);
    }
  }

  VertexArray m_Vertices;
  TriangleArray m_Triangles;
  SurfaceArray m_Surfaces;
  MVFPtr m_MVF;
};

} // namespace Mesh
} // namespace Cadmo
