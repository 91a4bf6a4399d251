/*
 * Reads the text of a compiled level into one mesh. load() first takes model origins from a ".map"
 * file beside the input, if there is one, then walks the input and gathers vertices, triangles and
 * surfaces in a Collected, which buildMesh() copies into a mesh of exact size. AreaReader, the
 * parser and the MapText helpers share one stream, so each call goes on where the previous one
 * stopped and their order must follow the file's layout. Only models whose name starts with
 * "_area" add geometry. Saving always throws.
 */
#include "Cadmo/Mesh/MeshFormat_proc.h"

#include "Cadmo/CppHelpers/BasicParser.h"
#include "Cadmo/CppHelpers/FileStream.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/MapText.h"
#include "Cadmo/System/File.h"

#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using Cadmo::CppHelpers::BasicParser;
using Cadmo::CppHelpers::FileStream;
using Cadmo::Errors::Fatal;

namespace Cadmo {
namespace Mesh {

// The one plugin object: registers "proc" when the library is loaded.
static MeshFormat_proc s_MeshFormat_proc;

namespace {

// One surface of an area; its triangles are positions in Collected::triangles, not vertex indices.
struct SurfaceRead
{
  std::string material;
  std::vector<uint> triangles;
};

// Everything read from all areas of the file. Triangles index the shared vertex list directly,
// with the surface's base already added.
struct Collected
{
  std::vector<MeshFormat_proc::t_VertexData> vertices;
  std::vector<std::array<uint, 3>> triangles;
  std::vector<SurfaceRead> surfaces;
};

// Reads an area file token by token; every unexpected end is a Fatal.
class AreaReader
{
public:
  AreaReader(const char *path, FileStream &stream, BasicParser &parser)
    : m_Path(path), m_Stream(stream), m_Parser(parser)
  {}

  void skipTo(char c)
  {
    if (!MapText::skipTo(m_Stream, c)) {
      unexpectedEnd();
    }
  }
  // The integer that follows a comment "/* ... */".
  int32_t countAfterComment()
  {
    // The first slash opens the comment and the second closes it, which leaves the stream just
    // before the number. The comment's words are not checked.
    skipTo('/');
    skipTo('/');
    return readInt();
  }
  int32_t readInt()
  {
    if (!m_Parser.skipBlanks()) {
      unexpectedEnd();
    }
    // Looks at the character without taking it, since readInt() below still needs it as the first
    // of the number.
    const int c = m_Parser.readChar(false);
    if (!(c >= '0' && c <= '9') && c != '-' && c != '+') {
      throw Fatal("MeshFormat_proc::load - integer expected in '%s'", m_Path);
    }
    return m_Parser.readInt();
  }
  float readFloat()
  {
    if (!m_Parser.skipBlanks()) {
      unexpectedEnd();
    }
    return m_Parser.readFloat();
  }
  std::string quoted()
  {
    skipTo('"');
    std::string s;
    if (!MapText::readUntil(m_Stream, '"', s)) {
      unexpectedEnd();
    }
    return s;
  }
  [[noreturn]] void unexpectedEnd()
  {
    throw Fatal("MeshFormat_proc::load - unexpected end of file '%s'", m_Path);
  }
  [[noreturn]] void invalid(const char *what, int surface)
  {
    throw Fatal("MeshFormat_proc::load - %s in surface %d of '%s'", what, surface, m_Path);
  }

  // Borrowed, not owned: the path, stream and parser must outlive the reader.
  const char *m_Path;
  FileStream &m_Stream;
  BasicParser &m_Parser;
};

MeshFormat_proc::Mesh *buildMesh(const char *path, const Collected &in)
{
  CADMO_TRACE_CALLER_BEGIN
  if (in.vertices.empty() || in.triangles.empty()) {
    throw Fatal("MeshFormat_proc::load - file '%s' has no triangles", path);
  }
  // Indices are 32-bit and each triangle has three, so the triangle limit is a third of the range;
  // the casts below rely on this test.
  if (in.vertices.size() > (size_t)UINT32_MAX || in.triangles.size() > (size_t)UINT32_MAX / 3) {
    throw Fatal("MeshFormat_proc::load - file '%s' has too many triangles", path);
  }
  // Held by a smart pointer so that a throw while filling it frees the mesh; release() then passes
  // it to the caller.
  std::unique_ptr<MeshFormat_proc::Mesh> mesh(
      new MeshFormat_proc::Mesh(TriangleMesh::MVFPtr(MVF::newPositionNormalTexCoord())));
  mesh->allocate((uint)in.vertices.size(), (uint)in.triangles.size(), (uint)in.surfaces.size());
  memcpy(mesh->vertices().data(), in.vertices.data(), in.vertices.size() * sizeof(MeshFormat_proc::t_VertexData));
  for (size_t t = 0; t < in.triangles.size(); ++t) {
    memcpy(mesh->triangleAt((uint)t), in.triangles[t].data(), 3 * sizeof(uint));
  }
  for (size_t s = 0; s < in.surfaces.size(); ++s) {
    TriangleMesh::Surface &surface = mesh->surfaceAt((uint)s);
    surface.textureName = in.surfaces[s].material;
    surface.colour = v3f(1.0f);
    const std::vector<uint> &list = in.surfaces[s].triangles;
    surface.triangles.allocate((uint32_t)list.size());
    for (size_t k = 0; k < list.size(); ++k) {
      surface.triangles[(uint32_t)k] = list[k];
    }
  }
  return mesh.release();
  CADMO_TRACE_CALLER_END
}

} // namespace

MeshFormat_proc::MeshFormat_proc()
{
  registerSelf();
}

// Treats each outermost block as one entity and records its "origin" under its "model" name, with
// a zero origin when it gives none.
void MeshFormat_proc::readCompanionMap(const std::string &mapPath, OriginMap &origins)
{
  CADMO_TRACE_CALLER_BEGIN
  FileStream stream(mapPath);
  std::cerr << "Parsing map file: " << mapPath << std::endl;
  while (MapText::skipTo(stream, '{')) {
    std::string model;
    v3f origin(0.0f);
    bool closed = false;
    for (;;) {
      const int c = MapText::skipToAny(stream, "\"{}");
      if (c == -1) {
        break;
      }
      if (c == '}') {
        closed = true;
        break;
      }
      // A nested block is skipped whole, so that its quotes are not read as keys and its closing
      // brace does not end the entity.
      if (c == '{') {
        if (!MapText::skipBlock(stream)) {
          break;
        }
        continue;
      }
      std::string key, value;
      if (!MapText::readKeyValue(stream, key, value)) {
        break;
      }
      if (key == "model") {
        model = value;
      } else if (key == "origin") {
        MapText::parseOrigin(value, origin);
      }
    }
    // The text ended inside an entity: that entity is dropped, and those before it are kept.
    if (!closed) {
      break;
    }
    // emplace() keeps the first origin when a model name comes up again.
    origins.emplace(model, origin);
  }
  CADMO_TRACE_CALLER_END
}

TriangleMesh *MeshFormat_proc::load(const char *path)
{
  const std::string p(path);
  // Cuts five characters, the length of ".proc", without checking them: "level.proc" becomes
  // "level.map". A path of five characters or fewer is kept whole.
  const std::string mapPath = (p.size() > 5 ? p.substr(0, p.size() - 5) : p) + ".map";
  OriginMap origins;
  if (Cadmo::System::File::exists(mapPath)) {
    readCompanionMap(mapPath, origins);
  }

  Collected out;
  {
    CADMO_TRACE_CALLER_BEGIN
    FileStream stream(path);
    BasicParser parser(stream, true);
    AreaReader r(path, stream, parser);
    std::cerr << "Doom3 proc file: " << path << std::endl;
    for (;;) {
      const std::string token = parser.readString();
      if (token.empty()) {
        break;
      }
      if (token == "interAreaPortals") {
        r.skipTo('{');
        // A portal block that never closes ends the reading without an error; the areas gathered
        // so far still go to buildMesh().
        if (!MapText::skipBlock(stream)) {
          break;
        }
        continue;
      }
      if (token != "model") {
        continue;
      }
      r.skipTo('{');
      r.skipTo('/');
      r.skipTo('/');
      const std::string name = r.quoted();
      const auto found = origins.find(name);
      const v3f offset = found != origins.end() ? found->second : v3f(0.0f);
      // The body of such a model is not skipped in one go; the outer loop reads through its tokens
      // until the next keyword.
      if (name.compare(0, 5, "_area") != 0) {
        continue;
      }
      std::cerr << "model " << m_NumAreas << ": " << name << std::endl;
      ++m_NumAreas;
      const int32_t numSurfaces = r.countAfterComment();
      for (int32_t s = 0; s < numSurfaces; ++s) {
        // File indices restart at 0 in each surface. With 100 vertices already stored, index 2 of
        // this surface becomes 102.
        const uint base = (uint)out.vertices.size();
        r.skipTo('/');
        for (;;) {
          const std::string word = parser.readString();
          if (word.empty()) {
            r.unexpectedEnd();
          }
          if (word == "surface") {
            break;
          }
        }
        r.readInt();
        r.skipTo('/');
        r.skipTo('{');
        SurfaceRead surface;
        surface.material = r.quoted();
        // A decal surface is still read number by number to keep the stream in step, but stores no
        // vertices or triangles, so the next surface gets the same base.
        const bool decal = surface.material.find("decals") != std::string::npos;
        const int32_t numVertices = r.countAfterComment();
        const int32_t numIndices = r.countAfterComment();
        if (numVertices < 0 || numIndices < 0) {
          r.invalid("negative count", s);
        }
        if (numIndices % 3 != 0) {
          r.invalid("index count not a multiple of 3", s);
        }
        for (int32_t v = 0; v < numVertices; ++v) {
          r.skipTo('(');
          float f[8];
          // The file's order is position, texture coordinate, normal, which differs from the
          // record's, so fields are assigned by name.
          for (float &x : f) {
            x = r.readFloat();
          }
          r.skipTo(')');
          if (!decal) {
            MeshFormat_proc::t_VertexData vd;
            vd.pos = v3f(f[0], f[1], f[2]) + offset;
            vd.uv = v2f(f[3], f[4]);
            vd.normal = v3f(f[5], f[6], f[7]);
            out.vertices.push_back(vd);
          }
        }
        std::array<uint, 3> tri;
        for (int32_t i = 0; i < numIndices; ++i) {
          const int32_t index = r.readInt();
          // Tested against this surface's own count before the base is added, so a triangle cannot
          // reach another surface's vertices.
          if (index < 0 || index >= numVertices) {
            r.invalid("index outside the vertices", s);
          }
          tri[i % 3] = base + (uint)index;
          if (!decal && i % 3 == 2) {
            // The size before the push is the index the new triangle will get. With i at 5, the
            // second triangle of the surface is complete.
            surface.triangles.push_back((uint)out.triangles.size());
            out.triangles.push_back(tri);
          }
        }
        r.skipTo('}');
        out.surfaces.push_back(std::move(surface));
      }
      r.skipTo('}');
    }
    std::cerr << "       -> " << out.surfaces.size() << " surfaces" << std::endl;
    std::cerr << "       -> " << out.vertices.size() << " vertices" << std::endl;
    std::cerr << "       -> " << out.triangles.size() << " triangles" << std::endl;
    CADMO_TRACE_CALLER_END
  }
  return buildMesh(path, out);
}

void MeshFormat_proc::save(const char *path, const TriangleMesh &)
{
  throw Fatal("MeshFormat_proc::save - Sorry, cannot save in proc format: %s", path);
}

} // namespace Mesh
} // namespace Cadmo
