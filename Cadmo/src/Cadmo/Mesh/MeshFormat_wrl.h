// Cadmo::Mesh::MeshFormat_wrl: the "wrl" mesh format, written only: a VRML 2.0
// world of one indexed face set, with per-vertex colours when the vertex
// format holds Color0 as three floats. Loading is refused.
#pragma once

#include "Cadmo/Mesh/TriangleMeshFormat.h"

namespace Cadmo {
namespace Mesh {

class MeshFormat_wrl : public TriangleMeshFormat_plugin
{
public:
  MeshFormat_wrl();

  // Any mesh with a vertex format: positions, triangles and Color0.
  void save(const char *path, const TriangleMesh &mesh) override;
  // Always Fatal: VRML is not read.
  TriangleMesh *load(const char *path) override;
  const char *signature() const override { return "wrl"; }
  bool reads() const override { return false; }
  const char *cannotWriteText() const override { return "[MeshFormat_wrl::save] - cannot open file '%s' for writing"; }
};

} // namespace Mesh
} // namespace Cadmo
