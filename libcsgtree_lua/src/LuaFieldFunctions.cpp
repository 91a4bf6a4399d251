// The class Field and the density field functions of the scene language, and
// the installed engine behind them and behind distribute and synthesize.
#include "SceneFieldEngine.h"
#include "luabindings.h"

#include "Cadmo/Errors/Fatal.h"

#include <luabind/luabind.hpp>

namespace {

// A local static is built on first use, so the engine can be installed or queried during the
// start-up of other translation units. Until something is installed its functions are empty, which
// the callers test for before calling.
SceneFieldEngine &engine()
{
  static SceneFieldEngine e;
  return e;
}

SettingFieldFunction &settingField()
{
  static SettingFieldFunction f;
  return f;
}

// A Field over 'box' holding the grid's bytes as an r8f Tex3d.
luabind::object newField(lua_State *L, const VoxelGrid &grid, const CSGTree::Box &box)
{
  lua_Texture3d texture(int(grid.width), int(grid.height), int(grid.depth), lua_Texture3d::e_R8F);
  for (uint32_t z = 0; z < grid.depth; ++z) {
    for (uint32_t y = 0; y < grid.height; ++y) {
      for (uint32_t x = 0; x < grid.width; ++x) {
        // Maps a byte to 0..1: 0 gives 0.0, 51 gives 0.2 and 255 gives 1.0. The value is repeated
        // in all four components of the Vector that set takes.
        const float v = float(grid.at(x, y, z)) / 255.0f;
        texture.set(int(x), int(y), int(z), lua_Vector(v, v, v, v));
      }
    }
  }
  return luabind::object(L, lua_Field(box, texture));
}

// An inverted box, with mins at the largest float and maxs at its negative: the first point merged
// by minimum and maximum replaces both corners, whereas a zeroed box would wrongly keep the origin
// inside.
CSGTree::Box emptyBox()
{
  CSGTree::Box box;
  for (int a = 0; a < 3; ++a) {
    box.mins[a] = 3.4028235e38f;
    box.maxs[a] = -3.4028235e38f;
  }
  return box;
}

} // namespace

// Swaps in a new engine and hands back the old one, so a caller can restore it later by passing it
// in again.
SceneFieldEngine setSceneFieldEngine(SceneFieldEngine e)
{
  SceneFieldEngine previous = std::move(engine());
  engine() = std::move(e);
  return previous;
}

// Refers to the shared engine itself, not to a snapshot: a later setSceneFieldEngine changes what
// a held reference sees.
const SceneFieldEngine &sceneFieldEngine() { return engine(); }

void setSettingFieldFunction(const SettingFieldFunction &function) { settingField() = function; }

const SettingFieldFunction &settingFieldFunction() { return settingField(); }

lua_Vector lua_Field::min_corner() const { return lua_Vector(m_Box.mins[0], m_Box.mins[1], m_Box.mins[2], 0.0f); }

lua_Vector lua_Field::max_corner() const { return lua_Vector(m_Box.maxs[0], m_Box.maxs[1], m_Box.maxs[2], 0.0f); }

luabind::object lua_cover_density_field(lua_State *L, lua_Shape *s, float b, float c, float base, float maximum)
{
  if (s == nullptr) {
    throw Cadmo::Errors::Fatal("[cover_density_field] nil shape");
  }
  if (!engine().cover) {
    throw Cadmo::Errors::Fatal("[cover_density_field] the GPU CSG engine is not available");
  }
  // The engine receives both grid and box by reference, and newField then pairs them, so the
  // Field's corners are those the engine left in the box.
  CSGTree::Box box = emptyBox();
  VoxelGrid grid;
  engine().cover(s->tree, 0, b, c, base, maximum, grid, box);
  return newField(L, grid, box);
}

luabind::object lua_distance_density_field(lua_State *L, lua_Shape *s, float crust, float inner, float surface)
{
  // The shape is checked before the engine, so a nil shape is reported as such even where no GPU
  // engine is installed.
  if (s == nullptr) {
    throw Cadmo::Errors::Fatal("[distance_density_field] nil shape");
  }
  if (!engine().distance) {
    throw Cadmo::Errors::Fatal("[distance_density_field] the GPU CSG engine is not available");
  }
  CSGTree::Box box = emptyBox();
  VoxelGrid grid;
  engine().distance(s->tree, 0, crust, inner, surface, false, false, grid, box);
  return newField(L, grid, box);
}

void bindFieldClass(lua_State *L)
{
  using namespace luabind;
  // No constructor is registered, so a script can't build a Field by calling the class; it gets
  // one from functions such as the two density fields above.
  module(L)[class_<lua_Field>("Field")
              .def("min_corner", &lua_Field::min_corner)
              .def("max_corner", &lua_Field::max_corner)
              .def("tex3d", &lua_Field::tex3d)];
}
