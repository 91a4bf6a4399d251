// Cadmo::Mesh::MeshFormat_OBJ: the "obj" mesh format (Wavefront OBJ text).
// Reads positions, texture coordinates, normals and polygons (fanned into
// triangles), merges corners with the same index triple into one vertex,
// computes normals when the file has none, and groups triangles into one
// surface per material, named by the material library's diffuse texture.
// Writes positions, texture coordinates and normals.
#pragma once

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Mesh/TriangleMeshFormat.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include <map>
#include <string>

namespace Cadmo {
namespace Mesh {

class MeshFormat_OBJ : public TriangleMeshFormat_plugin
{
public:
  // 32 bytes: position, normal, texture coordinate (the format of
  // MVF::newPositionNormalTexCoord).
  struct t_VertexData
  {
    Cadmo::Math::Tuple<float, 3> pos;
    Cadmo::Math::Tuple<float, 3> normal;
    Cadmo::Math::Tuple<float, 2> texcoord;
  };
  static_assert(sizeof(t_VertexData) == 32, "OBJ vertex: position, normal, texture coordinate");

  typedef TriangleMesh_generic<t_VertexData> Mesh;
  // Material name -> texture file name of its "map_Kd" line.
  typedef std::map<std::string, std::string> MaterialLibrary;

  // Most corners a face may have.
  static constexpr int MaxCorners = 16;

  MeshFormat_OBJ();

  // Positions, texture coordinates and normals of every vertex, then one
  // "f" line per triangle. Normals are read from records of 24 bytes or more
  // and texture coordinates from records of 32 bytes or more; otherwise
  // normals are computed from the triangles and coordinates are (0, 0).
  void save(const char *path, const TriangleMesh &mesh) override;
  // A new Mesh owned by the caller.
  TriangleMesh *load(const char *path) override;
  const char *signature() const override { return "obj"; }
  const char *cannotWriteText() const override { return "MeshFormat_OBJ::save - cannot create '%s'"; }

  // Reads one material library into 'library'; the first texture given for
  // a material wins.
  static void loadMaterials(const char *path, MaterialLibrary &library);
};

} // namespace Mesh
} // namespace Cadmo
