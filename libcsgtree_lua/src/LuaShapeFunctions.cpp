// The shape-building functions of the scene language: primitives, extrusions,
// booleans, magnets, duplicate and emit.
#include "luabindings.h"

#include "CSGTree_mesh.h"
#include "CSGTree_script.h"
#include "CSGTree_tessellated.h"
#include "CSGTree_volume.h"
#include "LuaValueCost.h"
#include "ScriptHost.h"
#include "engine.h"
#include "extrusions/CSGTreeExtrusions.h"
#include "meshops/CSGTreeMeshOps.h"

#include "Cadmo/Errors/Fatal.h"

extern "C" {
#include <lua.h>
}

#include <luabind/luabind.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

using Cadmo::Math::v2f;
using Cadmo::Math::v3f;
using Cadmo::Math::v3i;

namespace {

// A table value as a Vector; anything else raises the binding's cast error.
const lua_Vector &vectorValue(const luabind::object &value) { return *luabind::object_cast<lua_Vector *>(value); }

void requireTable(const luabind::object &o, const char *message)
{
  if (luabind::type(o) != LUA_TTABLE) {
    // The message goes through "%s" so that a percent sign in it is not read as a format.
    throw Cadmo::Errors::Fatal("%s", message);
  }
}

using MemoryCharge = std::shared_ptr<const LuaMemoryBudget::Charge>;

// The node holders of a table of Shapes, in traversal order; 'charges', when
// given, receives the charges of their native data.
std::vector<CSGTree::Holder> shapeList(const luabind::object &shapes, const char *name,
                                       std::vector<MemoryCharge> *charges = nullptr)
{
  if (luabind::type(shapes) != LUA_TTABLE) {
    throw Cadmo::Errors::Fatal("[%s] (first arg) expecting a table", name);
  }
  std::vector<CSGTree::Holder> nodes;
  for (luabind::iterator it(shapes), end; it != end; ++it) {
    luabind::object value = *it;
    lua_Shape *s = nullptr;
    // The type is tested before the cast, so numbers, strings and nested tables leave s null and
    // end in the error below.
    if (luabind::type(value) == LUA_TUSERDATA) {
      boost::optional<lua_Shape *> cast = luabind::object_cast_nothrow<lua_Shape *>(value);
      if (cast) {
        s = *cast;
      }
    }
    // A Shape whose tree is null is refused like a value of another type, so the returned list
    // holds no null node.
    if (s == nullptr || s->tree.isNull()) {
      throw Cadmo::Errors::Fatal("[%s] (array) with non shape value (nil?)", name);
    }
    nodes.push_back(s->tree);
    // A shape without charged data has a null memory, so 'charges' can come out shorter than the
    // list of nodes and must not be indexed in step with it.
    if (charges != nullptr && s->memory) {
      charges->push_back(s->memory);
    }
  }
  return nodes;
}

// A new Shape of the running script over a node made of the shapes whose
// charges are given (it shares their native data), its line recorded.
luabind::object newCompositeShape(lua_State *L, const CSGTree::Holder &node, const std::vector<MemoryCharge> &charges)
{
  Script &script = ScriptHost::runningScript(L);
  script.recordNodeLine(node);
  lua_Shape shape(&script, node);
  shape.memory = combinedMemory(charges);
  return luabind::object(L, shape);
}

// A triangle's vertex number, truncated toward zero; a value no 32-bit
// integer can hold (a NaN, an infinity, 1e30) gives -1, which the range check
// refuses.
int vertexIndex(float value)
{
  // Written as a negated range so that a NaN, which fails both comparisons, is caught too. The
  // upper bound is 2^31 itself, which a float holds exactly. Values inside lose their fraction:
  // 2.9 gives 2 and -0.5 gives 0.
  if (!(value > -2147483648.0f && value < 2147483648.0f)) {
    return -1;
  }
  return int(value);
}

// Takes x, y and z of each Vector and drops w. The count is not checked here, since callers need
// different minimums: three for a polyhedron or a linear extrusion, two for a section.
std::vector<v3f> pointList(const luabind::object &points)
{
  std::vector<v3f> result;
  for (luabind::iterator it(points), end; it != end; ++it) {
    const lua_Vector &p = vectorValue(*it);
    result.push_back(v3f(p.x, p.y, p.z));
  }
  return result;
}

} // namespace

// The common last step for a newly built node: its script line is recorded, its native memory
// charged, and the Shape handed to Lua. A caller that has already charged the memory passes that
// charge in; otherwise the node is measured here.
luabind::object newRecordedShape(lua_State *L, const CSGTree::Holder &node, LuaMemoryBudget::Charge memory)
{
  Script &script = ScriptHost::runningScript(L);
  script.recordNodeLine(node);
  lua_Shape shape(&script, node);
  // Zero bytes means the caller brought no charge. Measuring in that case alone keeps a
  // rotate_extrude mesh, charged before it was built, from being counted twice.
  if (memory.bytes() == 0) {
    memory = chargeNodeMemory(node);
  }
  // An empty charge is not attached: the shape's memory stays null, which shapeList and
  // combinedMemory both skip.
  if (memory.bytes() > 0) {
    // Shared ownership lets unions, duplicates of the handle and emitted shapes hold the same
    // charge, which lasts until the last of them lets go.
    shape.memory = std::make_shared<const LuaMemoryBudget::Charge>(std::move(memory));
  }
  return luabind::object(L, shape);
}

namespace {

// What keeps the charges of a combined holder: its deleter, which lets them
// go without recursion (a union made in a loop nests one holder in the next
// as deep as the loop runs): a part that is itself combined, and held here
// alone, hands its own parts over before it goes.
struct CombinedCharges
{
  // The charges held by the combined pointer; they are released when this deleter runs, not when
  // the pointer's target is deleted.
  std::vector<MemoryCharge> parts;

  // The pointer argument is ignored because it is the first part's charge, which that part owns;
  // deleting it here would free it twice.
  void operator()(const LuaMemoryBudget::Charge *)
  {
    // Works through a list instead of the call stack. For a holder of A and H, where H holds B and
    // C, H is popped first, B and C join the list, H goes with nothing left in it, then C, B and A
    // follow.
    std::vector<MemoryCharge> pending = std::move(parts);
    while (!pending.empty()) {
      MemoryCharge part = std::move(pending.back());
      pending.pop_back();
      // A count of one means this local pointer is the last owner. A part that another shape still
      // uses must keep its own parts, so it is merely let go. For a plain charge std::get_deleter
      // gives null and the part is released as usual.
      CombinedCharges *inner = part.use_count() == 1 ? std::get_deleter<CombinedCharges>(part) : nullptr;
      if (inner != nullptr) {
        std::move(inner->parts.begin(), inner->parts.end(), std::back_inserter(pending));
        // The inner deleter runs when 'part' leaves scope at the end of this pass; with an empty
        // list it returns at once, which is what stops the recursion.
        inner->parts.clear();
      }
    }
  }
};

} // namespace

MemoryCharge combinedMemory(const std::vector<MemoryCharge> &charges)
{
  std::vector<MemoryCharge> held;
  for (const MemoryCharge &charge : charges) {
    if (charge && std::find(held.begin(), held.end(), charge) == held.end()) {
      held.push_back(charge);
    }
  }
  // No wrapper is needed for fewer than two: no charge gives a null pointer, and a single one is
  // shared as it is.
  if (held.size() <= 1) {
    return held.empty() ? MemoryCharge() : held.front();
  }
  // One holder that keeps them all (it points at the first one).
  const LuaMemoryBudget::Charge *first = held.front().get();
  // The pointer was read before the list is moved into the deleter. It stays valid for the
  // holder's whole life, because the deleter keeps the part that owns it.
  return MemoryCharge(first, CombinedCharges{std::move(held)});
}

// Measures the native data of voxel volumes and meshes. Any other kind of node, or one without a
// grid or mesh, counts as zero bytes and yields an empty charge.
LuaMemoryBudget::Charge chargeNodeMemory(const CSGTree::Holder &node)
{
  char what[128] = "";
  uint64_t bytes = 0;
  if (const auto *volume = dynamic_cast<const CSGTree_volume *>(node.raw())) {
    const CSGTree_volume::GridPtr &current = volume->currentGrid();
    const CSGTree_volume::GridPtr &source = volume->sourceGrid();
    if (!current.isNull()) {
      bytes += current->allocatedSize;
      std::snprintf(what, sizeof(what), "a voxel volume of %u x %u x %u", current->width, current->height,
                    current->depth);
    }
    // The source grid counts only when it is a separate object; when both pointers name the same
    // grid its bytes are already in the sum.
    if (!source.isNull() && source.raw() != current.raw()) {
      bytes += source->allocatedSize;
    }
  } else if (const auto *mesh = dynamic_cast<const CSGTree_mesh *>(node.raw())) {
    if (!mesh->mesh().isNull()) {
      const uint64_t vertices = mesh->mesh()->numVertices(), triangles = mesh->mesh()->numTriangles();
      // Each triangle takes three 32-bit indices. A mesh of 8 vertices and 12 triangles counts 8 *
      // sizeof(t_VertexData) + 144 bytes. The counts are 64-bit, so the products are not cut to 32
      // bits.
      bytes = vertices * sizeof(t_VertexData) + triangles * 3 * sizeof(uint32_t);
      std::snprintf(what, sizeof(what), "a mesh of %llu vertices and %llu triangles", (unsigned long long)vertices,
                    (unsigned long long)triangles);
    }
  }
  return bytes > 0 ? LuaMemoryBudget::chargeCurrent(size_t(bytes), what) : LuaMemoryBudget::Charge();
}

luabind::object lua_cube(lua_State *L, const lua_Vector &size)
{
  return newRecordedShape(L, makeBox(size.x, size.y, size.z, true));
}

luabind::object lua_sphere(lua_State *L, float r) { return newRecordedShape(L, makeSphere(r)); }

luabind::object lua_cone(lua_State *L, float r1, float r2, float h)
{
  return newRecordedShape(L, makeCone(r1, r2, h, false));
}

luabind::object lua_polyhedron(lua_State *L, const luabind::object &points, const luabind::object &triangles)
{
  requireTable(points, "[polyhedron] (first arg) expecting a table");
  requireTable(triangles, "[polyhedron] (second arg) expecting a table");
  std::vector<v3f> vertices = pointList(points);
  std::vector<v3i> indices;
  for (luabind::iterator it(triangles), end; it != end; ++it) {
    const lua_Vector &t = vectorValue(*it);
    // Indices count from 0, unlike Lua's own tables, and arrive as floats in a Vector's x, y and
    // z.
    indices.push_back(v3i(vertexIndex(t.x), vertexIndex(t.y), vertexIndex(t.z)));
  }
  if (vertices.size() < 3) {
    throw Cadmo::Errors::Fatal("[polyhedron] (second arg) not enough points (needs three or more)");
  }
  if (indices.empty()) {
    throw Cadmo::Errors::Fatal("[polyhedron] (third arg) not enough triangles (needs one or more)");
  }
  // No index may reach outside the vertex list.
  const int n = int(vertices.size());
  // Runs before makePolyhedron sees the indices. With 4 points the valid range is 0-3, so a second
  // triangle of (0, 1, 4) is reported as triangle 2 with index 4: the triangle number counts from
  // 1, the index from 0.
  for (size_t k = 0; k < indices.size(); ++k) {
    for (int c = 0; c < 3; ++c) {
      if (indices[k][c] < 0 || indices[k][c] >= n) {
        throw Cadmo::Errors::Fatal("[polyhedron] (third arg) triangle %d has vertex index %d outside 0-%d", int(k) + 1,
                                   indices[k][c], n - 1);
      }
    }
  }
  return newRecordedShape(L, makePolyhedron(vertices, indices));
}

luabind::object lua_linear_extrude(lua_State *L, const lua_Vector &dir, const luabind::object &contour, bool keep)
{
  requireTable(contour, "[linear_extrude] (second arg) expecting a table");
  std::vector<v3f> points = pointList(contour);
  if (points.size() < 3) {
    throw Cadmo::Errors::Fatal("[linear_extrude] (second arg) not enough points (needs three or more)");
  }
  return newRecordedShape(L, linearExtrude(v3f(dir.x, dir.y, dir.z), points, keep));
}

luabind::object lua_rotate_extrude(lua_State *L, const luabind::object &contour, int n)
{
  requireTable(contour, "[rotate_extrude] (first arg) expecting a table");
  std::vector<v2f> profile;
  for (luabind::iterator it(contour), end; it != end; ++it) {
    const lua_Vector &p = vectorValue(*it);
    // The profile is flat: x and y are used, z and w are dropped.
    profile.push_back(v2f(p.x, p.y));
  }
  if (profile.empty()) {
    throw Cadmo::Errors::Fatal("[rotate_extrude] (first arg) not enough points (needs one or more)");
  }
  // Must come before the conversion below, where a negative n would turn into a huge unsigned
  // count.
  if (n < 1) {
    throw Cadmo::Errors::Fatal("[rotate_extrude] (second arg) not enough steps (needs one or more)");
  }
  // The mesh of n copies of the profile, charged before it is made.
  const uint64_t vertices = uint64_t(n) * profile.size();
  // Each profile point gives one vertex per step and two triangles: 10 points in 36 steps make 360
  // vertices and 720 triangles. The size check goes before the charge, and both before any mesh is
  // built.
  checkExtrusionSize("rotate_extrude", vertices, 2 * vertices);
  // Same formula as chargeNodeMemory uses for a finished mesh, with the triangle count written as
  // 2 * vertices. For 360 vertices the index part is 720 * 3 * 4 = 8640 bytes.
  LuaMemoryBudget::Charge mesh =
    LuaValueCost::chargeFor(vertices * sizeof(t_VertexData) + 2 * vertices * 3 * sizeof(uint32_t),
                            "rotate_extrude of %zu points in %d steps", profile.size(), n);
  // Handing the charge over makes the Shape its owner and keeps newRecordedShape from measuring
  // the mesh again.
  return newRecordedShape(L, rotateExtrude(profile, n), std::move(mesh));
}

luabind::object lua_sections_extrude(lua_State *L, const luabind::object &sections)
{
  requireTable(sections, "[sections_extrude] (first arg) expecting a table");
  std::vector<std::vector<v3f>> list;
  for (luabind::iterator it(sections), end; it != end; ++it) {
    luabind::object section = *it;
    requireTable(section, "[sections_extrude] (first arg) expecting a table of tables (sections)");
    list.push_back(pointList(section));
  }
  // Tested before the loops below, which read list.front() and need at least one section to exist.
  if (list.size() < 2) {
    throw Cadmo::Errors::Fatal("[sections_extrude] (first arg) not enough sections (needs two or more)");
  }
  for (const std::vector<v3f> &s : list) {
    // Every section is compared with the first, so passing this loop means that all have the same
    // count; the minimum below then needs to look at the first alone.
    if (s.size() != list.front().size()) {
      throw Cadmo::Errors::Fatal("[sections_extrude] (first arg) sections must have the same number of points");
    }
  }
  if (list.front().size() < 2) {
    throw Cadmo::Errors::Fatal("[sections_extrude] (first arg) not enough points per section (needs two or more)");
  }
  return newRecordedShape(L, sectionsExtrude(list));
}

// The combinations share their shapes' native data: they keep its charges.
luabind::object lua_union(lua_State *L, const luabind::object &shapes)
{
  std::vector<MemoryCharge> charges;
  // An empty table is not refused here: makeUnion receives an empty list and no charges.
  const std::vector<CSGTree::Holder> nodes = shapeList(shapes, "union", &charges);
  return newCompositeShape(L, makeUnion(nodes), charges);
}

luabind::object lua_intersection(lua_State *L, const luabind::object &shapes)
{
  std::vector<MemoryCharge> charges;
  const std::vector<CSGTree::Holder> nodes = shapeList(shapes, "intersection", &charges);
  return newCompositeShape(L, makeIntersection(nodes), charges);
}

luabind::object lua_difference(lua_State *L, const luabind::object &shapes)
{
  std::vector<MemoryCharge> charges;
  std::vector<CSGTree::Holder> nodes = shapeList(shapes, "difference", &charges);
  // Unlike union and intersection, which pass an empty list on to their builders, difference stops
  // here.
  if (nodes.empty()) {
    throw Cadmo::Errors::Fatal("[difference] (array) needs at least one shape");
  }
  return newCompositeShape(L, makeDifference(nodes), charges);
}

luabind::object lua_magnet(lua_State *L, const std::string &name) { return newRecordedShape(L, makeMagnet(name)); }

lua_Matrix lua_snap(lua_State *L, lua_Shape *s1, const std::string &name1, lua_Shape *s2, const std::string &name2)
{
  if (s1 == nullptr) {
    throw Cadmo::Errors::Fatal("[snap] first shape is nil");
  }
  if (s2 == nullptr) {
    throw Cadmo::Errors::Fatal("[snap] second shape is nil");
  }
  // The result is a matrix for the script to use; no node is built or recorded here.
  return lua_Matrix(snapMagnets(s1->tree, name1, s2->tree, name2));
}

luabind::object lua_duplicate(lua_State *L, lua_Shape *s)
{
  if (s == nullptr) {
    throw Cadmo::Errors::Fatal("[duplicate] nil shape");
  }
  const CSGTree_volume *volume = dynamic_cast<const CSGTree_volume *>(s->tree.raw());
  if (volume == nullptr) {
    // Nodes other than volumes are not copied: the new Shape is a second handle on the same tree.
    return luabind::object(L, lua_Shape(s->script, s->tree));
  }
  // A voxel volume gets a grid of its own.
  const VoxelGrid &source = *volume->currentGrid();
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  unsigned char *data = grid->allocate(source.width, source.height, source.depth);
  if (data != nullptr && source.data != nullptr) {
    // One byte per voxel, so a 64 x 64 x 64 grid copies 262144 bytes. The cast on the first factor
    // makes the whole product size_t arithmetic.
    std::memcpy(data, source.data, size_t(source.width) * source.height * source.depth);
  }
  CSGTree::Holder copy(new CSGTree_volume(volume->voxelSize(), volume->threshold(), grid));
  // The constructor takes voxel size, threshold and grid but no transform, so the placement has to
  // be carried over separately.
  copy->setTransform(volume->transform());
  // The copy owns new memory, so it is measured and charged by itself and does not share the
  // original's charge.
  return newRecordedShape(L, copy);
}

void lua_emit(lua_State *L, lua_Shape *s, double brush)
{
  if (s == nullptr) {
    throw Cadmo::Errors::Fatal("[emit] nil shape");
  }
  // Compared as a number, never truncated first: NaN, fractions and values
  // beyond the integer range would otherwise land in another brush.
  if (!(brush >= 0.0 && brush <= 255.0 && brush == std::floor(brush))) {
    throw Cadmo::Errors::Fatal("[emit] brush id is currently limited to the range 0-255");
  }
  // The conversion is exact, since the test above let through whole numbers from 0 to 255 only;
  // 2.5 was refused because its floor is 2. The charge goes along with the tree, so it can outlive
  // the script's own Shape.
  ScriptHost::runningScript(L).emitShape(int(brush), s->tree, s->memory);
}

void lua_set_tesselation_factor(float f)
{
  if (std::isnan(f)) {
    throw Cadmo::Errors::Fatal("[set_tesselation_factor] the factor must be a finite number, not nan");
  }
  // Infinity gets its own test because std::isnan does not cover it, and the message spells out
  // the sign. Zero and negative factors pass through to the setter.
  if (std::isinf(f)) {
    throw Cadmo::Errors::Fatal("[set_tesselation_factor] the factor must be a finite number, not %sinf", f < 0 ? "-" : "");
  }
  // A static setter: the factor is held for the class, not for one script state or shape.
  CSGTree_tessellated::setTessellationFactor(f);
}
