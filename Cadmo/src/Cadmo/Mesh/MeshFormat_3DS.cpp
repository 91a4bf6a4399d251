/*
 * Loads a 3DS file into one triangle mesh with normals, texture coordinates and a surface per
 * material. The file is scanned first; lib3ds then parses the scan's bytes from memory through a
 * set of callbacks. Its meshes and materials are put back into file order and compared with the
 * scan, so that both can be used with the same index. Only then are all meshes joined into one,
 * each mesh's point indices shifted by the number of points before it. Saving is not supported.
 */
#include "Cadmo/Mesh/MeshFormat_3DS.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/Scan3DS.h"

#include <lib3ds/file.h>
#include <lib3ds/io.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using Cadmo::Errors::Fatal;

namespace Cadmo {
namespace Mesh {

// The one plugin object: registers "3ds" when the library is loaded.
static MeshFormat_3DS s_MeshFormat_3DS;

namespace {

struct FileFree
{
  void operator()(Lib3dsFile *f) const { lib3ds_file_free(f); }
};

struct IoFree
{
  void operator()(Lib3dsIo *io) const { lib3ds_io_free(io); }
};

// lib3ds reads the scan's checked bytes from memory.
struct MemoryReader
{
  // A reference, not a copy: the vector must outlive every read made through this object.
  const std::vector<unsigned char> &bytes;
  size_t at = 0;

  static Lib3dsBool error(void *) { return LIB3DS_FALSE; }
  static long seek(void *self, long offset, Lib3dsIoSeek origin)
  {
    MemoryReader *r = static_cast<MemoryReader *>(self);
    const long base = origin == LIB3DS_SEEK_SET ? 0 : origin == LIB3DS_SEEK_CUR ? long(r->at) : long(r->bytes.size());
    const long to = base + offset;
    // A position equal to the size is allowed, as the end of the data. Keeping the position within
    // the size is what stops the subtraction in read from wrapping below zero.
    if (to < 0 || to > long(r->bytes.size())) {
      return -1;
    }
    r->at = size_t(to);
    return 0;
  }
  static long tell(void *self) { return long(static_cast<MemoryReader *>(self)->at); }
  static size_t read(void *self, void *buffer, size_t size)
  {
    MemoryReader *r = static_cast<MemoryReader *>(self);
    // Near the end the request is cut to what is left; the returned count tells lib3ds that it got
    // less than it asked for.
    const size_t n = std::min(size, r->bytes.size() - r->at);
    memcpy(buffer, r->bytes.data() + r->at, n);
    r->at += n;
    return n;
  }
  static size_t write(void *, const void *, size_t) { return 0; }
};

// lib3ds keeps its lists sorted by name, equal names in file order: the
// k-th entry of a name in the file is the k-th entry of that name in the list.
template <class T>
std::vector<T *> inFileOrder(T *first, const std::vector<std::string> &names, const char *path)
{
  // A multimap keeps equal keys in insertion order, so entries of one name stay in the order
  // lib3ds lists them.
  std::multimap<std::string, T *> byName;
  size_t count = 0;
  for (T *p = first; p != nullptr; p = p->next) {
    byName.emplace(p->name, p);
    ++count;
  }
  if (count != names.size()) {
    throw Fatal("[MeshFormat_3DS::load] - file '%s' is damaged: lib3ds read another structure", path);
  }
  std::map<std::string, size_t> seen;
  std::vector<T *> ordered;
  for (const std::string &name : names) {
    auto range = byName.equal_range(name);
    // The number of times this name came up before. For the names A, B, A the second A gets k = 1
    // and so takes the second entry called A.
    size_t k = seen[name]++;
    auto it = range.first;
    while (k > 0 && it != range.second) {
      ++it;
      --k;
    }
    // Reached when the scan has a name more often than lib3ds does, or one that lib3ds lacks, even
    // though the totals agree.
    if (it == range.second) {
      throw Fatal("[MeshFormat_3DS::load] - file '%s' is damaged: lib3ds read another structure", path);
    }
    ordered.push_back(it->second);
  }
  return ordered;
}

} // namespace

MeshFormat_3DS::MeshFormat_3DS()
{
  registerSelf();
}

TriangleMesh *MeshFormat_3DS::load(const char *path)
{
  Scan3DS scan = Scan3DS::scan(path);
  MemoryReader reader{scan.reader};
  std::unique_ptr<Lib3dsIo, IoFree> io(lib3ds_io_new(&reader, MemoryReader::error, MemoryReader::seek,
                                                     MemoryReader::tell, MemoryReader::read, MemoryReader::write));
  std::unique_ptr<Lib3dsFile, FileFree> file(lib3ds_file_new());
  if (!io || !file) {
    throw Fatal("[MeshFormat_3DS::load] - out of memory reading '%s'", path);
  }
  if (!lib3ds_file_read(file.get(), io.get())) {
    throw Fatal("[MeshFormat_3DS::load] - file '%s' is damaged: lib3ds cannot read it", path);
  }
  // Freed before the bytes are, because its callbacks read them through the reader. The swap below
  // gives the vector's memory back at once, which clear() would not promise.
  io.reset();
  std::vector<unsigned char>().swap(scan.reader); // lib3ds holds what is needed
  const std::vector<Lib3dsMesh *> meshes = inFileOrder(file->meshes, [&] {
    std::vector<std::string> names;
    for (const Scan3DS::MeshEntry &m : scan.meshes) {
      names.push_back(m.name);
    }
    return names;
  }(), path);
  const std::vector<Lib3dsMaterial *> materials = inFileOrder(file->materials, scan.materials, path);

  // What the scan checked is what lib3ds holds.
  uint64_t V = 0, T = 0;
  // The scan's entries can be indexed with m because inFileOrder returns exactly one mesh per
  // scanned name, in the same order.
  for (size_t m = 0; m < meshes.size(); ++m) {
    if (meshes[m]->points != scan.meshes[m].points || meshes[m]->faces != scan.meshes[m].faces) {
      throw Fatal("[MeshFormat_3DS::load] - file '%s' is damaged: lib3ds read another structure", path);
    }
    V += meshes[m]->points;
    T += meshes[m]->faces;
  }
  const uint S = (uint)materials.size();
  // A face's material: the first material of its name in file order.
  std::map<std::string, int> materialIndex;
  for (size_t i = 0; i < scan.materials.size(); ++i) {
    if (!scan.materials[i].empty()) {
      // emplace keeps an existing entry, so a repeated name stays with its first index. Empty
      // names are left out, so a face without a material name joins no surface.
      materialIndex.emplace(scan.materials[i], (int)i);
    }
  }

  std::cerr << "[3ds] " << V << " vertices, " << T << " triangles " << S << " surfaces" << std::endl;
  if (V == 0 || T == 0) {
    throw Fatal("[MeshFormat_3DS::load] - file '%s' has no triangles", path);
  }
  // Dividing by 3 keeps the count of triangle corners, three per triangle, within 32 bits as well.
  if (V > UINT32_MAX || T > UINT32_MAX / 3) {
    throw Fatal("[MeshFormat_3DS::load] - file '%s' has too many triangles", path);
  }
  // Owned here until the final release, so an exception on the way frees the partly filled mesh.
  std::unique_ptr<Mesh> mesh(new Mesh(TriangleMesh::MVFPtr(MVF::newPositionNormalTexCoord())));
  mesh->allocate((uint)V, (uint)T, S);
  // The faces give each point they use its normal; a point no face uses keeps
  // a zero normal.
  for (uint i = 0; i < (uint)V; ++i) {
    mesh->vertex(i).normal = v3f(0.0f);
  }

  // Three corner normals (three floats each) per face.
  std::vector<std::vector<float>> normals(meshes.size());
  for (size_t m = 0; m < meshes.size(); ++m) {
    if (meshes[m]->faces > 0) {
      normals[m].resize(9 * size_t(meshes[m]->faces));
      lib3ds_mesh_calculate_normals(meshes[m], reinterpret_cast<Lib3dsVector *>(normals[m].data()));
    }
  }
  std::cerr << "[3DS] num materials: " << S << std::endl;

  std::vector<std::vector<uint>> lists(S);
  // offset is the number of points in the meshes already joined, and t the triangle index across
  // all meshes. If the first mesh has 8 points, point 0 of the second becomes vertex 8.
  uint offset = 0, t = 0;
  for (size_t m = 0; m < meshes.size(); ++m) {
    const Lib3dsMesh *lm = meshes[m];
    for (uint f = 0; f < lm->faces; ++f, ++t) {
      const Lib3dsFace &face = lm->faceL[f];
      uint *tri = mesh->triangleAt(t);
      for (int c = 0; c < 3; ++c) {
        tri[c] = face.points[c] + offset;
        // Nine floats per face, three per corner: corner 1 of face 2 starts at 9 * 2 + 3 * 1 = 21.
        const float *n = &normals[m][9 * size_t(f) + 3 * c];
        // A point shared by several faces keeps the normal written by the last of them; nothing is
        // averaged.
        mesh->vertex(tri[c]).normal = v3f(n[0], n[1], n[2]);
      }
      const auto found = materialIndex.find(face.material);
      // A face whose material name is unknown stays in the mesh but is listed in no surface.
      if (found != materialIndex.end()) {
        lists[found->second].push_back(t);
      }
    }
    offset += lm->points;
  }
  // Normals were written above; positions and texture coordinates now.
  offset = 0;
  for (size_t m = 0; m < meshes.size(); ++m) {
    const Lib3dsMesh *lm = meshes[m];
    for (uint i = 0; i < lm->points; ++i) {
      t_VertexData &v = mesh->vertex(offset + i);
      v.pos = v3f(lm->pointL[i].pos[0], lm->pointL[i].pos[1], lm->pointL[i].pos[2]);
      // The second texture coordinate is flipped, so 0.25 becomes 0.75. A mesh may have fewer
      // texels than points; the points beyond them get (0, 0).
      v.uv = i < lm->texels ? v2f(lm->texelL[i][0], 1.0f - lm->texelL[i][1]) : v2f(0.0f);
    }
    offset += lm->points;
  }
  for (uint i = 0; i < S; ++i) {
    TriangleMesh::Surface &surface = mesh->surfaceAt(i);
    // materials and lists share the file's material order, so index i means the same material in
    // both.
    surface.colour = v3f(materials[i]->diffuse[0], materials[i]->diffuse[1], materials[i]->diffuse[2]);
    surface.triangles.allocate((uint32_t)lists[i].size());
    for (size_t k = 0; k < lists[i].size(); ++k) {
      surface.triangles[(uint32_t)k] = lists[i][k];
    }
  }
  return mesh.release();
}

// Throws on every call, before any file is opened.
void MeshFormat_3DS::save(const char *path, const TriangleMesh &)
{
  throw Fatal("MeshFormat_3DS::save - Sorry, cannot save in 3DS format (NYI): %s", path);
}

} // namespace Mesh
} // namespace Cadmo
