#include "Cadmo/Mesh/MeshFormat_mesh.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/MeshFileHelpers.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Cadmo::Errors::Fatal;
using Cadmo::Mesh::FileHelpers::FilePtr;

namespace Cadmo {
namespace Mesh {

// The one plugin object: registers "mesh" when the library is loaded.
static MeshFormat_mesh s_MeshFormat_mesh;

namespace {

// The record size of a file without a format block: position, normal and
// texture coordinate.
const uint32_t DefaultRecordSize = 32;

// Reads the file front to back and knows how many bytes are left, so that no
// count read from the file allocates more than the file can fill.
class Reader
{
public:
  Reader(FILE *f, const char *path) : m_File(f), m_Path(path)
  {
    m_Left = FileHelpers::bytesLeft(f);
    if (m_Left < 0) {
      throw Fatal("[MeshFormat_mesh::load] - cannot read file '%s'", path);
    }
  }

  // True when a whole value was read.
  bool tryU32(uint32_t &v)
  {
    if (m_Left < 4 || fread(&v, 4, 1, m_File) != 1) {
      return false;
    }
    m_Left -= 4;
    return true;
  }
  uint32_t u32()
  {
    uint32_t v = 0;
    if (!tryU32(v)) {
      truncated();
    }
    return v;
  }
  // 'bytes' must be left in the file (checked before the caller allocates).
  void need(uint64_t bytes) const
  {
    if (bytes > (uint64_t)m_Left) {
      truncated();
    }
  }
  void bytes(void *dst, uint64_t n)
  {
    need(n);
    if (n > 0 && fread(dst, 1, (size_t)n, m_File) != (size_t)n) {
      truncated();
    }
    m_Left -= (int64_t)n;
  }

  [[noreturn]] void truncated() const
  {
    throw Fatal("[MeshFormat_mesh::load] - file '%s' is shorter than its contents announce", m_Path);
  }

private:
  FILE *m_File;
  const char *m_Path;
  int64_t m_Left;
};

struct SurfaceData
{
  std::string name;
  std::vector<uint32_t> triangles;
  float colour[3];
};

// The 32-bit limits of the format: N * V record bytes and 3 * T indices.
void checkFitsIn32Bits(uint64_t value, const char *what, const char *path)
{
  if (value > (uint64_t)UINT32_MAX) {
    throw Fatal("[MeshFormat_mesh::load] - file '%s' holds too many %s", path, what);
  }
}

} // namespace

MeshFormat_mesh::MeshFormat_mesh()
{
  registerSelf();
}

void MeshFormat_mesh::save(const char *path, const TriangleMesh &mesh)
{
  FilePtr f(fopen(path, "wb"));
  if (!f) {
    failToWrite(path);
  }
  FILE *out = f.get();
  const uint32_t v = (uint32_t)mesh.sizeOfVertexData();
  const uint32_t n = mesh.numVertices();
  fwrite(&v, 4, 1, out);
  fwrite(&n, 4, 1, out);
  for (uint i = 0; i < n; ++i) {
    fwrite(mesh.vertexAt(i), 1, v, out);
  }
  const uint32_t t = mesh.numTriangles();
  fwrite(&t, 4, 1, out);
  for (uint i = 0; i < t; ++i) {
    fwrite(mesh.triangleAt(i), 4, 3, out);
  }
  const uint32_t s = mesh.numSurfaces();
  fwrite(&s, 4, 1, out);
  for (uint i = 0; i < s; ++i) {
    const std::string &name = mesh.surfaceTextureName(i);
    const uint32_t l = (uint32_t)name.size();
    fwrite(&l, 4, 1, out);
    fwrite(name.c_str(), 1, (size_t)l + 1, out);
    const uint32_t k = mesh.surfaceNumTriangles(i);
    fwrite(&k, 4, 1, out);
    for (uint j = 0; j < k; ++j) {
      const uint32_t tri = mesh.surfaceTriangleAt(i, j);
      fwrite(&tri, 4, 1, out);
    }
    fwrite(mesh.surfaceAt(i).colour.data(), 4, 3, out);
  }
  if (!mesh.mvf().isNull()) {
    mesh.mvf()->save(out);
  }
  FileHelpers::closeWritten(f, "[MeshFormat_mesh::save]", path);
}

TriangleMesh *MeshFormat_mesh::load(const char *path)
{
  CADMO_TRACE_CALLER_BEGIN
  FilePtr f(fopen(path, "rb"));
  if (!f) {
    throw Fatal("[MeshFormat_mesh::load] - file '%s' not found", path);
  }
  Reader in(f.get(), path);

  // Vertex records. A count the file does not hold reads as 0.
  uint32_t v = 0, n = 0;
  in.tryU32(v);
  in.tryU32(n);
  if (n == 0) {
    throw Fatal("[MeshFormat_mesh::load] - file '%s' has no triangles", path);
  }
  const uint64_t recordBytes = (uint64_t)n * v;
  checkFitsIn32Bits(recordBytes, "vertex bytes", path);
  in.need(recordBytes);
  std::vector<unsigned char> records((size_t)recordBytes);
  in.bytes(records.data(), recordBytes);

  // Triangles.
  uint32_t t = 0;
  in.tryU32(t);
  if (t == 0) {
    throw Fatal("[MeshFormat_mesh::load] - file '%s' has no triangles", path);
  }
  checkFitsIn32Bits(3ull * t, "triangles", path);
  in.need(12ull * t);
  std::vector<uint32_t> indices((size_t)3 * t);
  in.bytes(indices.data(), 12ull * t);

  // Surfaces; a file that ends here has none.
  std::vector<SurfaceData> surfaces;
  uint32_t s = 0;
  if (in.tryU32(s)) {
    CADMO_TRACE_CALLER_BEGIN
    // Each surface takes at least 21 bytes (length, terminator, count, colour).
    in.need(21ull * s);
    surfaces.resize(s);
    char name[MaxTextureName + 1];
    for (SurfaceData &surface : surfaces) {
      const uint32_t l = in.u32();
      if (l > MaxTextureName) {
        throw Fatal("[MeshFormat_mesh::load] - texture name is too long (file '%s')", path);
      }
      in.bytes(name, (uint64_t)l + 1);
      surface.name.assign(name, strnlen(name, (size_t)l + 1));
      const uint32_t k = in.u32();
      in.need(4ull * k);
      surface.triangles.resize(k);
      in.bytes(surface.triangles.data(), 4ull * k);
      in.bytes(surface.colour, sizeof(surface.colour));
    }
    CADMO_TRACE_CALLER_END
  }

  // The vertex format, or the default one for 32-byte records.
  TriangleMesh::MVFPtr mvf(new MVF());
  if (!mvf->load(f.get())) {
    if (v != DefaultRecordSize) {
      throw Fatal("[MeshFormat_mesh::load] - no vertex format given, and format does not match the default one "
                  "<pos,nrm,texcoord>");
    }
    mvf = TriangleMesh::MVFPtr(MVF::newPositionNormalTexCoord());
  }
  if ((uint32_t)mvf->size() != v) {
    throw Fatal("[MeshFormat_mesh::load] - the vertex format describes %d bytes, the records of file '%s' hold %u",
                mvf->size(), path, v);
  }
  // Every user of a mesh reads its positions as three floats in place.
  const MVF::Attribute *position = mvf->find(MVF::Position);
  if (position == nullptr || position->type != MVF::Float || position->numComponents != 3 ||
      position->offset % 4 != 0) {
    throw Fatal("[MeshFormat_mesh::load] - the vertex format of file '%s' has no position of three floats at an "
                "offset that is a multiple of 4",
                path);
  }
  f.reset();

  std::unique_ptr<TriangleMesh_dynamic> mesh(new TriangleMesh_dynamic(mvf));
  CADMO_TRACE_CALLER_BEGIN
  for (uint32_t i = 0; i < 3 * t; ++i) {
    if (indices[i] >= n) {
      throw Fatal("[MeshFormat_mesh::load] - triangle %u uses vertex %u of %u (file '%s')", i / 3, indices[i], n,
                  path);
    }
  }
  for (uint32_t i = 0; i < s; ++i) {
    for (uint32_t tri : surfaces[i].triangles) {
      if (tri >= t) {
        throw Fatal("[MeshFormat_mesh::load] - surface %u uses triangle %u of %u (file '%s')", i, tri, t, path);
      }
    }
  }
  mesh->allocate(n, t, s);
  for (uint32_t i = 0; i < t; ++i) {
    memcpy(mesh->triangleAt(i), &indices[(size_t)3 * i], 3 * sizeof(uint32_t));
  }
  for (uint32_t i = 0; i < s; ++i) {
    TriangleMesh::Surface &dst = mesh->surfaceAt(i);
    SurfaceData &src = surfaces[i];
    dst.textureName = src.name;
    dst.colour = Cadmo::Math::Tuple<float, 3>(src.colour[0], src.colour[1], src.colour[2]);
    dst.triangles.allocate((uint)src.triangles.size());
    if (!src.triangles.empty()) {
      memcpy(dst.triangles.data(), src.triangles.data(), src.triangles.size() * sizeof(uint32_t));
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    memcpy(mesh->vertexAt(i), &records[(size_t)i * v], v);
  }
  CADMO_TRACE_CALLER_END
  return mesh.release();
  CADMO_TRACE_CALLER_END
}

} // namespace Mesh
} // namespace Cadmo
