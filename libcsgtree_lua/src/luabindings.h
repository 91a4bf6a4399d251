// The Lua scene language: its value classes (Vector, Matrix, Shape and the
// contour records) and bindSceneApi, which registers the whole scene API in one
// Lua state. Native bodies are named after their Lua names with the prefix
// lua_. Lengths are scene units (millimetres), angles degrees.
#pragma once

#include "CSGTree.h"
#include "LuaLimits.h"

#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Memory/Pointer.h"

#include <luabind/object.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

struct lua_State;
class Script;
class CSGTree_implicit;

// Vector: four floats; w is 0 for a vector made from three numbers.
struct lua_Vector
{
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;

  lua_Vector() = default;
  lua_Vector(float x_, float y_, float z_) : x(x_), y(y_), z(z_), w(0.0f) {}
  lua_Vector(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

  // "(x,y,z,w)" with the numbers as a stream writes floats by default.
  std::string toString() const;
};

lua_Vector operator+(const lua_Vector &a, const lua_Vector &b);
lua_Vector operator-(const lua_Vector &a, const lua_Vector &b);
lua_Vector operator-(const lua_Vector &a);
lua_Vector operator*(const lua_Vector &a, float s);
// Number times Vector: (s x, s y, s z, 0).
lua_Vector operator*(float s, const lua_Vector &a);
lua_Vector operator*(const lua_Vector &a, const lua_Vector &b);
lua_Vector operator/(const lua_Vector &a, float s);
lua_Vector operator/(const lua_Vector &a, const lua_Vector &b);
bool operator==(const lua_Vector &a, const lua_Vector &b);
std::ostream &operator<<(std::ostream &os, const lua_Vector &v);

// Matrix: sixteen floats, row-major, translation in the last column.
struct lua_Matrix
{
  Cadmo::Math::m4x4f m;

  // The identity.
  lua_Matrix();
  explicit lua_Matrix(const Cadmo::Math::m4x4f &matrix) : m(matrix) {}

  // Four lines "[a,b,c,d]", the last without a line break.
  std::string toString() const;
  // Element of row j, column i; both must lie in 0 to 3 (Fatal otherwise).
  // Indices arrive as Lua numbers: only whole numbers 0-3 are accepted.
  float at(double i, double j) const;
};

lua_Matrix operator*(const lua_Matrix &a, const lua_Matrix &b);
// The point (x, y, z) transformed; w of the result is 0, w of v is ignored.
lua_Vector operator*(const lua_Matrix &a, const lua_Vector &v);
bool operator==(const lua_Matrix &a, const lua_Matrix &b);

// Shape: a CSG tree and the Script that was running when it was made (none for
// Shape()).
struct lua_Shape
{
  // The script's memory budget charged for the node's native data (a voxel
  // volume, a mesh), when its maker charged it; shared by the copies of the
  // value and kept by the brush it is emitted into. First, so that it goes
  // after the node.
  std::shared_ptr<const LuaMemoryBudget::Charge> memory;
  CSGTree::Holder tree;
  Script *script = nullptr;

  // A new empty node, no Script.
  lua_Shape();
  lua_Shape(Script *s, const CSGTree::Holder &t) : tree(t), script(s) {}

  std::string toString() const;
  std::string hash() const;
  lua_Matrix getTransform() const;
  void setTransform(const lua_Matrix &m);
};

// The records of the contour loaders: Lua values held by registry references
// (an invalid reference stands for nil).
struct lua_IMGContour
{
  luabind::object outline;
  luabind::object color;
};

struct lua_SVGContour
{
  luabind::object outline;
  luabind::object fill;
  luabind::object stroke;
  float strokeWidth = 0.0f;
  bool hasFill = false;
  bool hasStroke = false;
};

// Tex3d: a width x height x depth grid of voxels of one of six kinds, kept as a
// CPU copy that scripts write voxel by voxel and as a GL 3D texture that gets
// the copy at the next upload after a change. Copies share one texture: the Lua
// value owns its copy, and a later user (an implicit's sampler, a field) keeps
// the texture alive by holding a copy. Only the thread that owns the OpenGL
// context may make, upload or release one.
class lua_Texture3d
{
public:
  // The kinds, by the code the class constructor takes.
  enum Kind : int32_t
  {
    e_RGB32F = 0,  // four floats a voxel, alpha never written
    e_RGB8F = 1,   // four bytes a voxel, alpha never written
    e_R32F = 2,    // one float
    e_R8F = 3,     // one byte
    e_RGBA32F = 4, // four floats
    e_RGBA8F = 5,  // four bytes
  };

  // A zeroed texture of 'kind'. Fatal "Texture3d: unkonwn type" for a kind
  // outside 0-5, "Texture3d: invalid size <w> x <h> x <d>" for a size outside 1
  // to GL_MAX_3D_TEXTURE_SIZE or more than 2^32-1 bytes; GL errors through the
  // GL check. Made while a script runs, its two copies are charged to the
  // script's memory budget until the last copy goes (LuaMemoryRefused past the
  // budget's limit).
  lua_Texture3d(int width, int height, int depth, int kind);
  // Copies share the texture; the last one releases it.
  lua_Texture3d(const lua_Texture3d &other);
  lua_Texture3d &operator=(const lua_Texture3d &other);
  ~lua_Texture3d();

  // Writes voxel (x, y, z): floats as given, bytes as round(c * 255) kept in
  // 0-255. Fatal "Texture3D: access out of bounds" outside the grid.
  void set(int x, int y, int z, const lua_Vector &value);
  // Sends the CPU copy to the GL texture (bound to unit 0 afterwards) when it
  // changed since the last upload; a failed upload leaves it pending.
  void upload();

  int w() const;
  int h() const;
  int d() const;
  Kind kind() const;
  unsigned glId() const;
  bool dirty() const;
  // The CPU copy: voxel (x, y, z) at x + w * (y + h * z), bytesPerVoxel bytes
  // each, channels red, green, blue, alpha.
  const uint8_t *shadow() const;
  size_t bytesPerVoxel() const;
  // Uploads that reached the GPU.
  int numUploads() const;
  // Textures alive in the process (each shared texture once).
  static int numLive();

  struct State;

private:
  Cadmo::Memory::Pointer::AutoPtr<State> m_State;
};

// Field: a Tex3d placed in a box (scene coordinates); made only by the density
// field functions. The Field holds its Tex3d as a shared copy, so tex3d hands
// the script the same texture, and Lua owns both.
class lua_Field
{
public:
  lua_Field(const CSGTree::Box &box, const lua_Texture3d &texture) : m_Box(box), m_Texture(texture) {}

  // The box's corners, fourth component 0.
  lua_Vector min_corner() const;
  lua_Vector max_corner() const;
  lua_Texture3d tex3d() const { return m_Texture; }
  const CSGTree::Box &box() const { return m_Box; }

private:
  CSGTree::Box m_Box;
  lua_Texture3d m_Texture;
};

// The tex3d_ functions: a new texture of the kind, or Fatal "[tex3d] could not
// create 3d texture" when it cannot be made (followed by ": not enough memory
// ..." when the script's memory budget refused it).
lua_Texture3d lua_tex3d_rgb32f(int w, int h, int d);
lua_Texture3d lua_tex3d_rgb8f(int w, int h, int d);
lua_Texture3d lua_tex3d_r32f(int w, int h, int d);
lua_Texture3d lua_tex3d_r8f(int w, int h, int d);
lua_Texture3d lua_tex3d_rgba32f(int w, int h, int d);
lua_Texture3d lua_tex3d_rgba8f(int w, int h, int d);

// Registers the scene API in L: the classes, the global Void and the functions.
void bindSceneApi(lua_State *L);

// Matrix times Shape: a transformed copy of the whole tree, with the copy's
// nodes given the lines of the nodes they were copied from.
luabind::object lua_matrixTimesShape(lua_State *L, const lua_Matrix &m, const lua_Shape *s);

// ---- functions of the scene API (bodies in their own files) ----
lua_Vector lua_v(float x, float y, float z, float w);
void lua_print(lua_State *L, const std::string &text);
void lua_dofile(lua_State *L, const std::string &fileName);

luabind::object lua_cube(lua_State *L, const lua_Vector &size);
luabind::object lua_sphere(lua_State *L, float r);
luabind::object lua_cone(lua_State *L, float r1, float r2, float h);
luabind::object lua_polyhedron(lua_State *L, const luabind::object &points, const luabind::object &triangles);
luabind::object lua_linear_extrude(lua_State *L, const lua_Vector &dir, const luabind::object &contour, bool keep);
luabind::object lua_rotate_extrude(lua_State *L, const luabind::object &contour, int n);
luabind::object lua_sections_extrude(lua_State *L, const luabind::object &sections);
luabind::object lua_union(lua_State *L, const luabind::object &shapes);
luabind::object lua_intersection(lua_State *L, const luabind::object &shapes);
luabind::object lua_difference(lua_State *L, const luabind::object &shapes);
luabind::object lua_magnet(lua_State *L, const std::string &name);
lua_Matrix lua_snap(lua_State *L, lua_Shape *s1, const std::string &name1, lua_Shape *s2, const std::string &name2);
luabind::object lua_duplicate(lua_State *L, lua_Shape *s);
// The brush arrives as a Lua number: only whole numbers 0-255 are accepted.
void lua_emit(lua_State *L, lua_Shape *s, double brush);
void lua_set_tesselation_factor(float f);

// Transform and math functions (angles in degrees).
lua_Matrix lua_m(float a1, float a2, float a3, float a4, float a5, float a6, float a7, float a8, float a9, float a10,
                 float a11, float a12, float a13, float a14, float a15, float a16);
lua_Matrix lua_translate(const lua_Vector &t);
// Quarter turns about a principal axis are exact; a zero axis throws unless
// the angle is a whole number of turns.
lua_Matrix lua_rotate(float angle, const lua_Vector &axis);
lua_Matrix lua_scale(const lua_Vector &s);
lua_Matrix lua_mirror(const lua_Vector &n);
// The zero matrix for a singular matrix.
lua_Matrix lua_inverse(const lua_Matrix &m);
lua_Matrix lua_frame(const lua_Vector &d);
float lua_dot(const lua_Vector &a, const lua_Vector &b);
lua_Vector lua_cross(const lua_Vector &a, const lua_Vector &b);
lua_Vector lua_normalize(const lua_Vector &a);
float lua_length(const lua_Vector &a);
float lua_cos(float x);
float lua_sin(float x);
float lua_tan(float x);
float lua_acos(float x);
float lua_asin(float x);
float lua_atan(float x);
float lua_atan2(float y, float x);
// Decimals 0 to 4000.
std::string lua_float2str(float x, int n);

// Mesh functions.
luabind::object lua_mesh_vertices(lua_State *L, lua_Shape *s);
luabind::object lua_mesh_triangles(lua_State *L, lua_Shape *s);
luabind::object lua_mesh_normals(lua_State *L, lua_Shape *s);
luabind::object lua_mesh_local_edge_size(lua_State *L, lua_Shape *s);
luabind::object lua_flip(lua_State *L, lua_Shape *s);
luabind::object lua_merge_vertices(lua_State *L, lua_Shape *s);
luabind::object lua_erode(lua_State *L, lua_Shape *s, float distance);
luabind::object lua_linear_offsets(lua_State *L, lua_Shape *s, const luabind::object &directions,
                                   const luabind::object &amounts);
luabind::object lua_convex_hull(lua_State *L, const luabind::object &source);
void lua_dump(lua_State *L, lua_Shape *s, const std::string &fileName);
void lua_dump_union(lua_State *L, const luabind::object &shapes, const std::string &fileName);
// The shape's whole tree as a triangle mesh "iso" made on the GPU: marching
// cubes (to_mesh) or dual contouring (to_mesh_dual) at a voxel size in mm.
luabind::object lua_to_mesh(lua_State *L, lua_Shape *s, float voxelSize);
luabind::object lua_to_mesh_dual(lua_State *L, lua_Shape *s, float voxelSize);

// The GPU mesher behind to_mesh and to_mesh_dual: (shape, voxel size, dual)
// -> the result node, running the mesher's steps to the end. Installed beside
// the GPU CSG engine's distance-field context by whoever opens it (the
// application) and removed before the context is released; without one both
// functions raise an error.
using SceneMesherFunction = std::function<CSGTree::Holder(const CSGTree::Holder &, float, bool)>;
void setSceneMesher(const SceneMesherFunction &mesher);

// Fields, distribution and synthesis (GPU work through SceneFieldEngine).
// cover_density_field(shape, full-density depth, ramp, base %, maximum %) and
// distance_density_field(shape, crust, inner %, surface %): Fields of 64^3
// r8f voxels over the shape's cube.
luabind::object lua_cover_density_field(lua_State *L, lua_Shape *s, float b, float c, float base, float maximum);
luabind::object lua_distance_density_field(lua_State *L, lua_Shape *s, float crust, float inner, float surface);
// Points with normals spread over the shape's surface: a table of {position,
// normal, cell radius} sorted by position.
luabind::object lua_distribute(lua_State *L, lua_Shape *s, float density);
// Detail grown from an exemplar image over a mesh's surface, as a voxel volume
// of 256^3; its colours (64^3) go to the named field setting unless empty.
luabind::object lua_synthesize(lua_State *L, lua_Shape *s, const std::string &exemplar, float value,
                               const std::string &setting);
// Registers the class Field.
void bindFieldClass(lua_State *L);

// Contour, image and file functions.
luabind::object lua_svg_contouring(lua_State *L, const std::string &fileName, float dpi);
luabind::object lua_image_contouring(lua_State *L, const std::string &fileName, float pixelSize);
luabind::object lua_contours_by_nest_level(lua_State *L, const luabind::object &outlines);
luabind::object lua_load_image(lua_State *L, const std::string &fileName);
luabind::object lua_load_skeleton(lua_State *L, const char *fileName);
std::string lua_plugin_system_version();

// Implicit functions: shapes of GLSL code evaluated in the box bbMin-bbMax
// (Vectors), a solid's code defining `solid` sampled at 'step', a distance
// field's defining `distance`; and their uniforms.
luabind::object lua_implicit(lua_State *L, const luabind::object &bbMin, const luabind::object &bbMax,
                             const std::string &code, float step, bool solid);
luabind::object lua_implicit_from_file(lua_State *L, const luabind::object &bbMin, const luabind::object &bbMax,
                                       const std::string &path, float step, bool solid);
void lua_enable_progressive_rendering(lua_Shape *s, bool enabled);
void lua_set_uniform_boolean(lua_Shape *s, const std::string &name, bool value);
void lua_set_uniform_scalar(lua_Shape *s, const std::string &name, float value);
void lua_set_uniform_vector(lua_Shape *s, const std::string &name, const lua_Vector &value);
void lua_set_uniform_matrix(lua_Shape *s, const std::string &name, const lua_Matrix &value);
// The node keeps the texture alive (a shared copy of the Tex3d).
void lua_set_uniform_texture3d(lua_Shape *s, const std::string &name, lua_Texture3d *texture);
void lua_set_uniform_volume(lua_Shape *s, const std::string &name, const lua_Shape &volume);

// Voxel volume functions. Voxel sizes in mm, at least 0.000001.
luabind::object lua_to_voxel_solid(lua_State *L, lua_Shape *s, double voxelSize);
luabind::object lua_to_voxel_solid_texture(lua_State *L, const lua_Texture3d &t, double voxelSize);
luabind::object lua_to_voxel_solid_box(lua_State *L, lua_Texture3d *t, lua_Vector *boxMin, lua_Vector *boxMax);
luabind::object lua_to_voxel_distance_field(lua_State *L, lua_Shape *s, double voxelSize, int margin);
void lua_smooth_voxels(lua_Shape *s, int width, bool keepVolume);
void lua_set_distance_field_iso(lua_Shape *s, float iso);
// nil (with a message on the error stream) when no file or sizes differ.
luabind::object lua_volume_stack(lua_State *L, const std::string &prefix, float sx, float sy, float sz, float t);

// The GPU voxeliser of implicit nodes: a new volume node (threshold 0.5) of
// ceil(domain / voxelSize) voxels sampled at their centres, placed over the
// node's domain under its transform. Solid mode: 0 where `solid` <= 0, else
// 255; distance mode: 128 + distance * 32, clamped to 0 and 255. Needs
// the OpenGL context (compute programs).
// 'charge', when given, receives the grid's charge in the running script's
// budget, made with the texture's before either is allocated.
CSGTree::Holder lua_voxelize_implicit(const CSGTree_implicit &node, double voxelSize, bool distance,
                                      LuaMemoryBudget::Charge *charge = nullptr);
// The compute program's text for a grid of 'dims' voxels.
std::string voxelizeImplicitSource(const CSGTree_implicit &node, unsigned localSizeX, const int dims[3],
                                   bool distance);

// The running Script of L, a new Shape of it over the node with the node's line
// recorded, pushed into a Lua object. It keeps the memory charge, when given
// (made before the node's data), else the node's own (chargeNodeMemory).
luabind::object newRecordedShape(lua_State *L, const CSGTree::Holder &node,
                                 LuaMemoryBudget::Charge memory = LuaMemoryBudget::Charge());
// The charges of shapes that a shape made of them shares the native data of
// (a union of voxel volumes), kept as one for as long as any holder keeps it:
// null when none of them has one.
std::shared_ptr<const LuaMemoryBudget::Charge>
combinedMemory(const std::vector<std::shared_ptr<const LuaMemoryBudget::Charge>> &charges);
// Charges the running script's budget with the bytes of the node's own native
// data, a volume's voxel grids or a mesh's vertices and triangles, for makers
// that cannot tell the size before they build it; an empty charge for other
// nodes. LuaMemoryRefused past the limit.
LuaMemoryBudget::Charge chargeNodeMemory(const CSGTree::Holder &node);
