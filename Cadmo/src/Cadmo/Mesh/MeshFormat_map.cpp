/*
 * Turns the text of a level map into one indexed triangle mesh. The load method walks the entities
 * and handles each primitive as it meets it: a brush is clipped into faces by Brush and appended
 * to a shared Collected at once, while patches are kept aside and tessellated after the last
 * entity, so their vertices follow those of the brushes. Until buildMesh copies Collected into the
 * final mesh, coordinates have the opposite sign to the file's. Its negation restores them: a
 * patch point at x = 64 is held as -64 and comes out as 64.
 */
#include "Cadmo/Mesh/MeshFormat_map.h"

#include "Cadmo/CppHelpers/BasicParser.h"
#include "Cadmo/CppHelpers/FileStream.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Geometry/Brush.h"
#include "Cadmo/Math/Vector.h"
#include "Cadmo/Mesh/MapText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using Cadmo::CppHelpers::BasicParser;
using Cadmo::CppHelpers::FileStream;
using Cadmo::Errors::Fatal;
using Cadmo::Geometry::Brush;
using Cadmo::Geometry::Polygon;

namespace Cadmo {
namespace Mesh {

// The one plugin object: registers "map" when the library is loaded.
static MeshFormat_map s_MeshFormat_map;

namespace {

const char *const ErrorInFile = "MeshFormat_map::load - error in file";

// The largest patch read: points a side, and points in all.
const int MaxPatchSide = 4096;
// Both limits count: 4096 x 256 points are exactly 1048576 and pass, while 4096 x 4096 pass the
// side limit but fail this one.
const long long MaxPatchPoints = 1LL << 20;
// The most planes a brush is read with: each plane is tried against every
// face so far, so that a brush's time grows with its planes' square. Convex
// brushes drawn by hand have a few dozen.
const int MaxBrushPlanes = 1024;

// A patch's control grid: point (i, j) at i + j * w, negated as read.
struct Patch
{
  int w = 0, h = 0;
  std::vector<v3f> points;
};

// The growing output of one load.
struct Collected
{
  // Indices in triangles refer to this list; it is append-only, so the index of a stored vertex
  // stays valid.
  std::vector<MeshFormat_map::t_VertexData> vertices;
  std::vector<std::array<uint, 3>> triangles;
  // The lists hold positions in triangles, not vertex indices.
  std::map<std::string, std::vector<uint>> materials; // by name, byte-wise
  int portals = 0;
};

// Prints the offending character before throwing; -1 stands for the end of the file and is printed
// as byte 255.
[[noreturn]] void errorInFile(int c)
{
  std::cerr << char(c == -1 ? 255 : c) << std::endl;
  throw Fatal("%s", ErrorInFile);
}

float dot3(const v3f &a, const v3f &b)
{
  return a.data()[0] * b.data()[0] + a.data()[1] * b.data()[1] + a.data()[2] * b.data()[2];
}

// One brush, numbered 'number' in the file: its lines up to the closing
// brace, then the primitive's brace.
void readBrush(BasicParser &parser, Brush &brush, int number)
{
  FileStream &s = parser.stream();
  if (!MapText::skipTo(s, '{')) {
    errorInFile(-1);
  }
  // The closing brace is tested before the limit, so a brush of exactly 1024 planes is accepted
  // and the 1025th plane is refused.
  for (int planes = 0;; ++planes) {
    const int c = parser.readChar();
    if (c == '}') {
      break;
    }
    if (planes == MaxBrushPlanes) {
      throw Fatal("MeshFormat_map::load - brush %d has more than %d planes in '%s'", number, MaxBrushPlanes,
                  s.path().c_str());
    }
    if (c != '(') {
      errorInFile(c);
    }
    float p[4];
    for (float &x : p) {
      x = parser.readFloat();
    }
    Brush::UVTransform uv;
    // A plane line reads ( a b c d ) ( ( 3 numbers ) ( 3 numbers ) ) "material". Once one
    // delimiter is missing, ok stays false and the rest of the line's reads are skipped, so a
    // single test at the end covers them all.
    bool ok = MapText::skipTo(s, ')') && MapText::skipTo(s, '(') && MapText::skipTo(s, '(');
    for (int k = 0; ok && k < 3; ++k) {
      uv[k] = parser.readFloat();
    }
    ok = ok && MapText::skipTo(s, ')') && MapText::skipTo(s, '(');
    for (int k = 3; ok && k < 6; ++k) {
      uv[k] = parser.readFloat();
    }
    std::string material;
    ok = ok && MapText::skipTo(s, ')') && MapText::skipTo(s, ')') && MapText::skipTo(s, '"') &&
         MapText::readUntil(s, '"', material);
    if (!ok) {
      errorInFile(-1);
    }
    // Drops whatever follows the material name on the line, so that the next readChar starts at a
    // new plane or at the closing brace.
    MapText::skipTo(s, '\n');
    // The fourth number goes first, as emitBrush expects. With the line's ( 1 0 0 -64 ), emitBrush
    // takes the plane's centre as (-64, 0, 0), which buildMesh turns into x = 64.
    brush.addPlane(v4f(p[3], p[0], p[1], p[2]), material, uv);
  }
  // Without this the primitive's own brace would be left for load, which would take it for the end
  // of the entity.
  MapText::skipTo(s, '}');
}

// One patch; false when the file ends inside its points (the patch is then
// incomplete and dropped).
bool readPatch(BasicParser &parser, bool def3, Patch &patch)
{
  FileStream &s = parser.stream();
  auto readHeaderInt = [&]() {
    if (!parser.skipBlanks()) {
      errorInFile(-1);
    }
    return parser.readInt();
  };
  // Only patchDef2 has its opening brace skipped explicitly; for patchDef3 the search goes
  // straight to the parenthesis of the header.
  if ((!def3 && !MapText::skipTo(s, '{')) || !MapText::skipTo(s, '(')) {
    errorInFile(-1);
  }
  patch.w = readHeaderInt();
  patch.h = readHeaderInt();
  // A patchDef3 header carries two more integers after the sides; they are read to move past them
  // and not used.
  if (def3) {
    readHeaderInt();
    readHeaderInt();
  }
  if (!MapText::skipTo(s, '(')) {
    errorInFile(-1);
  }
  // Real grids are a few dozen points a side. The sides are checked as read,
  // before any loop runs over them; a side below 1 holds no point.
  const int w = patch.w > 0 ? patch.w : 0, h = patch.h > 0 ? patch.h : 0;
  if (w > MaxPatchSide || h > MaxPatchSide || (long long)w * (long long)h > MaxPatchPoints) {
    throw Fatal("MeshFormat_map::load - patch of %d x %d points in '%s'", patch.w, patch.h, s.path().c_str());
  }
  // From here on the sides are the clamped ones, so a negative side gives an empty grid and
  // tessellatePatch finds no block in it.
  patch.w = w;
  patch.h = h;
  patch.points.assign((size_t)w * (size_t)h, v3f(0.0f));
  // The file lists the points with j running fastest, whereas storage has i running fastest: with
  // w = 3, point (2, 1) is the sixth stored, at index 5.
  for (int i = 0; i < w; ++i) {
    if (!MapText::skipTo(s, '(')) {
      return false;
    }
    for (int j = 0; j < h; ++j) {
      if (!MapText::skipTo(s, '(')) {
        return false;
      }
      const float x = parser.readFloat(), y = parser.readFloat(), z = parser.readFloat();
      patch.points[(size_t)i + (size_t)j * (size_t)w] = v3f(-x, -y, -z);
    }
  }
  // Closes the patch definition and then the primitive. The results are ignored: a file that ends
  // here still has all the patch's points.
  MapText::skipTo(s, '}');
  MapText::skipTo(s, '}');
  return true;
}

// The faces of one closed brush into the lists; false (nothing added) when a
// face point lies at the starting square's extent.
bool emitBrush(const Brush &brush, Collected &out)
{
  // All faces are checked before the first one is added, including those whose material is skipped
  // below, so a rejected brush leaves no partial output behind.
  for (const Polygon &poly : brush.m_Polygons) {
    for (uint32_t i = 0; i < poly.size(); ++i) {
      for (int k = 0; k < 3; ++k) {
        const float c = poly.m_Pts[i].data()[k];
        if (c >= 1e6f || c <= -1e6f) {
          return false;
        }
      }
    }
  }
  // Polygons, planes, materials and texture transforms are parallel lists: index f means the same
  // face in each.
  for (size_t f = 0; f < brush.numFaces(); ++f) {
    const std::string &material = brush.m_Materials[f];
    // These are substring tests, made in order: a name containing both "nodraw" and "visportal" is
    // skipped here and not counted as a portal.
    if (material.find("nodraw") != std::string::npos || material.find("player_clip") != std::string::npos) {
      continue;
    }
    if (material.find("visportal") != std::string::npos) {
      ++out.portals;
      continue;
    }
    const Polygon &poly = brush.m_Polygons[f];
    const uint32_t k = poly.size();
    const v4f &plane = brush.m_Planes[f];
    const v3f n(plane.data()[1], plane.data()[2], plane.data()[3]);
    const auto [U, V] = Cadmo::Math::Vector::frame(n);
    // Texture coordinates are measured from this point of the plane along U and V, not from a
    // corner of the face.
    const v3f centre = n * plane.data()[0];
    const Brush::UVTransform &t = brush.m_UVTrsfms[f];
    v3f normal(0.0f);
    // The face is flat, so its first three points give the normal for all its vertices. With fewer
    // points the normal stays zero and the fan below adds no triangle.
    if (k >= 3) {
      normal = Cadmo::Math::normalize(Cadmo::Math::cross(poly.m_Pts[1] - poly.m_Pts[0], poly.m_Pts[2] - poly.m_Pts[0]));
    }
    const uint b = (uint)out.vertices.size();
    for (uint32_t i = 0; i < k; ++i) {
      const v3f &p = poly.m_Pts[i];
      const v3f q = p - centre;
      const float s = dot3(q, U), tt = dot3(q, V);
      MeshFormat_map::t_VertexData v;
      v.pos = p;
      v.normal = normal;
      // The six numbers form two rows of an affine map. With t = (0.5, 0, 1, 0, 0.5, 0), s = 4 and
      // tt = 2, the result is u = 3 and v = 1.
      v.uv = v2f(s * t[0] + tt * t[1] + t[2], s * t[3] + tt * t[4] + t[5]);
      out.vertices.push_back(v);
    }
    std::vector<uint> &list = out.materials[material];
    // A fan around the first point, which suits convex faces: five points give (0, 1, 2), (0, 2,
    // 3) and (0, 3, 4), each offset by b.
    for (uint m = 1; m + 1 < k; ++m) {
      list.push_back((uint)out.triangles.size());
      out.triangles.push_back({b, b + m, b + m + 1});
    }
  }
  return true;
}

// Quadratic Bezier and its derivative.
v3f bezier(float t, const v3f &p0, const v3f &p1, const v3f &p2)
{
  // The usual weights in powers of t: t = 0 gives p0, t = 1 gives p2, and t = 0.5 gives p0 / 4 +
  // p1 / 2 + p2 / 4.
  return p0 + (p1 - p0) * (2.0f * t) + (p0 - p1 * 2.0f + p2) * (t * t);
}
v3f bezierDerivative(float t, const v3f &p0, const v3f &p1, const v3f &p2)
{
  return (p1 - p0) * 2.0f + (p0 - p1 * 2.0f + p2) * (2.0f * t);
}

// One biquadratic block: control point (a, b) at c[a + 3 b].
struct Block
{
  v3f c[9];

  // Evaluates the three rows at u, then uses the results as control points of a curve in v.
  v3f point(float u, float v) const
  {
    v3f r[3];
    for (int k = 0; k < 3; ++k) {
      r[k] = bezier(u, c[3 * k], c[3 * k + 1], c[3 * k + 2]);
    }
    return bezier(v, r[0], r[1], r[2]);
  }

  // Crosses the two tangents: du blends the rows' u derivatives along v, dv differentiates the
  // curve through the rows' points. The order du, dv fixes the side the normal points to.
  v3f normal(float u, float v) const
  {
    v3f r[3], dr[3];
    for (int k = 0; k < 3; ++k) {
      r[k] = bezier(u, c[3 * k], c[3 * k + 1], c[3 * k + 2]);
      dr[k] = bezierDerivative(u, c[3 * k], c[3 * k + 1], c[3 * k + 2]);
    }
    const v3f du = Cadmo::Math::normalize(bezier(v, dr[0], dr[1], dr[2]));
    const v3f dv = Cadmo::Math::normalize(bezierDerivative(v, r[0], r[1], r[2]));
    return Cadmo::Math::cross(du, dv);
  }
};

// Samples the block on an A x B grid and refines it until the middle of each tested grid edge lies
// within the tolerance, in map units, of the surface point at the same parameters. The two
// directions are refined separately, so a block curved one way gets extra points that way only.
void tessellateBlock(const Block &block, Collected &out)
{
  const float tolerance = 0.5f;
  int A = 4, B = 4;
  std::vector<v3f> grid;
  for (;;) {
    grid.resize((size_t)A * (size_t)B);
    for (int b = 0; b < B; ++b) {
      for (int a = 0; a < A; ++a) {
        // Doubling 4 points to 8 changes the spacing from 1/3 to 1/7, so old samples do not fall
        // on the new grid and all are computed again.
        grid[a + b * A] = block.point(float(a) / float(A - 1), float(b) / float(B - 1));
      }
    }
    float errU = 0.0f, errV = 0.0f;
    for (int b = 0; b + 1 < B; ++b) {
      for (int a = 0; a + 1 < A; ++a) {
        const v3f &q = grid[a + b * A];
        const v3f su = block.point((float(a) + 0.5f) / float(A - 1), float(b) / float(B - 1));
        const v3f sv = block.point(float(a) / float(A - 1), (float(b) + 0.5f) / float(B - 1));
        errU = std::max(errU, Cadmo::Math::length(su - (q + grid[a + 1 + b * A]) * 0.5f));
        errV = std::max(errV, Cadmo::Math::length(sv - (q + grid[a + (b + 1) * A]) * 0.5f));
      }
    }
    const int nextA = errU > tolerance ? 2 * A : A;
    const int nextB = errV > tolerance ? 2 * B : B;
    // Points a side go 4, 8, 16, 32. When either direction asks for 64, refinement stops for both
    // and the current grid is used even if its error is above the tolerance.
    if ((nextA == A && nextB == B) || nextA >= 64 || nextB >= 64) {
      break;
    }
    A = nextA;
    B = nextB;
  }
  const uint base = (uint)out.vertices.size();
  for (int b = 0; b < B; ++b) {
    for (int a = 0; a < A; ++a) {
      const float u = float(a) / float(A - 1), v = float(b) / float(B - 1);
      MeshFormat_map::t_VertexData vd;
      vd.pos = grid[a + b * A];
      vd.normal = block.normal(u, v);
      vd.uv = v2f(0.0f);
      out.vertices.push_back(vd);
    }
  }
  auto vi = [&](int a, int b) { return base + (uint)a + (uint)b * (uint)A; };
  for (int b = 1; b < B; ++b) {
    for (int a = 1; a < A; ++a) {
      // Each grid cell is split along the same diagonal. These triangles enter no material list,
      // so they are in the mesh but belong to no surface.
      out.triangles.push_back({vi(a - 1, b - 1), vi(a, b - 1), vi(a, b)});
      out.triangles.push_back({vi(a - 1, b - 1), vi(a, b), vi(a - 1, b)});
    }
  }
}

// Neighbouring blocks share a row or column of control points, hence the step of 2: w = 5 gives
// blocks at 0 and 2, both using column 2. A side below 3 gives no block.
void tessellatePatch(const Patch &patch, Collected &out)
{
  for (int j0 = 0; j0 + 2 < patch.h; j0 += 2) {
    for (int i0 = 0; i0 + 2 < patch.w; i0 += 2) {
      Block block;
      for (int b = 0; b < 3; ++b) {
        for (int a = 0; a < 3; ++a) {
          block.c[a + 3 * b] = patch.points[(size_t)(i0 + a) + (size_t)(j0 + b) * (size_t)patch.w];
        }
      }
      tessellateBlock(block, out);
    }
  }
}

MeshFormat_map::Mesh *buildMesh(const char *path, const Collected &in)
{
  // Also reached by a map whose faces were all skipped for their material or whose brushes were
  // all left out.
  if (in.vertices.empty() || in.triangles.empty()) {
    throw Fatal("MeshFormat_map::load - file '%s' has no triangles", path);
  }
  if (in.vertices.size() > (size_t)UINT32_MAX || in.triangles.size() > (size_t)UINT32_MAX / 3) {
    throw Fatal("MeshFormat_map::load - file '%s' has too many triangles", path);
  }
  // Held by unique_ptr until the release at the end, so an exception during allocation or copying
  // frees the mesh.
  std::unique_ptr<MeshFormat_map::Mesh> mesh(
      new MeshFormat_map::Mesh(TriangleMesh::MVFPtr(MVF::newPositionNormalTexCoord())));
  mesh->allocate((uint)in.vertices.size(), (uint)in.triangles.size(), (uint)in.materials.size());
  for (size_t i = 0; i < in.vertices.size(); ++i) {
    MeshFormat_map::t_VertexData &v = mesh->vertex((uint)i);
    v = in.vertices[i];
    v.pos = -v.pos;
    v.normal = -v.normal;
  }
  for (size_t t = 0; t < in.triangles.size(); ++t) {
    memcpy(mesh->triangleAt((uint)t), in.triangles[t].data(), 3 * sizeof(uint));
  }
  uint s = 0;
  // Surfaces are numbered in the order of the map's names, not in the order the materials appear
  // in the file.
  for (const auto &[name, list] : in.materials) {
    TriangleMesh::Surface &surface = mesh->surfaceAt(s++);
    surface.textureName = name;
    surface.colour = v3f(1.0f);
    surface.triangles.allocate((uint32_t)list.size());
    for (size_t k = 0; k < list.size(); ++k) {
      surface.triangles[(uint32_t)k] = list[k];
    }
  }
  return mesh.release();
}

} // namespace

MeshFormat_map::MeshFormat_map()
{
  registerSelf();
}

TriangleMesh *MeshFormat_map::load(const char *path)
{
  CADMO_TRACE_CALLER_BEGIN
  FileStream stream(path);
  BasicParser parser(stream, true);
  std::cerr << "Doom3 map file: " << path << std::endl;

  Collected out;
  std::vector<Patch> patches;
  // Gathered and printed after the parsing loop; an exception thrown while parsing means they are
  // not shown.
  std::ostringstream warnings;
  int numEntities = 0, numBrushes = 0;
  bool ended = false;
  while (!ended && MapText::skipTo(stream, '{')) {
    ++numEntities;
    v3f origin(0.0f);
    for (;;) {
      // A quote starts a key and value pair, an opening brace a primitive, and a closing brace
      // ends the entity.
      const int c = MapText::skipToAny(stream, "\"{}");
      if (c == -1) {
        ended = true;
        break;
      }
      if (c == '}') {
        break;
      }
      if (c == '"') {
        std::string key, value;
        if (!MapText::readKeyValue(stream, key, value)) {
          ended = true;
          break;
        }
        if (key == "origin") {
          // Applies to the brushes that follow within this entity, since each is moved as soon as
          // it is read; the next entity starts from zero again.
          MapText::parseOrigin(value, origin);
        }
        continue;
      }
      const std::string token = parser.readString();
      if (token == "brushDef3") {
        Brush brush;
        readBrush(parser, brush, numBrushes);
        // Brush points are still negated here, so the origin is subtracted: x = 8 with an origin
        // of 100 is held as -8, becomes -108 and comes out as 108.
        brush.translate(-origin);
        // Numbers start at 0 and also count brushes left out, so a warning's number matches the
        // brush's place in the file.
        const int number = numBrushes++;
        if (brush.overflowed()) {
          warnings << "       -> warning: brush " << number << " has a face of more than "
                   << CADMO_POLYGON_MAX_VERTICES << " points, left out.\n";
        } else if (!emitBrush(brush, out)) {
          warnings << "       -> warning: brush " << number << " not closed.\n";
        }
      } else if (token == "patchDef2" || token == "patchDef3") {
        Patch patch;
        // A file cut off inside a patch still yields a mesh from what came before, whereas one cut
        // off inside a brush's plane makes readBrush throw.
        if (!readPatch(parser, token == "patchDef3", patch)) {
          ended = true;
          break;
        }
        patches.push_back(std::move(patch));
      } else {
        std::cerr << "       -> unknown primitive " << token << std::endl;
      }
    }
  }
  std::cerr << warnings.str();
  std::cerr << "       -> " << numEntities << " entities" << std::endl;
  std::cerr << "       -> " << numBrushes << " brushes" << std::endl;
  std::cerr << "       -> " << out.portals << " portals" << std::endl;
  std::cerr << "       -> " << patches.size() << " patches" << std::endl;
  for (const Patch &patch : patches) {
    tessellatePatch(patch, out);
  }
  return buildMesh(path, out);
  CADMO_TRACE_CALLER_END
}

void MeshFormat_map::save(const char *path, const TriangleMesh &)
{
  // Throws before touching the path, so a file already there is left as it was.
  throw Fatal("MeshFormat_map::save - Sorry, cannot save in map format: %s", path);
}

} // namespace Mesh
} // namespace Cadmo
