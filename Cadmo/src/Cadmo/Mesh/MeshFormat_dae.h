// Cadmo::Mesh::MeshFormat_dae: the "dae" mesh format (COLLADA documents).
// Reads every triangles element of every mesh into one indexed mesh, one
// surface per element, named after the texture file of the material the
// scene binds to its geometry. Read only; coordinates in the document's own
// units, node transformations not applied.
#pragma once

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Mesh/TriangleMeshFormat.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include <vector>

class TiXmlElement;

namespace Cadmo {
namespace Mesh {

class MeshFormat_dae : public TriangleMeshFormat_plugin
{
public:
  // 44 bytes: position, normal, texture coordinate, colour.
  struct t_VertexData
  {
    Cadmo::Math::Tuple<float, 3> pos;
    Cadmo::Math::Tuple<float, 3> normal;
    Cadmo::Math::Tuple<float, 2> uv;
    Cadmo::Math::Tuple<float, 3> color;
  };
  static_assert(sizeof(t_VertexData) == 44, "dae vertex: position, normal, texture coordinate, colour");

  typedef TriangleMesh_generic<t_VertexData> Mesh;

  MeshFormat_dae();

  void save(const char *path, const TriangleMesh &mesh) override;
  // A new Mesh owned by the caller.
  TriangleMesh *load(const char *path) override;
  const char *signature() const override { return "dae"; }

  // The elements named 'name' below 'start': a matching element is not
  // searched further; the children of one element come in document order,
  // but sibling subtrees are searched last first.
  static std::vector<const TiXmlElement *> collectElements(const TiXmlElement *start, const char *name);
  // The first child element named 'name', or nullptr.
  static const TiXmlElement *findChildElement(const TiXmlElement *element, const char *name);
};

} // namespace Mesh
} // namespace Cadmo
