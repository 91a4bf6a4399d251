#include "Cadmo/Mesh/MeshFormat_off.h"

#include "Cadmo/CppHelpers/BasicParser.h"
#include "Cadmo/CppHelpers/FileStream.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/MeshFileHelpers.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>

using Cadmo::CppHelpers::BasicParser;
using Cadmo::CppHelpers::FileStream;
using Cadmo::Errors::Fatal;
using Cadmo::Mesh::FileHelpers::FilePtr;

namespace Cadmo {
namespace Mesh {

// The one plugin object: registers "off" when the library is loaded.
static MeshFormat_off s_MeshFormat_off;

namespace {

// The shortest text of a vertex ("0 0 0" and a separator) and of a face
// ("3 0 0 0"): counts that the file is too short to hold are refused before
// anything is allocated.
const int64_t MinVertexBytes = 5;
const int64_t MinFaceBytes = 7;

} // namespace

MeshFormat_off::MeshFormat_off()
{
  registerSelf();
}

TriangleMesh *MeshFormat_off::load(const char *path)
{
  CADMO_TRACE_CALLER_BEGIN
  FileStream stream(path);
  BasicParser parser(stream, true);

  const std::string keyword = parser.readString();
  if (keyword != "OFF") {
    throw Fatal("[MeshFormat_off::load] - file '%s' is not an OFF", path);
  }
  std::cerr << "[off] loading mesh '" << keyword << "', file '" << path << "'" << std::endl;

  // Integers of the counts and faces; the end of the file before one of
  // them is a premature end.
  auto nextInt = [&parser, path]() {
    if (!parser.skipBlanks()) {
      throw Fatal("[MeshFormat_off::load] - premature end of file! (%s)", path);
    }
    return parser.readInt();
  };
  const int32_t numVertices = nextInt();
  const int32_t numFaces = nextInt();
  nextInt(); // edges
  if (numVertices < 1 || numFaces < 1) {
    throw Fatal("[MeshFormat_off::load] - file '%s' has no triangles", path);
  }
  struct stat info;
  if (stat(path, &info) == 0 && MinVertexBytes * numVertices + MinFaceBytes * numFaces > (int64_t)info.st_size) {
    throw Fatal("[MeshFormat_off::load] - premature end of file! '%s'", path);
  }

  std::unique_ptr<Mesh> mesh(new Mesh(TriangleMesh::MVFPtr(MVF::newPositionNormal())));
  mesh->allocate((uint)numVertices, (uint)numFaces, 0);
  for (int32_t i = 0; i < numVertices; ++i) {
    if (parser.eof()) {
      throw Fatal("[MeshFormat_off::load] - premature end of file! '%s'", path);
    }
    t_VertexData &v = mesh->vertex((uint)i);
    for (int k = 0; k < 3; ++k) {
      v.pos[k] = parser.readFloat();
    }
    v.normal = Cadmo::Math::Tuple<float, 3>(0.0f);
  }
  for (int32_t i = 0; i < numFaces; ++i) {
    if (nextInt() != 3) {
      throw Fatal("[MeshFormat_off::load] - face is not a triangle (currently unsupported) - '%s'", path);
    }
    uint *tri = mesh->triangleAt((uint)i);
    for (int k = 0; k < 3; ++k) {
      const int32_t index = nextInt();
      if (index < 0 || index >= numVertices) {
        throw Fatal("[MeshFormat_off::load] - face %d uses vertex %d, outside 0..%d - '%s'", i, index,
                    numVertices - 1, path);
      }
      tri[k] = (uint)index;
    }
  }

  // Facet normals; a vertex keeps the one of the last triangle using it.
  for (int32_t i = 0; i < numFaces; ++i) {
    const uint *tri = mesh->triangleAt((uint)i);
    t_VertexData &a = mesh->vertex(tri[0]);
    t_VertexData &b = mesh->vertex(tri[1]);
    t_VertexData &c = mesh->vertex(tri[2]);
    const Cadmo::Math::Tuple<float, 3> n = FileHelpers::facetNormal(a.pos.data(), b.pos.data(), c.pos.data());
    a.normal = n;
    b.normal = n;
    c.normal = n;
  }
  return mesh.release();
  CADMO_TRACE_CALLER_END
}

void MeshFormat_off::save(const char *path, const TriangleMesh &mesh)
{
  FilePtr f(fopen(path, "w"));
  if (!f) {
    failToWrite(path);
  }
  FILE *out = f.get();
  const uint nv = mesh.numVertices();
  const uint nt = mesh.numTriangles();
  fprintf(out, "OFF\n%u %u 0\n", nv, nt);
  for (uint i = 0; i < nv; ++i) {
    const float *p = mesh.posAt(i);
    fprintf(out, "%g %g %g\n", p[0], p[1], p[2]);
  }
  for (uint i = 0; i < nt; ++i) {
    const uint *tri = mesh.triangleAt(i);
    fprintf(out, "3 %u %u %u\n", tri[0], tri[1], tri[2]);
  }
  FileHelpers::closeWritten(f, "[MeshFormat_off::save]", path);
}

} // namespace Mesh
} // namespace Cadmo
