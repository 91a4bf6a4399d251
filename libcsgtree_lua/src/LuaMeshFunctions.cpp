// The mesh functions of the scene language: the queries that read a mesh
// shape into tables (vertices, triangles, vertex normals, local edge sizes),
// flip, merge_vertices, the linear offsets (erode, linear_offsets), the convex
// hull and the mesh writers (dump, dump_union). Scene units (millimetres).
#include "luabindings.h"

#include "CSGTree_mesh.h"
#include "CSGTree_op.h"
#include "CSGTree_script.h"
#include "CSGTree_tessellated.h"
#include "CSGTreeVisitor.h"
#include "LuaLimits.h"
#include "LuaValueCost.h"
#include "ScriptHost.h"
#include "meshops/CSGTreeMeshOps.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Geometry/ConvexHull.h"
#include "Cadmo/Mesh/TriangleMeshFormat.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"
#include "Cadmo/Mesh/VertexFormat_dynamic.h"
#include "Cadmo/System/FileRewrite.h"

extern "C" {
#include <lua.h>
}

#include <luabind/luabind.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3d;
using Cadmo::Math::v3f;

namespace {

// The mesh of a shape's root: a mesh node's own, a sphere's or cone's
// tessellation (brought up to date); null for any other node.
t_MeshPtr rootMesh(const CSGTree::Holder &root)
{
  if (root.isNull()) {
    return t_MeshPtr();
  }
  // The mesh is returned in the node's own coordinates; callers that need scene positions apply
  // the node's transform themselves.
  if (const CSGTree_mesh *mesh = dynamic_cast<const CSGTree_mesh *>(root.raw())) {
    return mesh->mesh();
  }
  if (const CSGTree_tessellated *t = dynamic_cast<const CSGTree_tessellated *>(root.raw())) {
    return t->getMesh();
  }
  return t_MeshPtr();
}

bool isNil(const lua_Shape *s) { return s == nullptr || s->tree.isNull(); }

// The mesh that the queries read, or their errors.
t_MeshPtr queriedMesh(const lua_Shape *s)
{
  if (isNil(s)) {
    throw Cadmo::Errors::Fatal("[mesh_information] nil shape");
  }
  // Only the root counts, so a union of meshes is refused here although lua_convex_hull accepts
  // one.
  t_MeshPtr mesh = rootMesh(s->tree);
  if (mesh.isNull()) {
    throw Cadmo::Errors::Fatal("[mesh_information] only works on mesh primitives");
  }
  return mesh;
}

// A table value as a Vector; anything else raises the binding's cast error.
const lua_Vector &vectorValue(const luabind::object &value) { return *luabind::object_cast<lua_Vector *>(value); }

// Moves the result so that its box has the centre of the source's box.
void recentre(const CSGTree::Holder &result, const CSGTree::Holder &source)
{
  const CSGTree::Box a = computeBBox(source);
  const CSGTree::Box b = computeBBox(result);
  v3f shift;
  for (int i = 0; i < 3; ++i) {
    // Difference of the two box centres per axis: a source from 0 to 10 and a result from 2 to 6
    // have centres 5 and 4, so the shift is 1.
    shift[i] = (a.mins[i] + a.maxs[i]) / 2.0f - (b.mins[i] + b.maxs[i]) / 2.0f;
  }
  // The translation is multiplied on the left, so it acts after the result's own transform and
  // moves the shape along the scene axes.
  result->setTransform(Cadmo::Math::translationMatrix(shift) * result->transform());
}

// The points of the meshes, spheres and cones reachable from the root through
// unions, placed in the scene; the same order as a depth-first visit with the
// children in collection order. Iterative: unions may nest very deep.
void gatherHullPoints(const CSGTree::Holder &root, std::vector<v3d> &points)
{
  // An explicit stack of nodes, each with the accumulated transform of the unions above it.
  std::vector<std::pair<CSGTree::Holder, m4x4f>> pending;
  pending.emplace_back(root, m4x4f::identity());
  std::vector<CSGTree::Holder> children;
  while (!pending.empty()) {
    // The entry is moved out before pop_back destroys it; the pushes further down may also
    // reallocate the vector.
    auto [node, parent] = std::move(pending.back());
    pending.pop_back();
    if (node.isNull()) {
      continue;
    }
    const m4x4f c = parent * node->transform();
    if (const CSGTree_op *op = dynamic_cast<const CSGTree_op *>(node.raw())) {
      if (op->kind() == CSGTree_op::e_Union) {
        children.clear();
        op->collectChildren(children);
        // Pushed in reverse because the stack hands back the last entry first: children A, B, C go
        // in as C, B, A and are visited as A, B, C.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
          pending.emplace_back(*it, c);
        }
      }
      // Other operations, a difference for instance, are skipped with everything below them and
      // add no points.
      continue;
    }
    t_MeshPtr mesh = rootMesh(node);
    if (mesh.isNull()) {
      continue;
    }
    const uint32_t n = mesh->numVertices();
    for (uint32_t i = 0; i < n; ++i) {
      const v3f p = c.mulPoint(mesh->position(i));
      points.emplace_back(p[0], p[1], p[2]);
    }
  }
}

// The vertex record of dump_union's mesh: position and normal.
struct PositionNormal
{
  // lua_dump_union writes this record straight into the vertex memory of a mesh made with the
  // newPositionNormal format, so the fields and their order must match that format.
  v3f pos;
  v3f normal;
};

// Without the permission for Lua's io and os libraries a scene writes mesh
// files only below its own folder or the working folder (links followed),
// where a scene keeps its results; anywhere else takes the permission.
void requireWritableByScene(lua_State *L, const std::string &fileName, const char *function)
{
  // There may be no script for this state; then just the working folder is open to the write.
  const Script *script = ScriptHost::scriptOf(L);
  if (script != nullptr && !script->host().isNull() && script->host()->allowIoAndOs()) {
    return;
  }
  if ((script != nullptr && Cadmo::System::File::rewritesWithin(fileName, script->folder())) ||
      Cadmo::System::File::rewritesWithin(fileName, ".")) {
    return;
  }
  throw Cadmo::Errors::Fatal("[%s] '%s' lies outside the scene's folder and the working folder: writing there "
                             "needs the io/os permission (--io_os, or the preference allow_io_os)",
                             function, fileName.c_str());
}

} // namespace

luabind::object lua_mesh_vertices(lua_State *L, lua_Shape *s)
{
  t_MeshPtr mesh = queriedMesh(s);
  // Positions are placed with the shape's transform, so the table holds scene coordinates.
  const m4x4f &m = s->tree->transform();
  const uint32_t n = mesh->numVertices();
  // The room is checked before the table is made, so a mesh too large for the budget fails before
  // the table starts to grow.
  LuaValueCost::checkRoomFor(LuaValueCost::vectorList(n), "the table mesh_vertices makes of %u vertices", n);
  luabind::object result = luabind::newtable(L);
  for (uint32_t i = 0; i < n; ++i) {
    const v3f p = m.mulPoint(mesh->position(i));
    result[i + 1] = lua_Vector(p[0], p[1], p[2], 0.0f);
  }
  return result;
}

luabind::object lua_mesh_triangles(lua_State *L, lua_Shape *s)
{
  t_MeshPtr mesh = queriedMesh(s);
  const uint32_t n = mesh->numTriangles();
  LuaValueCost::checkRoomFor(LuaValueCost::vectorList(n), "the table mesh_triangles makes of %u triangles", n);
  luabind::object result = luabind::newtable(L);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t *t = mesh->triangleAt(k);
    // Indices are raised by one to match Lua tables: corners 0, 1, 2 become 1, 2, 3 and can index
    // the table from lua_mesh_vertices directly.
    result[k + 1] = lua_Vector(float(t[0] + 1), float(t[1] + 1), float(t[2] + 1), 0.0f);
  }
  return result;
}

// Averages unit triangle normals per vertex, so small and large triangles weigh the same. The sums
// are gathered in one pass over the triangles and normalised in a second pass over the vertices.
luabind::object lua_mesh_normals(lua_State *L, lua_Shape *s)
{
  t_MeshPtr mesh = queriedMesh(s);
  // Must come before the loops, because the corner indices are used to address the per-vertex
  // arrays without a further test.
  mesh->checkCorners("[mesh_normals]");
  const uint32_t nv = mesh->numVertices();
  // Covers the two working arrays and is held until the function returns; the result table is
  // checked separately on the next line.
  const LuaMemoryBudget::Charge work =
    LuaValueCost::chargeFor(uint64_t(nv) * (sizeof(v3f) + sizeof(uint32_t)), "mesh_normals over %u vertices", nv);
  LuaValueCost::checkRoomFor(LuaValueCost::vectorList(nv), "the table mesh_normals makes of %u vertices", nv);
  std::vector<v3f> sum(nv, v3f(0.0f));
  std::vector<uint32_t> count(nv, 0);
  const uint32_t nt = mesh->numTriangles();
  for (uint32_t k = 0; k < nt; ++k) {
    const uint32_t *t = mesh->triangleAt(k);
    const v3f a = mesh->position(t[0]);
    v3f n = cross(mesh->position(t[1]) - a, mesh->position(t[2]) - a);
    const float len = length(n);
    // A triangle without area has no direction: it adds nothing.
    if (!(len > 0.0f) || !std::isfinite(len)) {
      continue;
    }
    n = n / len;
    for (int j = 0; j < 3; ++j) {
      const uint32_t v = t[j];
      // A normal pointing against the vertex's sum so far is turned round, so triangles of
      // opposite winding do not cancel: with a sum of (0,0,1), a normal (0,0,-1) is added as
      // (0,0,1). The turned normal is then used for the remaining corners of the triangle, so the
      // result depends on triangle order.
      if (dot(n, sum[v]) < 0.0f) {
        n = -n;
      }
      sum[v] = sum[v] + n;
      ++count[v];
    }
  }
  luabind::object result = luabind::newtable(L);
  for (uint32_t v = 0; v < nv; ++v) {
    lua_Vector out(0.0f, 0.0f, 0.0f, 0.0f);
    const float len = length(sum[v]);
    // Vertices without a usable triangle keep the zero vector, which also avoids a division by
    // zero.
    if (count[v] > 0 && len > 0.0f) {
      out = lua_Vector(sum[v][0] / len, sum[v][1] / len, sum[v][2] / len, 0.0f);
    }
    result[v + 1] = out;
  }
  return result;
}

// Gives each vertex the mean length of the edges that meet there, taken triangle by triangle. An
// edge shared by two triangles thus counts twice, a border edge once. Lengths are measured in the
// mesh's own coordinates.
luabind::object lua_mesh_local_edge_size(lua_State *L, lua_Shape *s)
{
  t_MeshPtr mesh = queriedMesh(s);
  mesh->checkCorners("[mesh_local_edge_size]");
  const uint32_t nv = mesh->numVertices();
  const LuaMemoryBudget::Charge work = LuaValueCost::chargeFor(uint64_t(nv) * (sizeof(float) + sizeof(uint32_t)),
                                                               "mesh_local_edge_size over %u vertices", nv);
  LuaValueCost::checkRoomFor(LuaValueCost::numberList(nv), "the table mesh_local_edge_size makes of %u vertices", nv);
  std::vector<float> sum(nv, 0.0f);
  std::vector<uint32_t> count(nv, 0);
  const uint32_t nt = mesh->numTriangles();
  for (uint32_t k = 0; k < nt; ++k) {
    const uint32_t *t = mesh->triangleAt(k);
    for (int j = 0; j < 3; ++j) {
      const v3f p = mesh->position(t[j]);
      // The two other corners are reached by index modulo 3. In a single 3-4-5 triangle the vertex
      // at the right angle collects 3 + 4 over a count of 2, which gives 3.5.
      sum[t[j]] += length(p - mesh->position(t[(j + 1) % 3]));
      sum[t[j]] += length(p - mesh->position(t[(j + 2) % 3]));
      count[t[j]] += 2;
    }
  }
  luabind::object result = luabind::newtable(L);
  for (uint32_t v = 0; v < nv; ++v) {
    // A vertex that no triangle uses has a count of 0 and gets 0 instead of a division by zero.
    result[v + 1] = count[v] > 0 ? sum[v] / float(count[v]) : 0.0f;
  }
  return result;
}

luabind::object lua_flip(lua_State *L, lua_Shape *s)
{
  if (isNil(s)) {
    throw Cadmo::Errors::Fatal("[flip] nil shape");
  }
  return newRecordedShape(L, flipMesh(s->tree));
}

luabind::object lua_merge_vertices(lua_State *L, lua_Shape *s)
{
  if (isNil(s)) {
    throw Cadmo::Errors::Fatal("[merge_vertices] nil shape");
  }
  // The copy it merges and, while it merges, a sort key (a position and an
  // index), a group and a representative per vertex and the reordered
  // vertices. The result keeps the copy's storage: its charge stays.
  LuaMemoryBudget::Charge work;
  uint64_t copyBytes = 0;
  // A shape whose root is not a mesh node skips the estimate, so both the charge and copyBytes
  // stay empty and mergeVertices is left to deal with it.
  const CSGTree_mesh *node = dynamic_cast<const CSGTree_mesh *>(s->tree.raw());
  if (node != nullptr && !node->mesh().isNull()) {
    const t_MeshPtr &mesh = node->mesh();
    const uint64_t nv = mesh->numVertices(), nt = mesh->numTriangles();
    // The size is a signed int; clamping it at 0 keeps a negative value from becoming a huge
    // unsigned one.
    const uint64_t vertexBytes = uint64_t(std::max(mesh->sizeOfVertexData(), 0));
    copyBytes = nv * vertexBytes + nt * 3 * sizeof(uint32_t);
    // With 1000 vertices of 24 bytes and 2000 triangles the copy takes 24000 + 24000 = 48000
    // bytes. The merge adds 1000 * (24 + 16 + 8) = 48000, so 96000 are charged before the work
    // begins.
    work = LuaValueCost::chargeFor(copyBytes + nv * (vertexBytes + 4 * sizeof(float) + 2 * sizeof(uint32_t)),
                                   "merge_vertices of a mesh of %llu vertices and %llu triangles",
                                   (unsigned long long)nv, (unsigned long long)nt);
  }
  const CSGTree::Holder merged = mergeVertices(s->tree);
  // Once the merge is done the charge shrinks to the copy alone, 48000 in the example, and moves
  // into the new shape, which carries it from then on.
  work.resize(size_t(copyBytes), "");
  return newRecordedShape(L, merged, std::move(work));
}

luabind::object lua_erode(lua_State *L, lua_Shape *s, float distance)
{
  if (isNil(s)) {
    throw Cadmo::Errors::Fatal("[erode] nil shape");
  }
  // A distance of exactly 0 returns an empty object, which Lua sees as nil, and not the shape
  // itself.
  if (distance == 0.0f) {
    return luabind::object();
  }
  // One record per axis with the sign reversed: a distance of 2 becomes an offset of -2 along x, y
  // and z, and a negative distance gives positive offsets.
  const std::vector<OffsetRecord> offsets = {
    {v3f(1.0f, 0.0f, 0.0f), -distance},
    {v3f(0.0f, 1.0f, 0.0f), -distance},
    {v3f(0.0f, 0.0f, 1.0f), -distance},
  };
  // linearOffset is reached only by meshes and tessellated shapes; other nodes yield whatever the
  // script's global Void holds at the time of the call.
  if (dynamic_cast<const CSGTree_mesh *>(s->tree.raw()) == nullptr &&
      dynamic_cast<const CSGTree_tessellated *>(s->tree.raw()) == nullptr) {
    return luabind::globals(L)["Void"];
  }
  CSGTree::Holder result;
  try {
    // A failure is thrown again with a hint about merged vertices, and the original message is
    // kept at its end.
    result = linearOffset(s->tree, offsets);
  } catch (const Cadmo::Errors::Fatal &e) {
    throw Cadmo::Errors::Fatal("[erode/dilate] operation failed. Make sure the shape vertices are merged (i.e., use "
                               "'merge_vertices')\n%s",
                               e.message());
  }
  // Puts the centre of the result's box back on that of the source, so the shape changes around
  // its middle.
  recentre(result, s->tree);
  return newRecordedShape(L, result);
}

// Reads both tables completely before any geometry is touched, so a bad entry throws with no shape
// recorded. Amounts and directions are paired by the order in which the tables are traversed, not
// by key.
luabind::object lua_linear_offsets(lua_State *L, lua_Shape *s, const luabind::object &directions,
                                   const luabind::object &amounts)
{
  if (isNil(s)) {
    throw Cadmo::Errors::Fatal("[linear_offsets] nil shape");
  }
  if (luabind::type(directions) != LUA_TTABLE) {
    throw Cadmo::Errors::Fatal("[linear_offsets] (second arg) expecting a table of directions");
  }
  if (luabind::type(amounts) != LUA_TTABLE) {
    throw Cadmo::Errors::Fatal("[linear_offsets] (third arg) expecting a table of amounts");
  }
  std::vector<OffsetRecord> offsets;
  for (luabind::iterator it(directions), end; it != end; ++it) {
    const lua_Vector &d = vectorValue(*it);
    // The distance starts at 0, and a direction without an amount keeps it: three directions with
    // two amounts leave the third at 0. More amounts than directions is an error.
    offsets.push_back(OffsetRecord{v3f(d.x, d.y, d.z), 0.0f});
  }
  std::vector<float> values;
  for (luabind::iterator it(amounts), end; it != end; ++it) {
    luabind::object value = *it;
    if (luabind::type(value) != LUA_TNUMBER) {
      // Numeric strings are refused too, with the binding's own cast error.
      throw luabind::cast_failed(L, typeid(float));
    }
    values.push_back(luabind::object_cast<float>(value));
  }
  if (values.size() > offsets.size()) {
    throw Cadmo::Errors::Fatal("[linear_offsets] %zu amounts for %zu directions", values.size(), offsets.size());
  }
  for (size_t k = 0; k < values.size(); ++k) {
    offsets[k].distance = values[k];
  }
  CSGTree::Holder result = linearOffset(s->tree, offsets);
  recentre(result, s->tree);
  return newRecordedShape(L, result);
}

// Takes points from a table of Vectors or from a shape's meshes, computes the hull in doubles and
// builds a new mesh node from it. Points of a shape are already in scene coordinates, so the new
// node gets no transform here.
luabind::object lua_convex_hull(lua_State *L, const luabind::object &source)
{
  static const char *const k_NoPoints = "[convex_hull] only applies to meshes, union of meshes or tables of points";
  std::vector<v3d> points;
  const int type = luabind::type(source);
  if (type == LUA_TTABLE) {
    for (luabind::iterator it(source), end; it != end; ++it) {
      const lua_Vector &p = vectorValue(*it);
      points.emplace_back(p.x, p.y, p.z);
    }
    if (points.empty()) {
      throw Cadmo::Errors::Fatal("[convex_hull] no points in given table");
    }
  } else {
    lua_Shape *s = nullptr;
    if (type == LUA_TUSERDATA) {
      // The cast that does not throw lets userdata of another type end in the same message as nil
      // and other unsuitable values.
      boost::optional<lua_Shape *> cast = luabind::object_cast_nothrow<lua_Shape *>(source);
      if (cast) {
        s = *cast;
      }
    }
    if (isNil(s)) {
      throw Cadmo::Errors::Fatal("%s", k_NoPoints);
    }
    gatherHullPoints(s->tree, points);
    if (points.empty()) {
      throw Cadmo::Errors::Fatal("%s", k_NoPoints);
    }
  }
  Cadmo::Geometry::Hull3D hull;
  Cadmo::Geometry::ConvexHull::compute3D(hull, points);
  // The unique_ptr owns the mesh while it is being filled and gives it up only when the node is
  // built below, so an exception in between does not leak it.
  std::unique_ptr<t_SceneMesh> mesh(newSceneMesh(unsigned(hull.m_Vertices.size()), unsigned(hull.m_Elements.size())));
  for (size_t i = 0; i < hull.m_Vertices.size(); ++i) {
    float *p = mesh->posAt(uint32_t(i));
    for (int c = 0; c < 3; ++c) {
      p[c] = float(hull.m_Vertices[i][c]);
    }
  }
  for (size_t k = 0; k < hull.m_Elements.size(); ++k) {
    uint32_t *t = mesh->triangleAt(uint32_t(k));
    for (int c = 0; c < 3; ++c) {
      t[c] = uint32_t(hull.m_Elements[k][c]);
    }
  }
  CSGTree::Holder node(new CSGTree_mesh(t_MeshPtr(mesh.release()), "convex_hull", false, ""));
  return newRecordedShape(L, node);
}

void lua_dump(lua_State *L, lua_Shape *s, const std::string &fileName)
{
  if (isNil(s)) {
    throw Cadmo::Errors::Fatal("[dump] nil shape");
  }
  t_MeshPtr mesh = rootMesh(s->tree);
  if (mesh.isNull()) {
    throw Cadmo::Errors::Fatal("[dump] only applies to meshes");
  }
  requireWritableByScene(L, fileName, "dump");
  // The transform is applied to a clone, because the shape's mesh may be shared and must keep its
  // own coordinates.
  std::unique_ptr<Cadmo::Mesh::TriangleMesh> copy(mesh->clone());
  copy->applyTransform(s->tree->transform());
  Cadmo::Mesh::saveTriangleMesh(fileName.c_str(), *copy);
}

// Writes the meshes as one by appending their vertices and triangles; no boolean operation takes
// place, so overlapping parts stay as they are. A first pass checks and counts, a second copies
// into a mesh of exactly that size.
void lua_dump_union(lua_State *L, const luabind::object &shapes, const std::string &fileName)
{
  if (luabind::type(shapes) != LUA_TTABLE) {
    throw Cadmo::Errors::Fatal("[dump_mesh_union] (first arg) expecting a table");
  }
  std::vector<std::pair<t_MeshPtr, m4x4f>> meshes;
  // The totals are 64 bits wide so that their sum can be compared with the 32-bit limit below
  // before it is narrowed.
  uint64_t nv = 0, nt = 0;
  for (luabind::iterator it(shapes), end; it != end; ++it) {
    const lua_Shape *s = luabind::object_cast<lua_Shape *>(*it);
    t_MeshPtr mesh = isNil(s) ? t_MeshPtr() : rootMesh(s->tree);
    if (mesh.isNull()) {
      throw Cadmo::Errors::Fatal("[dump] only applies to meshes");
    }
    // The corners are copied with an offset later on, so they are checked here while they still
    // refer to their own mesh.
    mesh->checkCorners("[dump_union]");
    nv += mesh->numVertices();
    nt += mesh->numTriangles();
    meshes.emplace_back(mesh, s->tree->transform());
  }
  if (nv == 0 || nt == 0) {
    throw Cadmo::Errors::Fatal("[dump_union] nothing to write: no mesh with vertices and triangles");
  }
  if (nv > UINT32_MAX || nt > UINT32_MAX) {
    throw Cadmo::Errors::Fatal("[dump_union] too many vertices or triangles for one mesh");
  }
  // Asked after the input has been validated but before the output mesh is allocated.
  requireWritableByScene(L, fileName, "dump_union");
  Cadmo::Mesh::TriangleMesh_generic<PositionNormal> out(
    uint32_t(nv), uint32_t(nt), 0, Cadmo::Mesh::TriangleMesh::MVFPtr(Cadmo::Mesh::MVF::newPositionNormal()));
  uint32_t o = 0, t = 0;
  for (const auto &[mesh, m] : meshes) {
    const uint32_t n = mesh->numVertices();
    for (uint32_t i = 0; i < n; ++i) {
      PositionNormal &record = *static_cast<PositionNormal *>(out.vertexAt(o + i));
      // Each mesh is placed with its own shape's transform; the normals are written as zero and
      // not computed.
      record.pos = m.mulPoint(mesh->position(i));
      record.normal = v3f(0.0f);
    }
    const uint32_t tn = mesh->numTriangles();
    for (uint32_t k = 0; k < tn; ++k) {
      const uint32_t *src = mesh->triangleAt(k);
      uint32_t *dst = out.triangleAt(t + k);
      for (int c = 0; c < 3; ++c) {
        // o is the number of vertices already written. After a first mesh of 8 vertices, corner 0
        // of the second becomes 8.
        dst[c] = src[c] + o;
      }
    }
    o += n;
    t += tn;
  }
  Cadmo::Mesh::saveTriangleMesh(fileName.c_str(), out);
}

namespace {

// One mesher for the whole process, created empty on first use and therefore independent of the
// order in which statics are initialised.
SceneMesherFunction &sceneMesher()
{
  static SceneMesherFunction mesher;
  return mesher;
}

luabind::object toMesh(lua_State *L, lua_Shape *s, float voxelSize, bool dual)
{
  if (isNil(s)) {
    throw Cadmo::Errors::Fatal("[to_mesh] nil shape");
  }
  // The negated comparison also refuses NaN, and isfinite refuses infinity, so the mesher gets a
  // positive, finite size.
  if (!(voxelSize > 0.0f) || !std::isfinite(voxelSize)) {
    throw Cadmo::Errors::Fatal("[to_mesh] voxel size must be positive");
  }
  // An empty function means that no mesher has been installed; calling it would throw
  // std::bad_function_call in place of this message.
  if (!sceneMesher()) {
    throw Cadmo::Errors::Fatal("[to_mesh] no OpenGL context for meshing");
  }
  CSGTree::Holder tree = s->tree;
  CSGTree::Holder result = sceneMesher()(tree, voxelSize, dual);
  return newRecordedShape(L, result);
}

} // namespace

// Has to be called before a script uses to_mesh. The setting is shared by every Lua state, and
// installing an empty function turns meshing off again.
void setSceneMesher(const SceneMesherFunction &mesher)
{
  sceneMesher() = mesher;
}

luabind::object lua_to_mesh(lua_State *L, lua_Shape *s, float voxelSize)
{
  return toMesh(L, s, voxelSize, false);
}

// Differs from lua_to_mesh only in the flag that the installed mesher receives.
luabind::object lua_to_mesh_dual(lua_State *L, lua_Shape *s, float voxelSize)
{
  return toMesh(L, s, voxelSize, true);
}
