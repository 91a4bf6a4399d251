// Cadmo::Mesh::MeshFormat_3DS: the "3ds" mesh format (3D Studio files, read
// through lib3ds). All meshes of the file in one indexed mesh, in file order,
// with corner normals and texture coordinates; one surface per material,
// coloured with its diffuse colour. Read only; coordinates as stored.
#pragma once

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Mesh/TriangleMeshFormat.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"

namespace Cadmo {
namespace Mesh {

class MeshFormat_3DS : public TriangleMeshFormat_plugin
{
public:
  // 32 bytes: position, normal, texture coordinate (the OBJ layout).
  struct t_VertexData
  {
    Cadmo::Math::Tuple<float, 3> pos;
    Cadmo::Math::Tuple<float, 3> normal;
    Cadmo::Math::Tuple<float, 2> uv;
  };
  static_assert(sizeof(t_VertexData) == 32, "3DS vertex: position, normal, texture coordinate");

  typedef TriangleMesh_generic<t_VertexData> Mesh;

  MeshFormat_3DS();

  void save(const char *path, const TriangleMesh &mesh) override;
  // A new Mesh owned by the caller.
  TriangleMesh *load(const char *path) override;
  const char *signature() const override { return "3ds"; }
};

} // namespace Mesh
} // namespace Cadmo
