// Triangle meshes: the mesh classes, their vertex format, the format registry
// and loading and saving by path, including typed loading into a caller's
// position-only vertex record.
#pragma once

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/TriangleMesh.h"
#include "Cadmo/Mesh/TriangleMeshFormat.h"
#include "Cadmo/Mesh/TriangleMesh_dynamic.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"
#include "Cadmo/Mesh/VertexFormat_dynamic.h"

#include <memory>

namespace Cadmo {
namespace Mesh {

// Throws Fatal "non-finite coordinate in '<path>' (vertex <v>)" unless the
// three floats at 'position' are finite.
void requireFinitePosition(const float *position, unsigned vertex, const char *path);

// Loads any mesh file and converts it to t_VertexData, a 12-byte record holding
// the position alone; every other attribute is dropped. A new mesh owned by
// the caller.
template <class t_VertexData>
TriangleMesh_generic<t_VertexData> *loadTriangleMesh(const char *path)
{
  // A format that reads positions alone fills the mesh directly: no mesh of
  // the file's own record, no conversion.
  if constexpr (sizeof(t_VertexData) == 3 * sizeof(float)) {
    std::unique_ptr<TriangleMesh_generic<t_VertexData>> direct(
        new TriangleMesh_generic<t_VertexData>(TriangleMesh::MVFPtr(MVF::newPosition())));
    if (loadTriangleMeshPositions(path, *direct)) {
      for (uint v = 0; v < direct->numVertices(); ++v) {
        requireFinitePosition(static_cast<const float *>(direct->vertexAt(v)), v, path);
      }
      return direct.release();
    }
  }
  std::unique_ptr<TriangleMesh> m(loadTriangleMesh(path));
  if (m->mvf().isNull()) {
    throw Cadmo::Errors::Fatal("loadTriangleMesh<> - No vertex format in loaded mesh! (%s)", path);
  }
  std::unique_ptr<MVF> dst(MVF::newPosition());
  std::unique_ptr<TriangleMesh_generic<t_VertexData>> typed;
  try {
    typed.reset(m->template cast<t_VertexData>(dst.get(), m->mvf().raw()));
  } catch (const Cadmo::Errors::Fatal &e) {
    throw Cadmo::Errors::Fatal("loadTriangleMesh<> - Error during cast! (%s)", e.message());
  }
  // The record starts with the position, three floats.
  static_assert(sizeof(t_VertexData) >= 3 * sizeof(float), "a vertex record holds a position");
  for (uint v = 0; v < typed->numVertices(); ++v) {
    requireFinitePosition(static_cast<const float *>(typed->vertexAt(v)), v, path);
  }
  return typed.release();
}

// A mesh file named by its user (a script, a Python call), read as
// loadTriangleMesh<t_VertexData> reads it: a folder or an extension no format
// reads is refused first (requireReadMeshFile), and every failure is told as
// meshFileFailure tells it.
template <class t_VertexData>
TriangleMesh_generic<t_VertexData> *loadUserMeshFile(const char *path)
{
  requireReadMeshFile(path);
  try {
    return loadTriangleMesh<t_VertexData>(path);
  } catch (const Cadmo::Errors::Fatal &e) {
    throw meshFileFailure(path, e);
  }
}

} // namespace Mesh
} // namespace Cadmo
