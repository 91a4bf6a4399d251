// The Lua functions that connect a scene script to the application around it:
// mesh loading, shape measures on the GPU, the brush colours, the view's
// screenshot request and the settings of the selected service. Registered by
// KorvanScriptHost::bindApplicationApi. Lengths in scene units (mm).
#pragma once

#include "luabindings.h"

#include "Cadmo/Geometry/AAB.h"

#include <luabind/object.hpp>

#include <string>

struct lua_State;

// AAB: a box made by bbox (scripts cannot make one). Empty when on some axis
// the minimum is not below the maximum.
struct lua_AAB
{
  using Box = Cadmo::Geometry::AAB<3, float>;
  Box box;

  // The empty box (minimum at the largest float).
  lua_AAB();
  lua_Vector minCorner() const;
  lua_Vector maxCorner() const;
  lua_Vector center() const;
  lua_Vector extent() const;
  bool empty() const;
  // Moves every face out by d (in by a negative d).
  void enlarge(float d);
};

// The shape of a mesh file, shared by every load of the unchanged file; Void
// for a file no mesh format reads. (The body of load; lua_load is Lua's own.)
luabind::object lua_load_shape(lua_State *L, const std::string &path);
// Meshes, spheres and cones measured from their vertices; other shapes
// rendered on the GPU at 0.1 mm (all zeros when nothing renders).
lua_AAB lua_bbox(lua_State *L, lua_Shape *s);
// {volume, x, y, z} of the shape rendered on the GPU at 0.1 mm.
luabind::object lua_volume_and_com(lua_State *L, lua_Shape *s);
// Colours clamped to [0, 1]; brush ids 0 to 255.
void lua_set_brush_color(lua_State *L, int brush, float r, float g, float b);
// Sets the view's screenshot request; nothing without a view.
void lua_screenshot(lua_State *L);

// set_setting_value, one body per argument count: (name, value) switches on
// the value's Lua type (number, string, boolean, anything else as a table);
// (name, table, relative) gives per-layer heights above the scene's bottom;
// (name, Tex3d, min, max) and (name, packed, size, min, max) make a field.
void lua_set_setting_value(lua_State *L, const std::string &name, const luabind::object &value);
void lua_set_setting_value(lua_State *L, const std::string &name, const luabind::object &value, bool relative);
void lua_set_setting_value_field(lua_State *L, const std::string &name, const lua_Texture3d *texture,
                                 const lua_Vector &min, const lua_Vector &max);
void lua_set_setting_value_field(lua_State *L, const std::string &name, const std::string &packed,
                                 const lua_Vector &size, const lua_Vector &min, const lua_Vector &max);

// Registers the four set_setting_value bodies under the one name.
void bindSettingValueApi(lua_State *L);
