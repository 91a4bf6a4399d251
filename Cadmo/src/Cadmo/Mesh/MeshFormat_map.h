// Cadmo::Mesh::MeshFormat_map: the "map" mesh format, level maps of convex
// brushes (planes clipped into faces, one surface per material) and curved
// patches (biquadratic blocks, tessellated adaptively). Read only; positions
// and normals come out negated, in the map's units.
#pragma once

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Mesh/TriangleMeshFormat.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"

namespace Cadmo {
namespace Mesh {

class MeshFormat_map : public TriangleMeshFormat_plugin
{
public:
  // 32 bytes: position, normal, texture coordinate.
  struct t_VertexData
  {
    Cadmo::Math::Tuple<float, 3> pos;
    Cadmo::Math::Tuple<float, 3> normal;
    Cadmo::Math::Tuple<float, 2> uv;
  };
  static_assert(sizeof(t_VertexData) == 32, "map vertex: position, normal, texture coordinate");

  typedef TriangleMesh_generic<t_VertexData> Mesh;

  MeshFormat_map();

  void save(const char *path, const TriangleMesh &mesh) override;
  // A new Mesh owned by the caller.
  TriangleMesh *load(const char *path) override;
  const char *signature() const override { return "map"; }
};

} // namespace Mesh
} // namespace Cadmo
