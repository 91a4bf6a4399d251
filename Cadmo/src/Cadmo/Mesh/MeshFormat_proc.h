// Cadmo::Mesh::MeshFormat_proc: the "proc" mesh format, compiled level files
// whose area models hold triangulated surfaces. Read only; one surface per
// surface read (decal surfaces kept empty), positions in the file's units,
// moved by the origin a companion map gives the model.
#pragma once

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Mesh/TriangleMeshFormat.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include <map>
#include <string>

namespace Cadmo {
namespace Mesh {

class MeshFormat_proc : public TriangleMeshFormat_plugin
{
public:
  // 32 bytes: position, normal, texture coordinate.
  struct t_VertexData
  {
    Cadmo::Math::Tuple<float, 3> pos;
    Cadmo::Math::Tuple<float, 3> normal;
    Cadmo::Math::Tuple<float, 2> uv;
  };
  static_assert(sizeof(t_VertexData) == 32, "proc vertex: position, normal, texture coordinate");

  typedef TriangleMesh_generic<t_VertexData> Mesh;

  MeshFormat_proc();

  void save(const char *path, const TriangleMesh &mesh) override;
  // A new Mesh owned by the caller.
  TriangleMesh *load(const char *path) override;
  const char *signature() const override { return "proc"; }

  // Area models read by this plugin since it was created (numbers the
  // "model" messages across loads).
  int numAreasRead() const { return m_NumAreas; }

private:
  typedef std::map<std::string, Cadmo::Math::Tuple<float, 3>> OriginMap;

  static void readCompanionMap(const std::string &mapPath, OriginMap &origins);

  int m_NumAreas = 0;
};

} // namespace Mesh
} // namespace Cadmo
