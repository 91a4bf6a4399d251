// Cadmo::Mesh::MeshFormat_off: the "off" mesh format (OFF text), triangles
// only. Loading shares vertices as the file indexes them and gives each
// vertex the facet normal of the last triangle that uses it.
#pragma once

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Mesh/TriangleMeshFormat.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"

namespace Cadmo {
namespace Mesh {

class MeshFormat_off : public TriangleMeshFormat_plugin
{
public:
  // 24 bytes: position, then normal.
  struct t_VertexData
  {
    Cadmo::Math::Tuple<float, 3> pos;
    Cadmo::Math::Tuple<float, 3> normal;
  };
  static_assert(sizeof(t_VertexData) == 24, "OFF vertex: position and normal");

  typedef TriangleMesh_generic<t_VertexData> Mesh;

  MeshFormat_off();

  // Positions and triangles of any mesh.
  void save(const char *path, const TriangleMesh &mesh) override;
  // A new Mesh owned by the caller; no surfaces.
  TriangleMesh *load(const char *path) override;
  const char *signature() const override { return "off"; }
  const char *cannotWriteText() const override { return "[MeshFormat_off::save] - cannot open file '%s' for writing"; }
};

} // namespace Mesh
} // namespace Cadmo
