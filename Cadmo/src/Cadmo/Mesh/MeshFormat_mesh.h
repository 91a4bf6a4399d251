// Cadmo::Mesh::MeshFormat_mesh: the system's own binary "mesh" format. Keeps a
// mesh exactly as it is in memory: raw vertex records of any layout, triangles,
// surfaces and the vertex format (MVF) that describes the records. Loading
// gives the dynamic mesh (TriangleMesh_dynamic) laid out by that format.
#pragma once

#include "Cadmo/Mesh/TriangleMeshFormat.h"
#include "Cadmo/Mesh/TriangleMesh_dynamic.h"

namespace Cadmo {
namespace Mesh {

class MeshFormat_mesh : public TriangleMeshFormat_plugin
{
public:
  // Longest surface texture name a file may hold (characters).
  static constexpr unsigned MaxTextureName = 1023;

  MeshFormat_mesh();

  // Any mesh: its records are written byte for byte, then triangles,
  // surfaces and, when the mesh has one, its format.
  void save(const char *path, const TriangleMesh &mesh) override;
  // A new TriangleMesh_dynamic owned by the caller. A file without a format
  // block must hold 32-byte records: position, normal, texture coordinate.
  TriangleMesh *load(const char *path) override;
  const char *signature() const override { return "mesh"; }
  const char *cannotWriteText() const override { return "[MeshFormat_mesh::save] - cannot create file '%s'"; }
};

} // namespace Mesh
} // namespace Cadmo
