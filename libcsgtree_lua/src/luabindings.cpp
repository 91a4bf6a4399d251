// bindSceneApi and the value classes of the scene language.
#include "luabindings.h"

#include "CSGTree_script.h"
#include "CSGTreeVisitor.h"
#include "LuaLinearExpressions.h"
#include "LuaVoronoi.h"
#include "ScriptHost.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <luabind/luabind.hpp>
#include <luabind/operator.hpp>

#include <cmath>
#include <sstream>
#include <utility>
#include <vector>

// ---- Vector ----

std::string lua_Vector::toString() const
{
  // The stream is fresh, so its default six significant digits apply: 0.1 prints as 0.1, while
  // 1234567 prints as 1.23457e+06 and can't be read back exactly.
  std::ostringstream os;
  os << *this;
  return os.str();
}

// Formatting set on the caller's stream, such as its precision, applies to the numbers here, so
// the text matches toString only on a stream with default settings.
std::ostream &operator<<(std::ostream &os, const lua_Vector &v)
{
  return os << "(" << v.x << "," << v.y << "," << v.z << "," << v.w << ")";
}

// The fourth component takes part like the other three: two vectors with w 1 add up to one with w
// 2.
lua_Vector operator+(const lua_Vector &a, const lua_Vector &b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
lua_Vector operator-(const lua_Vector &a, const lua_Vector &b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
// Multiplying by -1 turns 0 into negative zero, which a stream prints with its sign: the negative
// of (0,1,0,0) prints as (-0,-1,-0,-0). It still compares equal to 0.
lua_Vector operator-(const lua_Vector &a) { return {a.x * -1.0f, a.y * -1.0f, a.z * -1.0f, a.w * -1.0f}; }
lua_Vector operator*(const lua_Vector &a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
// The two orders of factors differ in w: (1,2,3,4) * 2 gives (2,4,6,8), but 2 * (1,2,3,4) gives
// (2,4,6,0).
lua_Vector operator*(float s, const lua_Vector &a) { return {s * a.x, s * a.y, s * a.z, 0.0f}; }
lua_Vector operator*(const lua_Vector &a, const lua_Vector &b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
lua_Vector operator/(const lua_Vector &a, float s) { return {a.x / s, a.y / s, a.z / s, a.w / s}; }
lua_Vector operator/(const lua_Vector &a, const lua_Vector &b) { return {a.x / b.x, a.y / b.y, a.z / b.z, a.w / b.w}; }
bool operator==(const lua_Vector &a, const lua_Vector &b)
{
  // The comparison is exact, without a tolerance, so results that differ only by rounding are
  // unequal. A vector with a NaN component is unequal even to itself.
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// ---- Matrix ----

lua_Matrix::lua_Matrix() : m(Cadmo::Math::m4x4f::identity()) {}

std::string lua_Matrix::toString() const
{
  std::ostringstream os;
  for (int r = 0; r < 4; ++r) {
    if (r > 0) {
      os << "\n";
    }
    // Row r starts at element 4 * r, so a translation, stored at 3, 7 and 11, ends the first three
    // lines: moving by (5,0,0) prints "[1,0,0,5]" first.
    os << "[" << m[4 * r] << "," << m[4 * r + 1] << "," << m[4 * r + 2] << "," << m[4 * r + 3] << "]";
  }
  return os.str();
}

float lua_Matrix::at(double i, double j) const
{
  // Compared as numbers, never truncated first: NaN, fractions and values
  // beyond the integer range are refused like any other index outside 0-3.
  auto isIndex = [](double x) { return x >= 0.0 && x <= 3.0 && x == std::floor(x); };
  // A NaN fails the first comparison, 2.5 passes the range but differs from its floor, and 4 fails
  // the upper bound. What passes converts to int exactly.
  if (!isIndex(i) || !isIndex(j)) {
    throw Cadmo::Errors::Fatal("[Matrix:at] index (%.15g,%.15g) out of range (both must lie in 0-3)", i, j);
  }
  // The column comes first, unlike the usual row-column notation: at(3,0) reads m[3], the x
  // translation, while at(0,3) reads m[12]. With both indices in 0-3 the offset stays within 0-15.
  return m[int(i) + 4 * int(j)];
}

// With the translation in the last column, the right factor acts on a point first: a * b applies
// b, then a.
lua_Matrix operator*(const lua_Matrix &a, const lua_Matrix &b) { return lua_Matrix(a.m * b.m); }

lua_Vector operator*(const lua_Matrix &a, const lua_Vector &v)
{
  // The vector is treated as a position whatever its w, so the translation applies to directions
  // too: a matrix that moves by (1,0,0) takes (0,0,1) to (1,0,1).
  const Cadmo::Math::v3f p = a.m.mulPoint(Cadmo::Math::v3f(v.x, v.y, v.z));
  return {p[0], p[1], p[2], 0.0f};
}

bool operator==(const lua_Matrix &a, const lua_Matrix &b) { return a.m == b.m; }

// ---- Shape ----

lua_Shape::lua_Shape() : tree(new CSGTree()), script(nullptr) {}

std::string lua_Shape::toString() const { return treeToString(tree); }

std::string lua_Shape::hash() const { return tree->hash(); }

lua_Matrix lua_Shape::getTransform() const { return lua_Matrix(tree->transform()); }

// This replaces the node's transform instead of composing with it, and changes the node in place:
// other lua_Shape values holding the same node see the change. Matrix times Shape works on a clone
// instead.
void lua_Shape::setTransform(const lua_Matrix &m) { tree->setTransform(m.m); }

luabind::object lua_matrixTimesShape(lua_State *L, const lua_Matrix &m, const lua_Shape *s)
{
  // The shape comes as a pointer, so a nil from Lua arrives here as null and gets this message.
  // The tree is tested as well, because a Shape can be built over a null holder.
  if (s == nullptr || s->tree.isNull()) {
    throw Cadmo::Errors::Fatal("[Matrix*Shape] nil shape");
  }
  // The clone keeps the operand unchanged, so a script can place one shape several times with
  // different matrices.
  CSGTree::Holder clone(cloneTree(s->tree));
  // Only the root's transform changes, and the new matrix goes on the left, so it acts after the
  // existing one. Moving by (1,0,0) a shape already scaled by 2 takes its point (1,0,0) to (2,0,0)
  // and then (3,0,0), not to (4,0,0).
  clone->setTransform(m.m * clone->transform());
  // A shape made by Shape() has no Script: the running one records the lines.
  Script *script = s->script != nullptr ? s->script : ScriptHost::scriptOf(L);
  // Without a Script there is nowhere to record lines or clones, but the transformed copy is still
  // returned.
  if (script != nullptr) {
    script->recordNodeLine(clone);
    // Master and copy side by side, depth first, children in index order;
    // iterative, as trees may be very deep.
    std::vector<std::pair<CSGTree::Holder, CSGTree::Holder>> pending;
    // The walk starts at the roots, so the new root goes through setNodeLine and registerClone as
    // well, after recordNodeLine has seen it.
    pending.emplace_back(s->tree, clone);
    while (!pending.empty()) {
      // The pair is moved into local holders before pop_back destroys its slot. References into
      // the vector would dangle, both after the pop and when emplace_back reallocates.
      auto [master, copy] = std::move(pending.back());
      pending.pop_back();
      script->setNodeLine(copy, script->nodeLine(master));
      // The copy comes first here, whereas the pairs on the stack hold the master first.
      script->registerClone(copy, master);
      int n = master->getNumChildren();
      // The loop below uses one index for both nodes, which only works while the clone has the
      // same number of children in the same order.
      CADMO_ASSERT(master->getNumChildren() == copy->getNumChildren());
      // The stack hands back the last pair pushed, so pushing 2, 1, 0 visits child 0 and its whole
      // subtree before child 1.
      for (int i = n - 1; i >= 0; --i) {
        const CSGTree::Holder &a = master->getChild(i);
        const CSGTree::Holder &b = copy->getChild(i);
        // Empty child slots are left out here because the walk dereferences both holders of a
        // popped pair without checking them.
        if (!a.isNull() && !b.isNull()) {
          pending.emplace_back(a, b);
        }
      }
    }
  }
  // The copy takes the operand's own script, not the one looked up above: a copy of a Shape()
  // still has none, and multiplying it again repeats the lookup.
  lua_Shape copy(s->script, clone);
  // A copy may share the master's native data (a volume's grid).
  copy.memory = s->memory;
  return luabind::object(L, copy);
}

// ---- contour records ----

namespace {

// These free functions are bound as methods, with the record as their first argument. The object
// returned refers to the Lua value the record holds, so changes a script makes to a returned table
// show in the record.
luabind::object imgOutline(const lua_IMGContour &c) { return c.outline; }
luabind::object imgColor(const lua_IMGContour &c) { return c.color; }
luabind::object svgOutline(const lua_SVGContour &c) { return c.outline; }
luabind::object svgFill(const lua_SVGContour &c) { return c.fill; }
luabind::object svgStroke(const lua_SVGContour &c) { return c.stroke; }
float svgStrokeWidth(const lua_SVGContour &c) { return c.strokeWidth; }
// The flag is stored apart from the fill value and isn't derived from it, so whoever fills a
// record must set both. It is false in a new record.
bool svgHasFill(const lua_SVGContour &c) { return c.hasFill; }
bool svgHasStroke(const lua_SVGContour &c) { return c.hasStroke; }

void registerClasses(lua_State *L)
{
  using namespace luabind;
  // The inner parentheses keep the commas as luabind's overloaded operator, which chains the
  // classes; since C++23, bare commas in a subscript separate arguments instead. Matrix accepts
  // three right operands, Vector, Matrix and Shape, and luabind picks the overload by type. It
  // supplies a lua_State parameter itself, so scripts never pass one.
  module(L)[(
    class_<lua_Vector>("Vector")
      .def(constructor<float, float, float>())
      .def(constructor<float, float, float, float>())
      .def_readwrite("x", &lua_Vector::x)
      .def_readwrite("y", &lua_Vector::y)
      .def_readwrite("z", &lua_Vector::z)
      .def_readwrite("w", &lua_Vector::w)
      .def("toString", &lua_Vector::toString)
      .def(tostring(const_self))
      .def(const_self + const_self)
      .def(const_self - const_self)
      .def(-const_self)
      .def(const_self * float())
      .def(float() * const_self)
      .def(const_self * const_self)
      .def(const_self / float())
      .def(const_self / const_self)
      .def(const_self == const_self),
    class_<lua_Matrix>("Matrix")
      .def(constructor<>())
      .def("toString", &lua_Matrix::toString)
      .def("at", &lua_Matrix::at)
      .def(const_self * other<const lua_Vector &>())
      .def(const_self * const_self)
      .def("__mul", &lua_matrixTimesShape)
      .def(const_self == const_self),
    class_<lua_Shape>("Shape")
      .def(constructor<>())
      .def("toString", &lua_Shape::toString)
      .def("hash", &lua_Shape::hash)
      .property("Transform", &lua_Shape::getTransform, &lua_Shape::setTransform),
    class_<lua_IMGContour>("IMGContour")
      .def(constructor<>())
      .def("outline", &imgOutline)
      .def("color", &imgColor),
    class_<lua_SVGContour>("SVGContour")
      .def(constructor<>())
      .def("outline", &svgOutline)
      .def("fill", &svgFill)
      .def("stroke", &svgStroke)
      .def("strokeWidth", &svgStrokeWidth)
      .def("hasFill", &svgHasFill)
      .def("hasStroke", &svgHasStroke),
    class_<lua_Texture3d>("Tex3d")
      .def(constructor<int, int, int, int>())
      .def("set", &lua_Texture3d::set)
      .def("w", &lua_Texture3d::w)
      .def("h", &lua_Texture3d::h)
      .def("d", &lua_Texture3d::d)
  )];
}

// The functions of the scene API, in registration order.
void registerFunctions(lua_State *L)
{
  using namespace luabind;
  // Registering puts each function in the globals, where print and dofile replace the Lua base
  // library's functions if those were loaded before. Names defined more than once, such as
  // to_voxel_solid, are overloads that luabind chooses between by the arguments.
  module(L)[(
    def("dofile", &lua_dofile),
    def("svg_contouring", &lua_svg_contouring),
    def("image_contouring", &lua_image_contouring),
    def("contours_by_nest_level", &lua_contours_by_nest_level),
    def("cube", &lua_cube),
    def("cone", &lua_cone),
    def("sphere", &lua_sphere),
    def("polyhedron", &lua_polyhedron),
    def("linear_extrude", &lua_linear_extrude),
    def("rotate_extrude", &lua_rotate_extrude),
    def("sections_extrude", &lua_sections_extrude),
    def("print", &lua_print),
    def("emit", &lua_emit),
    def("translate", &lua_translate),
    def("rotate", &lua_rotate),
    def("scale", &lua_scale),
    def("mirror", &lua_mirror),
    def("inverse", &lua_inverse),
    def("v", &lua_v),
    def("union", &lua_union),
    def("intersection", &lua_intersection),
    def("difference", &lua_difference),
    def("float2str", &lua_float2str),
    def("cos", &lua_cos),
    def("sin", &lua_sin),
    def("acos", &lua_acos),
    def("asin", &lua_asin),
    def("tan", &lua_tan),
    def("atan", &lua_atan),
    def("atan2", &lua_atan2),
    def("magnet", &lua_magnet),
    def("snap", &lua_snap),
    def("dot", &lua_dot),
    def("cross", &lua_cross),
    def("normalize", &lua_normalize),
    def("length", &lua_length),
    def("load_skeleton", &lua_load_skeleton),
    def("flip", &lua_flip),
    def("merge_vertices", &lua_merge_vertices),
    def("linear_offsets", &lua_linear_offsets),
    def("convex_hull", &lua_convex_hull),
    def("set_tesselation_factor", &lua_set_tesselation_factor),
    def("erode", &lua_erode),
    // lua_dump is also the Lua library's chunk writer.
    def("dump", static_cast<void (*)(lua_State *, lua_Shape *, const std::string &)>(&lua_dump)),
    def("volume_stack", &lua_volume_stack),
    def("smooth_voxels", &lua_smooth_voxels),
    def("voronoi3d", &lua_voronoi3d),
    def("dump_union", &lua_dump_union),
    def("implicit", &lua_implicit),
    def("implicit_from_file", &lua_implicit_from_file),
    def("enable_progressive_rendering", &lua_enable_progressive_rendering),
    def("set_distance_field_iso", &lua_set_distance_field_iso),
    def("set_uniform_boolean", &lua_set_uniform_boolean),
    def("set_uniform_scalar", &lua_set_uniform_scalar),
    def("set_uniform_vector", &lua_set_uniform_vector),
    def("set_uniform_matrix", &lua_set_uniform_matrix),
    // A nil texture or volume reaches the Tex3d form, which refuses it.
    def("set_uniform_texture3d", &lua_set_uniform_texture3d),
    def("set_uniform_texture3d", &lua_set_uniform_volume),
    // nil and a number reach the Shape form ("nil shape").
    def("to_voxel_solid", &lua_to_voxel_solid),
    def("to_voxel_solid", &lua_to_voxel_solid_texture),
    def("to_voxel_solid", &lua_to_voxel_solid_box),
    def("to_voxel_distance_field", &lua_to_voxel_distance_field),
    def("to_mesh", &lua_to_mesh),
    def("to_mesh_dual", &lua_to_mesh_dual),
    def("distribute", &lua_distribute),
    def("synthesize", &lua_synthesize),
    def("load_image", &lua_load_image),
    def("distance_density_field", &lua_distance_density_field),
    def("cover_density_field", &lua_cover_density_field),
    def("frame", &lua_frame),
    def("mesh_vertices", &lua_mesh_vertices),
    def("mesh_triangles", &lua_mesh_triangles),
    def("mesh_normals", &lua_mesh_normals),
    def("mesh_local_edge_size", &lua_mesh_local_edge_size),
    def("duplicate", &lua_duplicate),
    def("plugin_system_version", &lua_plugin_system_version),
    def("tex3d_rgb32f", &lua_tex3d_rgb32f),
    def("tex3d_rgb8f", &lua_tex3d_rgb8f),
    def("tex3d_r32f", &lua_tex3d_r32f),
    def("tex3d_r8f", &lua_tex3d_r8f),
    def("tex3d_rgba32f", &lua_tex3d_rgba32f),
    def("tex3d_rgba8f", &lua_tex3d_rgba8f)
  )];
}

// m takes sixteen numbers, more than the binding's call wrappers take: it is
// a plain Lua function refusing other calls with the binding's message.
int rawMatrixFunction(lua_State *L)
{
  // The count must match exactly: a seventeenth argument is refused, not dropped.
  bool ok = lua_gettop(L) == 16;
  for (int i = 1; ok && i <= 16; ++i) {
    // lua_type looks at the actual type, whereas lua_isnumber would also accept a string such as
    // "1".
    ok = lua_type(L, i) == LUA_TNUMBER;
  }
  if (!ok) {
    // luaL_error never returns; the return is the usual idiom that ends the path for the compiler.
    return luaL_error(L, "No matching overload found, candidates:\nMatrix m(number,number,number,number,number,number,"
                         "number,number,number,number,number,number,number,number,number,number)");
  }
  float a[16];
  for (int i = 0; i < 16; ++i) {
    // Lua's stack counts from 1, so a[0] comes from slot 1 and a[15] from slot 16. Each number is
    // narrowed from double to float.
    a[i] = float(lua_tonumber(L, i + 1));
  }
  // The temporary object holds its own reference to the matrix only until the statement ends; the
  // value pushed on the stack then keeps it alive as the single result.
  luabind::object(L, lua_m(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13],
                           a[14], a[15]))
    .push(L);
  return 1;
}

} // namespace

void bindSceneApi(lua_State *L)
{
  // The classes come first because luabind can only turn the lua_Shape below into a Lua object
  // once Shape is registered in this state.
  registerClasses(L);

  // Void: one empty shape per state, of the Script that owns the state. The
  // registry keeps it alive whatever the script does with the global.
  lua_Shape empty;
  // The default constructor leaves the script null, so it is set by hand; a transformed copy of
  // Void then carries this Script too.
  empty.script = ScriptHost::scriptOf(L);
  // The registry and the global share this one object, so a Transform set through the global is
  // also seen through the registry.
  luabind::object voidShape(L, empty);
  luabind::registry(L)["korvan.Void"] = voidShape;
  luabind::globals(L)["Void"] = voidShape;

  registerFunctions(L);
  // The function bypasses luabind, so it is pushed as a plain C function; lua_setglobal pops it
  // again and leaves the stack as it was.
  lua_pushcfunction(L, &rawMatrixFunction);
  lua_setglobal(L, "m");

  // The class Field, then the linear expressions: the state's equations
  // emptied, their classes and functions, the state's named unknowns emptied.
  bindFieldClass(L);
  bindExpressionApi(L);
}
