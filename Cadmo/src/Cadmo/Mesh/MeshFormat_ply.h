// Cadmo::Mesh::MeshFormat_ply: the "ply" mesh format, written only: binary
// little-endian PLY with float positions, byte colours per vertex and one
// list of int indices per triangle. Loading is refused.
#pragma once

#include "Cadmo/Mesh/TriangleMeshFormat.h"

namespace Cadmo {
namespace Mesh {

class MeshFormat_ply : public TriangleMeshFormat_plugin
{
public:
  MeshFormat_ply();

  // Any mesh. The colour of a vertex is its format's Color0 when that holds
  // three floats (0..1, scaled to 0..255); else the three bytes right after
  // the position when the record has them and its format puts nothing there;
  // else white.
  void save(const char *path, const TriangleMesh &mesh) override;
  // Always Fatal: PLY is not read.
  TriangleMesh *load(const char *path) override;
  const char *signature() const override { return "ply"; }
  bool reads() const override { return false; }
  const char *cannotWriteText() const override { return "[MeshFormat_ply::save] - cannot open file '%s' for writing"; }
};

} // namespace Mesh
} // namespace Cadmo
