/*
 * Writes a mesh as a binary PLY file; loading always throws. save() asks colourSource() once where
 * colours come from, then writes a text header, one packed 15-byte record per vertex and one
 * 13-byte record per triangle. The header's property list and the two record layouts describe the
 * same bytes, so they must change together. Numbers pass through putU32() and putFloat(), which
 * fix the byte order whatever the host uses.
 */
#include "Cadmo/Mesh/MeshFormat_ply.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/MeshFileHelpers.h"
#include "Cadmo/Mesh/TriangleMesh.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

using Cadmo::Errors::Fatal;
using Cadmo::Mesh::FileHelpers::FilePtr;

namespace Cadmo {
namespace Mesh {

// The one plugin object: registers "ply" when the library is loaded.
static MeshFormat_ply s_MeshFormat_ply;

namespace {

// Where the colour of each vertex comes from.
enum class ColourSource { Color0, RecordBytes, White };

ColourSource colourSource(const TriangleMesh &mesh)
{
  const MVF *mvf = mesh.mvf().raw();
  if (mvf != nullptr && mvf->hasAttribute(MVF::Float, MVF::Color0, 3)) {
    // Runs before save() opens the path, so a refusal here leaves an existing file as it was.
    mvf->checkFits(mesh.sizeOfVertexData(), "[MeshFormat_ply::save]");
    return ColourSource::Color0;
  }
  if (mesh.sizeOfVertexData() < 15) {
    return ColourSource::White;
  }
  // The bytes 12 to 14 are colours only when the format does not lay
  // another attribute over them (the normal of the usual layouts).
  if (mvf != nullptr) {
    for (int i = 0; i < mvf->numAttributes(); ++i) {
      const MVF::Attribute &a = mvf->attribute(i);
      // Two half-open ranges overlap: a normal at offset 12 of size 12 gives 12 < 15 and 24 > 12,
      // hence white, while a position at 0 of size 12 ends at 12 and passes.
      if (a.offset < 15 && a.offset + a.size > 12) {
        return ColourSource::White;
      }
    }
  }
  return ColourSource::RecordBytes;
}

unsigned char toByte(float c)
{
  // Rounds to nearest, so 0.5 gives 127.5 and then 128. Both ends are clamped before the cast,
  // because converting an out-of-range float to unsigned char is undefined.
  const float v = std::round(c * 255.0f);
  if (!(v > 0.0f)) {
    return 0; // also NaN
  }
  return v >= 255.0f ? 255 : (unsigned char)v;
}

void putU32(unsigned char *dst, uint32_t v)
{
  dst[0] = (unsigned char)(v & 0xff);
  dst[1] = (unsigned char)((v >> 8) & 0xff);
  dst[2] = (unsigned char)((v >> 16) & 0xff);
  dst[3] = (unsigned char)((v >> 24) & 0xff);
}

void putFloat(unsigned char *dst, float f)
{
  uint32_t bits;
  memcpy(&bits, &f, 4);
  putU32(dst, bits);
}

} // namespace

MeshFormat_ply::MeshFormat_ply()
{
  registerSelf();
}

TriangleMesh *MeshFormat_ply::load(const char *)
{
  CADMO_TRACE_CALLER_BEGIN
  throw Fatal("[MeshFormat_ply::load] - not yet implemented");
  CADMO_TRACE_CALLER_END
}

void MeshFormat_ply::save(const char *path, const TriangleMesh &mesh)
{
  const ColourSource source = colourSource(mesh);
  const MVF *mvf = mesh.mvf().raw();
  FilePtr f(fopen(path, "wb"));
  if (!f) {
    failToWrite(path);
  }
  FILE *out = f.get();
  const uint nv = mesh.numVertices();
  const uint nt = mesh.numTriangles();
  fprintf(out,
          "ply\nformat binary_little_endian 1.0\nelement vertex %u\nproperty float x\nproperty float y\n"
          "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nelement face %u\n"
          "property list uchar int vertex_indices\nend_header\n",
          nv, nt);

  // Three floats at 0, 4 and 8, then red, green and blue at 12 to 14; a byte array has no padding,
  // which a struct could add.
  unsigned char record[15];
  for (uint i = 0; i < nv; ++i) {
    const float *p = mesh.posAt(i);
    putFloat(record, p[0]);
    putFloat(record + 4, p[1]);
    putFloat(record + 8, p[2]);
    switch (source) {
    case ColourSource::Color0: {
      float c[3];
      memcpy(c, mvf->attr(mesh.vertexAt(i), MVF::Float, MVF::Color0, 3), sizeof(c));
      for (int k = 0; k < 3; ++k) {
        record[12 + k] = toByte(c[k]);
      }
      break;
    }
    case ColourSource::RecordBytes:
      memcpy(record + 12, (const unsigned char *)mesh.vertexAt(i) + 12, 3);
      break;
    case ColourSource::White:
      memset(record + 12, 255, 3);
      break;
    }
    fwrite(record, 1, sizeof(record), out);
  }
  // The count byte stays 3 for the whole loop; the indices go to offsets 1, 5 and 9.
  unsigned char face[13];
  face[0] = 3;
  for (uint i = 0; i < nt; ++i) {
    const uint *tri = mesh.triangleAt(i);
    for (int k = 0; k < 3; ++k) {
      putU32(face + 1 + 4 * k, tri[k]);
    }
    fwrite(face, 1, sizeof(face), out);
  }
  FileHelpers::closeWritten(f, "[MeshFormat_ply::save]", path);
}

} // namespace Mesh
} // namespace Cadmo
