/*
 * Turns OBJ text into an indexed triangle mesh and writes meshes back as text. load() first runs
 * parseObj(), which fills one ObjData with raw number lists, corner index triples and triangle
 * numbers per material, reading material libraries on the way through loadMaterials(). If no face
 * had a normal field, computeNormals() then fills the normals in. buildMesh() comes last: it sorts
 * the corners so that equal triples meet, and fills vertices, triangles and surfaces. The order
 * matters, because parseObj() ends by checking the indices that both later steps use without a
 * check.
 */
#include "Cadmo/Mesh/MeshFormat_OBJ.h"

#include "Cadmo/CppHelpers/BasicParser.h"
#include "Cadmo/CppHelpers/FileStream.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/MeshFileHelpers.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/Sprint.h"
#include "Cadmo/System/Time.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using Cadmo::CppHelpers::BasicParser;
using Cadmo::CppHelpers::FileStream;
using Cadmo::Errors::Fatal;
using Cadmo::Math::Tuple;
using Cadmo::Mesh::FileHelpers::FilePtr;

namespace Cadmo {
namespace Mesh {

// The one plugin object: registers "obj" when the library is loaded.
static MeshFormat_OBJ s_MeshFormat_OBJ;

namespace {

typedef Tuple<float, 3> v3f;

// One face corner: 0-based position, texture and normal indices, -1 when
// absent.
struct Corner
{
  // p is never negative, because parseObj() demands a position for each corner; only t and n can
  // be -1.
  int32_t p, t, n;
};

// A corner's merge key; sorting the keys orders the vertices by position,
// then texture, then normal index.
struct Key
{
  int32_t p, t, n;
  // Division by 3 gives the triangle and the remainder its corner: 7 is corner 1 of triangle 2. As
  // the last sort criterion it makes each key distinct, so the sorted order does not depend on how
  // std::sort treats equal elements.
  uint32_t corner; // 3 * triangle + corner

  bool operator<(const Key &o) const
  {
    if (p != o.p) {
      return p < o.p;
    }
    if (t != o.t) {
      return t < o.t;
    }
    if (n != o.n) {
      return n < o.n;
    }
    return corner < o.corner;
  }
  bool sameVertex(const Key &o) const { return p == o.p && t == o.t && n == o.n; }
};

const char Blanks[] = " \t\r\n";

std::string strip(const char *text)
{
  std::string s(text);
  const size_t first = s.find_first_not_of(Blanks);
  // Text of blanks only has no first character to keep; without this exit substr() would be called
  // with npos and throw.
  if (first == std::string::npos) {
    return std::string();
  }
  const size_t last = s.find_last_not_of(Blanks);
  return s.substr(first, last - first + 1);
}

std::string lowerCase(std::string s)
{
  for (char &c : s) {
    // tolower() is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast to unsigned char.
    c = (char)tolower((unsigned char)c);
  }
  return s;
}

// Consumes everything up to and including the next line feed; true when a
// line feed was consumed (false at the end of the file).
bool skipLine(BasicParser &parser)
{
  FileStream &stream = parser.stream();
  for (;;) {
    const int c = stream.readChar();
    if (c == -1) {
      return false;
    }
    if (c == '\n') {
      return true;
    }
  }
}

// A material library named by "mtllib": in the OBJ file's own folder, where
// it is written with the file, whatever the working directory. An absolute
// name, which could be any file of the machine, gives the empty text (not
// read).
std::string libraryPath(const char *objPath, const std::string &name)
{
  if (name.empty() || name[0] == '/') {
    return std::string();
  }
  // For "models/car.obj" and "car.mtl" the slash is at 6, so the first 7 characters are kept and
  // the result is "models/car.mtl". An OBJ path without a slash leaves the name as it is.
  const std::string obj(objPath);
  const size_t slash = obj.rfind('/');
  return slash == std::string::npos ? name : obj.substr(0, slash + 1) + name;
}

// The largest 1-based index a face used in one list, and where: checked
// against the whole list at the end of the file.
struct IndexUse
{
  const char *what;
  // Starts at -1 so that a list no face indexed passes check() even when its count is 0.
  int64_t largest = -1;
  int line = 0;

  explicit IndexUse(const char *w) : what(w) {}

  // The 0-based index of 'i' in a list of 'count' elements read so far; 0 is
  // -1 (absent) unless 'required'.
  int32_t convert(int32_t i, size_t count, bool required, int line_)
  {
    // A positive index may point to an element that comes later in the file, so it cannot be
    // judged yet. Only the largest one and its line are kept, and check() compares them with the
    // final count.
    if (i > 0) {
      const int32_t index = i - 1;
      if (index > largest) {
        largest = index;
        line = line_;
      }
      return index;
    }
    if (i < 0) {
      // A negative index counts back from the elements read so far: -1 with 4 read gives 3, while
      // -5 gives -1 and is refused. It is settled here, so it never enters 'largest'. The sum is
      // made in 64 bits so that it cannot overflow.
      const int64_t index = (int64_t)count + (int64_t)i;
      if (index < 0) {
        throw Fatal("[MeshFormat_OBJ::load] - %s index %d out of range (%zu read), line %d", what, i, count, line_);
      }
      return (int32_t)index;
    }
    if (required) {
      throw Fatal("[MeshFormat_OBJ::load] - %s index 0 out of range, line %d", what, line_);
    }
    return -1;
  }

  void check(size_t count) const
  {
    // 'largest' is 0-based, so with 4 elements the value 4 already fails; the message adds 1 to
    // show the index as the file wrote it, 5.
    if (largest >= (int64_t)count) {
      throw Fatal("[MeshFormat_OBJ::load] - %s index %lld out of range (%zu read), line %d", what,
                  (long long)largest + 1, count, line);
    }
  }
};

// What the parse of one OBJ file collects.
struct ObjData
{
  std::vector<float> positions; // 3 per "v"
  std::vector<float> texcoords; // 2 per "vt"
  std::vector<float> normals;   // 3 per "vn"
  std::vector<Corner> corners;  // 3 per triangle
  // Triangle numbers per "usemtl" name. Each triangle is in exactly one list; the empty name holds
  // those without a material.
  std::map<std::string, std::vector<uint>> materials;
  MeshFormat_OBJ::MaterialLibrary library;
  int faces = 0, uvFaces = 0, nrmFaces = 0;

  size_t numTriangles() const { return corners.size() / 3; }
};

void parseObj(const char *path, ObjData &data)
{
  FileStream stream(path);
  BasicParser parser(stream, false);
  Cadmo::System::Spinner::start();

  // Triangles go to the empty name until a "usemtl" changes it. Keeping a pointer into the map is
  // valid, because std::map does not move its elements when others are inserted.
  std::vector<uint> *current = &data.materials[std::string()];
  IndexUse positionUse("position"), texcoordUse("texture"), normalUse("normal");
  int line = 1;
  bool lineEnded = true; // nothing read since the last line feed

  for (;;) {
    Cadmo::System::Spinner::step();
    const int statementLine = line;
    const char *token = parser.readString();
    // An empty token means either the end of the file or that nothing more was found on this line;
    // eof() tells them apart. This is also where the line feed after an ordinary statement is
    // consumed and counted.
    if (token[0] == '\0') {
      if (parser.eof()) {
        break;
      }
      if (skipLine(parser)) {
        ++line;
        lineEnded = true;
      }
      continue;
    }
    lineEnded = false;

    if (strcmp(token, "v") == 0 || strcmp(token, "vn") == 0) {
      std::vector<float> &list = token[1] == '\0' ? data.positions : data.normals;
      for (int k = 0; k < 3; ++k) {
        list.push_back(parser.readFloat());
      }
    } else if (strcmp(token, "vt") == 0) {
      data.texcoords.push_back(parser.readFloat());
      data.texcoords.push_back(parser.readFloat());
      // A third texture coordinate is optional. If the next character starts a number, it is read
      // and dropped, as otherwise it would be taken for the next statement's keyword.
      const int c = parser.readChar(false);
      if ((c >= '0' && c <= '9') || c == '-') {
        parser.readFloat();
      }
    } else if (strcmp(token, "f") == 0) {
      Corner face[MeshFormat_OBJ::MaxCorners];
      int count = 0;
      bool hasT = false, hasN = false;
      for (;;) {
        const int c = parser.readChar(false);
        // A comment ends the face as a line feed does.
        if (c == '\n' || c == -1 || c == '#') {
          break;
        }
        // Tested before the corner is stored, so the fixed array is never overrun: 16 corners fit,
        // and the 17th throws.
        if (count == MeshFormat_OBJ::MaxCorners) {
          throw Fatal("[MeshFormat_OBJ::load] - unsupported number of faces %d (max. %d)",
                      MeshFormat_OBJ::MaxCorners + 1, MeshFormat_OBJ::MaxCorners);
        }
        Corner &k = face[count++];
        k.p = positionUse.convert(parser.readInt(), data.positions.size() / 3, true, statementLine);
        k.t = -1;
        k.n = -1;
        // Handles the forms "7", "7/2", "7//3" and "7/2/3". In "7//3" the first slash is consumed,
        // the second one shows that the texture index is missing, and 3 is read as the normal
        // index and stored as 2.
        if (parser.readChar(false) == '/') {
          parser.readChar();
          if (parser.readChar(false) != '/') {
            k.t = texcoordUse.convert(parser.readInt(), data.texcoords.size() / 2, false, statementLine);
            hasT = true;
          }
          if (parser.readChar(false) == '/') {
            parser.readChar();
            k.n = normalUse.convert(parser.readInt(), data.normals.size() / 3, false, statementLine);
            hasN = true;
          }
        }
      }
      if (count < 3) {
        std::cerr << "[MeshFormat_OBJ::load] - WARNING face has less than 3 vertices" << std::endl;
      } else {
        ++data.faces;
        data.uvFaces += hasT ? 1 : 0;
        data.nrmFaces += hasN ? 1 : 0;
        // Fans the polygon around its first corner, giving count - 2 triangles: five corners give
        // (0,1,2), (0,2,3) and (0,3,4).
        for (int k = 2; k < count; ++k) {
          // Must come before the corners are added: until then numTriangles() is the number of the
          // triangle about to be stored.
          current->push_back((uint)data.numTriangles());
          data.corners.push_back(face[0]);
          data.corners.push_back(face[k - 1]);
          data.corners.push_back(face[k]);
        }
      }
    } else if (strcmp(token, "usemtl") == 0) {
      // A name used before continues its earlier list, so each material ends up as one surface
      // however often the file switches. A blank name goes back to the list without a material.
      current = &data.materials[strip(parser.readString("\n"))];
    } else if (strcmp(token, "mtllib") == 0) {
      // Materials only name textures: a library that cannot be read is
      // warned about and the mesh is loaded without it.
      const std::string name = strip(parser.readString("\n"));
      const std::string library = libraryPath(path, name);
      if (library.empty()) {
        std::cerr << "[MeshFormat_OBJ::load] - WARNING material library '" << name
                  << "' not read: not a path relative to the file, line " << line << std::endl;
      } else {
        try {
          // Entries are put straight into data.library, so those read before a failure stay
          // usable.
          MeshFormat_OBJ::loadMaterials(library.c_str(), data.library);
        } catch (const Fatal &e) {
          std::cerr << "[MeshFormat_OBJ::load] - WARNING material library not read: " << e.message() << std::endl;
        }
      }
    } else if (token[0] == '#' || strcmp(token, "g") == 0 || strcmp(token, "o") == 0 || strcmp(token, "s") == 0) {
      if (skipLine(parser)) {
        ++line;
        lineEnded = true;
      }
    } else {
      throw Fatal("[MeshFormat_OBJ::load] - cannot understand string '%s', line %d", token, statementLine);
    }
  }

  Cadmo::System::Spinner::end();
  // 'line' is the number of the line being read, so after a final line feed it is one too high:
  // "a" with a line feed leaves it at 2 for one line of text.
  const int lines = lineEnded ? line - 1 : line;
  std::cerr << Cadmo::System::sprint(" (read %d lines, %d faces, %d uvFace, %d nrmFaces)\n", lines, data.faces,
                                     data.uvFaces, data.nrmFaces);
  stream.close();

  // computeNormals() and vertexOf() index these lists directly, so forward references have to be
  // verified before the parse returns.
  positionUse.check(data.positions.size() / 3);
  texcoordUse.check(data.texcoords.size() / 2);
  normalUse.check(data.normals.size() / 3);
  if (data.corners.empty()) {
    throw Fatal("[MeshFormat_OBJ::load] - file '%s' has no triangles", path);
  }
  // buildMesh() counts corners and stores them in Key::corner as 32-bit values.
  if (data.corners.size() > (size_t)UINT32_MAX) {
    throw Fatal("[MeshFormat_OBJ::load] - file '%s' has too many triangles", path);
  }
}

// Normals of the positions: the sum of the unit normals of the triangles at
// each position, made unit length; every corner takes its position's normal.
void computeNormals(ObjData &data)
{
  // Replaces whatever "vn" lines the file had, since no face referred to them. There is now one
  // normal per position.
  data.normals.assign(data.positions.size(), 0.0f);
  const float *pos = data.positions.data();
  const size_t nt = data.numTriangles();
  for (size_t i = 0; i < nt; ++i) {
    Corner *c = &data.corners[3 * i];
    const v3f n = FileHelpers::facetNormal(pos + 3 * c[0].p, pos + 3 * c[1].p, pos + 3 * c[2].p);
    for (int k = 0; k < 3; ++k) {
      // Using the position index as normal index means that the computed normals never split a
      // vertex during the merge.
      c[k].n = c[k].p;
      float *dst = &data.normals[3 * (size_t)c[k].p];
      dst[0] += n[0];
      dst[1] += n[1];
      dst[2] += n[2];
    }
  }
  // Two facets with normals (1,0,0) and (0,1,0) at one position sum to (1,1,0), which becomes
  // about (0.707,0.707,0).
  for (size_t i = 0; i < data.normals.size(); i += 3) {
    const v3f n = FileHelpers::unitOrZero(v3f(data.normals[i], data.normals[i + 1], data.normals[i + 2]));
    memcpy(&data.normals[i], n.data(), sizeof(float) * 3);
  }
}

MeshFormat_OBJ::t_VertexData vertexOf(const ObjData &data, const Key &key)
{
  MeshFormat_OBJ::t_VertexData v;
  const float *p = &data.positions[3 * (size_t)key.p];
  v.pos = v3f(p[0], p[1], p[2]);
  // A corner can still be without a normal when the file has normal fields on some faces only,
  // because load() then computes none. It gets a fixed unit vector.
  if (key.n >= 0) {
    const float *n = &data.normals[3 * (size_t)key.n];
    v.normal = v3f(n[0], n[1], n[2]);
  } else {
    v.normal = v3f(1.0f, 0.0f, 0.0f);
  }
  if (key.t >= 0) {
    const float *t = &data.texcoords[2 * (size_t)key.t];
    v.texcoord = Tuple<float, 2>(t[0], t[1]);
  } else {
    v.texcoord = Tuple<float, 2>(0.0f, 0.0f);
  }
  return v;
}

// Merges the corners into vertices and builds the mesh with its surfaces.
MeshFormat_OBJ::Mesh *buildMesh(const ObjData &data)
{
  typedef MeshFormat_OBJ::Mesh Mesh;
  const uint32_t numCorners = (uint32_t)data.corners.size();
  const uint nt = numCorners / 3;

  std::vector<Key> keys(numCorners);
  // Starts at 1 because the first key always opens a vertex; parseObj() has refused files without
  // corners, so there is one.
  uint nv = 1;
  {
    Cadmo::System::Timer timer("[OBJ] unique vertices");
    for (uint32_t i = 0; i < numCorners; ++i) {
      const Corner &c = data.corners[i];
      keys[i] = Key{c.p, c.t, c.n, i};
    }
    // Brings equal triples next to each other, so comparing neighbours is enough. A quad split
    // into two triangles has 6 corners but, with 4 different triples, 4 vertices.
    std::sort(keys.begin(), keys.end());
    for (uint32_t i = 1; i < numCorners; ++i) {
      nv += keys[i].sameVertex(keys[i - 1]) ? 0 : 1;
    }
  }
  std::cerr << "[MeshFormat_OBJ::load] - " << nv << " unique vertices\n";

  Cadmo::System::Timer timer("[OBJ] create mesh");
  std::unique_ptr<Mesh> mesh(new Mesh(TriangleMesh::MVFPtr(MVF::newPositionNormalTexCoord())));
  // The entry with the empty name is always in the map and gets no surface. Its triangles are in
  // the mesh but in no surface.
  const uint ns = (uint)data.materials.size() - 1;
  mesh->allocate(nv, nt, ns);
  uint vertex = 0;
  // Repeats the neighbour comparison that counted nv, so 'vertex' ends at nv - 1. Each vertex is
  // written once, at the first key of its run, while each key fills in its own triangle corner.
  for (uint32_t i = 0; i < numCorners; ++i) {
    if (i == 0 || !keys[i].sameVertex(keys[i - 1])) {
      vertex += i == 0 ? 0 : 1;
      mesh->vertex(vertex) = vertexOf(data, keys[i]);
    }
    mesh->triangle(keys[i].corner / 3).data()[keys[i].corner % 3] = vertex;
  }

  uint s = 0;
  // The map is ordered by name, so surfaces come out in that order and not in file order. A
  // material without triangles still gets an empty surface, which matches the count in ns.
  for (const auto &material : data.materials) {
    if (material.first.empty()) {
      continue;
    }
    TriangleMesh::Surface &surface = mesh->surfaceAt(s++);
    // The match is exact, including case. A material the library lacks leaves the texture name
    // empty.
    auto texture = data.library.find(material.first);
    surface.textureName = texture == data.library.end() ? std::string() : texture->second;
    surface.colour = v3f(1.0f, 1.0f, 1.0f);
    surface.triangles.allocate((uint)material.second.size());
    if (!material.second.empty()) {
      memcpy(surface.triangles.data(), material.second.data(), material.second.size() * sizeof(uint));
    }
  }
  return mesh.release();
}

} // namespace

MeshFormat_OBJ::MeshFormat_OBJ()
{
  registerSelf();
}

TriangleMesh *MeshFormat_OBJ::load(const char *path)
{
  Cadmo::System::Timer loadTimer("[OBJ] load");
  ObjData data;
  // buildMesh() subtracts this entry when it counts the surfaces, so it must exist even if all
  // triangles have a material.
  data.materials[std::string()];
  CADMO_TRACE_CALLER_BEGIN
  Cadmo::System::Timer parseTimer("[OBJ] parse");
  parseObj(path, data);
  CADMO_TRACE_CALLER_END

  if (data.nrmFaces == 0) {
    Cadmo::System::Timer timer("[OBJ] normals");
    std::cerr << "[MeshFormat_OBJ::load] - computing normals (none provided)\n";
    computeNormals(data);
  }

  CADMO_TRACE_CALLER_BEGIN
  return buildMesh(data);
  CADMO_TRACE_CALLER_END
}

void MeshFormat_OBJ::loadMaterials(const char *path, MaterialLibrary &library)
{
  CADMO_TRACE_CALLER_BEGIN
  std::cerr << "[MeshFormat_OBJ] reading materials from " << path << std::endl;
  FileStream stream(path);
  BasicParser parser(stream, false);
  // A texture line before the first "newmtl" is stored under the empty name, which buildMesh()
  // never looks up.
  std::string current;
  while (!parser.eof()) {
    // Only a space ends a keyword: a line feed left by the statement before
    // is part of it and stripped.
    const std::string keyword = lowerCase(strip(parser.readString(" ")));
    if (keyword == "newmtl") {
      current = strip(parser.readString("\n"));
      std::cerr << "New material: [" << current << "]" << std::endl;
    } else if (keyword == "map_kd") {
      const std::string texture = strip(parser.readString("\n"));
      std::cerr << "[" << current << "|" << texture << "]" << std::endl;
      library.emplace(current, texture);
    } else {
      skipLine(parser);
    }
  }
  CADMO_TRACE_CALLER_END
}

void MeshFormat_OBJ::save(const char *path, const TriangleMesh &mesh)
{
  // Runs before fopen(), whose "w" mode empties an existing file, so a mesh refused here leaves
  // that file as it was.
  mesh.checkCorners("[MeshFormat_OBJ::save]");
  FilePtr f(fopen(path, "w"));
  if (!f) {
    failToWrite(path);
  }
  FILE *out = f.get();
  const uint nv = mesh.numVertices();
  const uint nt = mesh.numTriangles();
  const int recordSize = mesh.sizeOfVertexData();

  // Records too short for a normal get the normals computed from the
  // triangles, as the reader computes them.
  std::vector<v3f> computed;
  // The layout is judged by record size alone: bytes 12 to 23 are taken as the normal and bytes 24
  // to 31 as the texture coordinate.
  if (recordSize < 24) {
    computed.assign(nv, v3f(0.0f));
    for (uint i = 0; i < nt; ++i) {
      const uint *tri = mesh.triangleAt(i);
      const v3f n = FileHelpers::facetNormal(mesh.posAt(tri[0]), mesh.posAt(tri[1]), mesh.posAt(tri[2]));
      for (int k = 0; k < 3; ++k) {
        computed[tri[k]] = computed[tri[k]] + n;
      }
    }
    for (v3f &n : computed) {
      n = FileHelpers::unitOrZero(n);
    }
  }

  for (uint i = 0; i < nv; ++i) {
    const float *p = mesh.posAt(i);
    // %g keeps six significant digits, so 0.12345678 is written as 0.123457.
    fprintf(out, "v %g %g %g\n", p[0], p[1], p[2]);
  }
  for (uint i = 0; i < nv; ++i) {
    float uv[2] = {0.0f, 0.0f};
    if (recordSize >= 32) {
      memcpy(uv, (const unsigned char *)mesh.vertexAt(i) + 24, sizeof(uv));
    }
    fprintf(out, "vt %g %g\n", uv[0], uv[1]);
  }
  for (uint i = 0; i < nv; ++i) {
    float n[3];
    if (recordSize >= 24) {
      memcpy(n, (const unsigned char *)mesh.vertexAt(i) + 12, sizeof(n));
    } else {
      memcpy(n, computed[i].data(), sizeof(n));
    }
    fprintf(out, "vn %g %g %g\n", n[0], n[1], n[2]);
  }
  for (uint i = 0; i < nt; ++i) {
    const uint *tri = mesh.triangleAt(i);
    // OBJ indices start at 1. The loops above write exactly one "v", "vt" and "vn" per vertex in
    // the same order, so one number serves for all three; a loop that skipped a vertex would shift
    // its list.
    const unsigned a = tri[0] + 1, b = tri[1] + 1, c = tri[2] + 1;
    fprintf(out, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, c, c, c);
  }
  FileHelpers::closeWritten(f, "[MeshFormat_OBJ::save]", path);
}

} // namespace Mesh
} // namespace Cadmo
