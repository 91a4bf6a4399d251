#include "Cadmo/Mesh/MeshFormat_stl.h"

#include "Cadmo/CppHelpers/BasicParser.h"
#include "Cadmo/CppHelpers/FileStream.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/MeshFileHelpers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using Cadmo::Errors::Fatal;
using Cadmo::Math::Tuple;
using Cadmo::Mesh::FileHelpers::FilePtr;
using Cadmo::Mesh::FileHelpers::facetNormal;

namespace Cadmo {
namespace Mesh {

// The one plugin object: registers "stl" when the library is loaded.
static MeshFormat_stl s_MeshFormat_stl;

namespace {

const int HeaderSize = 80;
const int FacetSize = 50;
const char HeaderText[] = "Cadmo_STL_1.0";

void computeFacetNormals(MeshFormat_stl::Mesh &mesh)
{
  const uint nt = mesh.numTriangles();
  for (uint i = 0; i < nt; ++i) {
    const uint *tri = mesh.triangleAt(i);
    MeshFormat_stl::t_VertexData &a = mesh.vertex(tri[0]);
    MeshFormat_stl::t_VertexData &b = mesh.vertex(tri[1]);
    MeshFormat_stl::t_VertexData &c = mesh.vertex(tri[2]);
    Tuple<float, 3> n = facetNormal(a.pos.data(), b.pos.data(), c.pos.data());
    a.normal = n;
    b.normal = n;
    c.normal = n;
  }
}

MeshFormat_stl::Mesh *newMesh(uint numVertices, uint numTriangles)
{
  std::unique_ptr<MeshFormat_stl::Mesh> mesh(new MeshFormat_stl::Mesh(TriangleMesh::MVFPtr(MVF::newPositionNormal())));
  mesh->allocate(numVertices, numTriangles, 0);
  return mesh.release();
}

void expectToken(const char *got, const char *expected)
{
  if (strcmp(got, expected) != 0) {
    throw Fatal("[MeshFormat_stl::loadASCII] - invalid file format ('%s' expected, got '%s')", expected, got);
  }
}

} // namespace

MeshFormat_stl::MeshFormat_stl()
{
  registerSelf();
}

namespace {

// Blanks, line ends and printable ASCII: what starts a text file.
bool isText(const unsigned char *bytes, size_t n)
{
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = bytes[i];
    if (!(c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7f))) {
      return false;
    }
  }
  return true;
}

// Whether the first token of the n bytes is "solid", as the text reader
// takes it.
bool startsWithSolid(const unsigned char *bytes, size_t n)
{
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t i = 0;
  while (i < n && blank(bytes[i])) {
    ++i;
  }
  const size_t k = strlen("solid");
  return n - i >= k && memcmp(bytes + i, "solid", k) == 0 && (n - i == k || blank(bytes[i + k]));
}

// What a file's first bytes and length say it is. A file whose length is
// that of a binary STL with the facet count of its header is binary (the size
// test runs in 64 bits). Any other file is text when it starts with "solid" or
// its count is made of text characters (which would announce more than half a
// billion facets); otherwise it is a binary file cut short or run long.
struct StlLayout
{
  bool binary = false;
  bool solid = false;
  // The refusal of a binary file whose length does not match its count.
  std::string cut;
};

StlLayout stlLayout(const char *path)
{
  FilePtr f(fopen(path, "rb"));
  if (!f) {
    throw Fatal("[MeshFormat_stl::load] - cannot open file '%s'", path);
  }
  unsigned char head[HeaderSize + 4];
  size_t got = fread(head, 1, sizeof(head), f.get());
  if (fseeko(f.get(), 0, SEEK_END) != 0) {
    throw Fatal("[MeshFormat_stl::load] - cannot read file '%s'", path);
  }
  const long long fileSize = (long long)ftello(f.get());
  StlLayout layout;
  layout.solid = startsWithSolid(head, got);
  if (got != sizeof(head)) {
    if (got > 0 && !isText(head, got) && !layout.solid) {
      layout.cut = Fatal("[MeshFormat_stl::load] - binary STL '%s' holds %lld bytes, fewer than the %d of its header",
                         path, fileSize, HeaderSize + 4)
                       .message();
    }
    return layout;
  }
  uint32_t n;
  memcpy(&n, head + HeaderSize, 4);
  layout.binary = (int64_t)HeaderSize + 4 + (int64_t)FacetSize * (int64_t)n == fileSize;
  if (!layout.binary && !isText(head + HeaderSize, 4)) {
    layout.cut =
        Fatal("[MeshFormat_stl::load] - binary STL '%s' announces %u triangles but holds %lld bytes", path, n, fileSize)
            .message();
  }
  return layout;
}

} // namespace

// The messages name the file and the fault; a user has no use for this
// source's file and line.
TriangleMesh *MeshFormat_stl::load(const char *path)
{
  const StlLayout layout = stlLayout(path);
  std::unique_ptr<Mesh> mesh;
  if (layout.binary) {
    mesh.reset(loadBinary(path));
  } else if (layout.cut.empty()) {
    mesh.reset(loadASCII(path));
  } else if (!layout.solid) {
    throw Fatal(layout.cut);
  } else {
    // Binary headers often start with "solid" too: such a file is text only
    // when it reads as text.
    try {
      mesh.reset(loadASCII(path));
    } catch (const Fatal &) {
      throw Fatal(layout.cut);
    }
  }
  computeFacetNormals(*mesh);
  return mesh.release();
}

bool MeshFormat_stl::loadPositions(const char *path, TriangleMesh &mesh)
{
  if (mesh.sizeOfVertexData() != 3 * (int)sizeof(float) || !stlLayout(path).binary) {
    return false;
  }
  readBinary(path, mesh, false);
  return true;
}

void MeshFormat_stl::readBinary(const char *path, TriangleMesh &mesh, bool normals)
{
  FilePtr f(fopen(path, "rb"));
  if (!f) {
    throw Fatal("[MeshFormat_stl::load] - cannot open file '%s'", path);
  }
  uint32_t n = 0;
  if (fseeko(f.get(), HeaderSize, SEEK_SET) != 0 || fread(&n, 4, 1, f.get()) != 1) {
    throw Fatal("[MeshFormat_stl::load] - cannot read the facet count of '%s'", path);
  }
  std::cerr << "[stl] number of triangles: " << n << std::endl;
  if (n == 0) {
    throw Fatal("[MeshFormat_stl::load] - file '%s' has no triangles", path);
  }
  if ((uint64_t)n * 3 > (uint64_t)UINT32_MAX) {
    throw Fatal("[MeshFormat_stl::load] - file '%s' has too many triangles (%u)", path, n);
  }

  mesh.allocate(3 * n, n, 0);
  // The records are contiguous, 'stride' bytes each.
  const size_t stride = (size_t)mesh.sizeOfVertexData();
  unsigned char *vertices = static_cast<unsigned char *>(mesh.vertexAt(0));
  uint *triangles = mesh.triangleAt(0);

  // Facets are decoded from a buffer of whole records.
  const uint32_t chunk = 8192;
  std::vector<unsigned char> buffer((size_t)chunk * FacetSize);
  uint32_t done = 0;
  while (done < n) {
    const uint32_t count = (n - done) < chunk ? (n - done) : chunk;
    if (fread(buffer.data(), FacetSize, count, f.get()) != count) {
      throw Fatal("[MeshFormat_stl::load] - unexpected end of file '%s'", path);
    }
    for (uint32_t k = 0; k < count; ++k) {
      const unsigned char *rec = buffer.data() + (size_t)k * FacetSize;
      const uint32_t i = done + k;
      for (int c = 0; c < 3; ++c) {
        unsigned char *v = vertices + (size_t)(3 * i + c) * stride;
        memcpy(v, rec + (3 + 3 * c) * sizeof(float), 3 * sizeof(float));
        if (normals) {
          memcpy(v + 3 * sizeof(float), rec, 3 * sizeof(float));
        }
        triangles[3 * (size_t)i + c] = 3 * i + c;
      }
    }
    done += count;
  }
  f.reset();
  std::cerr << "[stl done]\n";
}

MeshFormat_stl::Mesh *MeshFormat_stl::loadBinary(const char *path)
{
  std::unique_ptr<Mesh> mesh(new Mesh(TriangleMesh::MVFPtr(MVF::newPositionNormal())));
  readBinary(path, *mesh, true);
  return mesh.release();
}

MeshFormat_stl::Mesh *MeshFormat_stl::loadASCII(const char *path)
{
  Cadmo::CppHelpers::FileStream stream(path);
  Cadmo::CppHelpers::BasicParser parser(stream, true);

  const char *token = parser.readString();
  if (strcmp(token, "solid") != 0) {
    throw Fatal("[MeshFormat_stl::loadASCII] - file '%s' is not an ascii STL", path);
  }
  std::string name = parser.readString("\n");
  std::cerr << "[stl] loading mesh '" << name << "', file '" << path << "'" << std::endl;

  std::vector<t_VertexData> vertices;
  while (!parser.eof()) {
    token = parser.readString();
    if (strcmp(token, "endsolid") == 0) {
      break;
    }
    expectToken(token, "facet");
    expectToken(parser.readString(), "normal");
    t_VertexData v;
    for (int k = 0; k < 3; ++k) {
      v.normal.data()[k] = parser.readFloat();
    }
    expectToken(parser.readString(), "outer");
    expectToken(parser.readString(), "loop");
    for (int c = 0; c < 3; ++c) {
      expectToken(parser.readString(), "vertex");
      for (int k = 0; k < 3; ++k) {
        v.pos.data()[k] = parser.readFloat();
      }
      vertices.push_back(v);
    }
    expectToken(parser.readString(), "endloop");
    expectToken(parser.readString(), "endfacet");
  }

  const size_t nt = vertices.size() / 3;
  if (nt == 0) {
    throw Fatal("[MeshFormat_stl::loadASCII] - file '%s' has no triangles", path);
  }
  if (vertices.size() > (size_t)UINT32_MAX) {
    throw Fatal("[MeshFormat_stl::loadASCII] - file '%s' has too many triangles", path);
  }
  std::unique_ptr<Mesh> mesh(newMesh((uint)vertices.size(), (uint)nt));
  memcpy(mesh->vertices().data(), vertices.data(), vertices.size() * sizeof(t_VertexData));
  for (uint i = 0; i < (uint)nt; ++i) {
    Mesh::Triangle &tri = mesh->triangle(i);
    tri.data()[0] = 3 * i;
    tri.data()[1] = 3 * i + 1;
    tri.data()[2] = 3 * i + 2;
  }
  return mesh.release();
}

void MeshFormat_stl::save(const char *path, const TriangleMesh &mesh)
{
  CADMO_TRACE_CALLER_BEGIN
  mesh.checkCorners("[MeshFormat_stl::save]");
  FilePtr f(fopen(path, "wb"));
  if (!f) {
    failToWrite(path);
  }

  // Where the vertex normal lies, if the record has one right after the
  // position; otherwise facet normals are computed and nothing past the
  // position is read.
  bool hasNormal;
  const MVF *mvf = mesh.mvf().raw();
  if (mvf != nullptr) {
    const MVF::Attribute *a = mvf->find(MVF::Normal);
    hasNormal = a != nullptr && a->type == MVF::Float && a->numComponents == 3 && a->offset == 12 && a->size >= 12 &&
                mesh.sizeOfVertexData() >= 24;
  } else {
    hasNormal = mesh.sizeOfVertexData() >= 24;
  }

  unsigned char header[HeaderSize];
  memset(header, 0, sizeof(header));
  memcpy(header, HeaderText, sizeof(HeaderText) - 1);
  const uint32_t n = mesh.numTriangles();
  bool ok = fwrite(header, 1, sizeof(header), f.get()) == sizeof(header) && fwrite(&n, 4, 1, f.get()) == 1;

  const uint32_t chunk = 8192;
  std::vector<unsigned char> buffer((size_t)chunk * FacetSize);
  uint32_t done = 0;
  while (ok && done < n) {
    const uint32_t count = (n - done) < chunk ? (n - done) : chunk;
    for (uint32_t k = 0; k < count; ++k) {
      const uint *tri = mesh.triangleAt(done + k);
      const float *p[3] = {mesh.posAt(tri[0]), mesh.posAt(tri[1]), mesh.posAt(tri[2])};
      float values[12];
      if (hasNormal) {
        for (int a = 0; a < 3; ++a) {
          float sum = 0.0f;
          for (int c = 0; c < 3; ++c) {
            float nc;
            memcpy(&nc, (const unsigned char *)mesh.vertexAt(tri[c]) + 12 + 4 * a, sizeof(float));
            sum += nc;
          }
          values[a] = sum / 3.0f;
        }
      } else {
        Tuple<float, 3> fn = facetNormal(p[0], p[1], p[2]);
        memcpy(values, fn.data(), 3 * sizeof(float));
      }
      for (int c = 0; c < 3; ++c) {
        memcpy(values + 3 + 3 * c, p[c], 3 * sizeof(float));
      }
      unsigned char *rec = buffer.data() + (size_t)k * FacetSize;
      memcpy(rec, values, sizeof(values));
      rec[48] = 0;
      rec[49] = 0;
    }
    ok = fwrite(buffer.data(), FacetSize, count, f.get()) == count;
    done += count;
  }
  FILE *raw = f.release();
  if (fclose(raw) != 0) {
    ok = false;
  }
  if (!ok) {
    throw Fatal("[MeshFormat_stl::save] - error writing file '%s'", path);
  }
  CADMO_TRACE_CALLER_END
}

} // namespace Mesh
} // namespace Cadmo
