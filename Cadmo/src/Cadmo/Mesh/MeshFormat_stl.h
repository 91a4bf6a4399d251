// Cadmo::Mesh::MeshFormat_stl: the "stl" mesh format. Reads binary and ASCII
// STL, writes binary STL. Facets never share vertices; normals are recomputed
// from the positions on loading.
#pragma once

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Mesh/TriangleMeshFormat.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"

namespace Cadmo {
namespace Mesh {

class MeshFormat_stl : public TriangleMeshFormat_plugin
{
public:
  // 24 bytes: position, then normal.
  struct t_VertexData
  {
    Cadmo::Math::Tuple<float, 3> pos;
    Cadmo::Math::Tuple<float, 3> normal;
  };
  static_assert(sizeof(t_VertexData) == 24, "STL vertex: position and normal");

  typedef TriangleMesh_generic<t_VertexData> Mesh;

  MeshFormat_stl();

  // Binary STL of any mesh; the normal of a facet is the mean of its vertex
  // normals when the record holds one after the position, else the facet
  // normal computed from the positions.
  void save(const char *path, const TriangleMesh &mesh) override;
  // A new Mesh (position and normal) owned by the caller.
  TriangleMesh *load(const char *path) override;
  // A binary file's facets straight into a position-only mesh (the
  // positions load() reads, without its normals); false for a text file.
  bool loadPositions(const char *path, TriangleMesh &mesh) override;
  const char *signature() const override { return "stl"; }
  const char *cannotWriteText() const override { return "[MeshFormat_stl::save] - cannot open file '%s' for writing"; }

private:
  // The facets of a binary file into the vertex records of 'mesh' (allocated
  // here, three vertices per facet): the position at 'stride'-byte records,
  // and with 'normals' the file's normal after it.
  static void readBinary(const char *path, TriangleMesh &mesh, bool normals);
  Mesh *loadBinary(const char *path);
  Mesh *loadASCII(const char *path);
};

} // namespace Mesh
} // namespace Cadmo
