// The ui_ functions of the scene language: each declares a tweak of the running
// Script (or reads one) and returns its current value.
#include "TweakSet.h"

#include "CSGTree_script.h"
#include "ScriptHost.h"
#include "luabindings.h"

#include "Cadmo/ArrayHelpers/ArrayHelpers.h"
#include "Cadmo/Errors/Fatal.h"

#include "EnumerableSettingsInterface.h"

extern "C" {
#include <lua.h>
}

#include <luabind/luabind.hpp>

#include <cmath>

using Cadmo::Memory::Pointer::AutoPtr;
using KI = KorvanInterface::EnumerableSettingsInterface;

namespace {

// The record's key: the name's bytes in base64 whose digits 62 and 63 and
// padding are all "_", then "_": letters, digits and "_" only.
std::string recordKey(const std::string &name)
{
  // The string has 65 characters: 64 digits and the padding. For example "Hi" is "SGk=" in
  // ordinary base64 and becomes "SGk__" here, with the added "_" at the end.
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789___";
  return ArrayHelpers::base64_encode(name.data(), name.size(), alphabet) + "_";
}

// What every declaration writes: owner, record key, type and value pointers.
void describe(Tweak &tweak, Script &script, const std::string &name, int32_t type, void *value,
              const void *min = nullptr, const void *max = nullptr)
{
  // The record stores addresses, not values, so 'value', 'min' and 'max' must point at storage
  // that lives as long as the record is read; callers pass members of the tweak itself, never
  // their own arguments. Null bounds mean that the declaration has no interval. num_values isn't
  // touched here: callers that need it set it themselves.
  tweak.owner = &script;
  ParameterNfo &record = *tweak.setting;
  record.name = recordKey(name);
  record.type = type;
  record.rawptr = value;
  record.rawptr_min = min;
  record.rawptr_max = max;
}

// The pattern of most functions below: check the arguments, fetch the tweak by name from the
// running script's set, fill in its record, return the tweak's stored value rather than the
// argument. The checks come first so that a refused declaration leaves the set untouched. Both
// ends belong to the interval: with 0 to 4, a default of 4 passes and 5 is refused.
float lua_ui_scalar(lua_State *L, const std::string &name, float value, float min, float max)
{
  if (value < min || value > max) {
    throw Cadmo::Errors::Fatal("[ui_scalar] default scalar value is outside interval");
  }
  if (min > max) {
    throw Cadmo::Errors::Fatal("[ui_scalar] empty scalar interval (min > max)");
  }
  Script &script = ScriptHost::runningScript(L);
  AutoPtr<TweakScalar> t = script.tweaks().getOrCreateScalar(name, value, min, max);
  describe(*t, script, name, KI::e_Float, &t->value, &t->min, &t->max);
  return t->value;
}

// Has no interval, so the record's bounds stay null. 'second' goes only to the tweak set and isn't
// part of the record.
float lua_ui_scalarBox(lua_State *L, const std::string &name, float value, float second)
{
  Script &script = ScriptHost::runningScript(L);
  AutoPtr<TweakScalarBox> t = script.tweaks().getOrCreateScalarBox(name, value, second);
  describe(*t, script, name, KI::e_Float, &t->value);
  return t->value;
}

// The integer form of ui_scalar. The e_Int type must match the int that the record's three
// pointers lead to, since they are untyped.
int lua_ui_number(lua_State *L, const std::string &name, int value, int min, int max)
{
  if (value < min || value > max) {
    throw Cadmo::Errors::Fatal("[ui_number] default integer value is outside interval");
  }
  if (min > max) {
    throw Cadmo::Errors::Fatal("[ui_number] empty scalar interval (min > max)");
  }
  Script &script = ScriptHost::runningScript(L);
  AutoPtr<TweakNumber> t = script.tweaks().getOrCreateNumber(name, value, min, max);
  describe(*t, script, name, KI::e_Int, &t->value, &t->min, &t->max);
  return t->value;
}

int lua_ui_numberBox(lua_State *L, const std::string &name, int value)
{
  Script &script = ScriptHost::runningScript(L);
  AutoPtr<TweakNumberBox> t = script.tweaks().getOrCreateNumberBox(name, value);
  describe(*t, script, name, KI::e_Int, &t->value);
  return t->value;
}

bool lua_ui_bool(lua_State *L, const std::string &name, bool value)
{
  Script &script = ScriptHost::runningScript(L);
  AutoPtr<TweakBool> t = script.tweaks().getOrCreateBool(name, value);
  describe(*t, script, name, KI::e_Bool, &t->value);
  return t->value;
}

// The record points at the tweak's text member itself, not at its characters, so the pointer stays
// good when the text is reassigned.
std::string lua_ui_text(lua_State *L, const std::string &name, const std::string &text)
{
  Script &script = ScriptHost::runningScript(L);
  AutoPtr<TweakText> t = script.tweaks().getOrCreateText(name, text);
  describe(*t, script, name, KI::e_String, &t->text);
  return t->text;
}

// Returns the id that the script gave the chosen option, not its position: with { {10, 'a'}, {20,
// 'b'} } the ids are 10 and 20. The whole table is read into 'list' before the tweak set is
// touched.
int lua_ui_radio(lua_State *L, const std::string &name, const luabind::object &options)
{
  const char *invalid = "[ui_radio] invalid options. Should be a nested array: { {#id_x, 'name_x'}, {#id_y, "
                        "'name_y'}, ... }";
  if (luabind::type(options) != LUA_TTABLE) {
    throw Cadmo::Errors::Fatal("%s", invalid);
  }
  std::vector<TweakRadio::Option> list;
  for (luabind::iterator i(options), end; i != end; ++i) {
    luabind::object option = *i;
    // Indexing anything but a table would raise a Lua error across native
    // frames: such an entry is refused here instead.
    if (luabind::type(option) != LUA_TTABLE) {
      throw Cadmo::Errors::Fatal("%s", invalid);
    }
    // Lua counts from 1: entry 1 is the id, entry 2 the name. A value that can't be converted
    // makes object_cast throw, which ends the declaration before a tweak is made. The Option takes
    // them the other way round, name first.
    const int id = luabind::object_cast<int>(option[1]);
    list.emplace_back(luabind::object_cast<std::string>(option[2]), id);
  }
  if (list.empty()) {
    throw Cadmo::Errors::Fatal("[ui_radio] no options given (empty array)");
  }
  Script &script = ScriptHost::runningScript(L);
  AutoPtr<TweakRadio> t = script.tweaks().getOrCreateRadio(name, list);
  describe(*t, script, name, KI::e_Int, &t->id);
  return t->id;
}

// Unlike ui_radio, the options carry no ids, so the result is the tweak's index into the list.
int lua_ui_combo(lua_State *L, const std::string &name, const luabind::object &options)
{
  if (luabind::type(options) != LUA_TTABLE) {
    throw Cadmo::Errors::Fatal("[ui_combo] invalid options. Should be an array of strings: {'item1', 'item2', ...}");
  }
  std::vector<std::string> list;
  for (luabind::iterator i(options), end; i != end; ++i) {
    list.push_back(luabind::object_cast<std::string>(*i));
  }
  if (list.empty()) {
    throw Cadmo::Errors::Fatal("[ui_combo] no options given (empty array)");
  }
  Script &script = ScriptHost::runningScript(L);
  AutoPtr<TweakCombo> t = script.tweaks().getOrCreateCombo(name, list);
  describe(*t, script, name, KI::e_Int, &t->index);
  return t->index;
}

// The value is a whole matrix, returned to the script as a lua_Matrix made from the tweak's own.
lua_Matrix lua_ui_pick(lua_State *L, const std::string &name)
{
  if (name.empty()) {
    throw Cadmo::Errors::Fatal("[ui_pick] empty pick name");
  }
  Script &script = ScriptHost::runningScript(L);
  AutoPtr<TweakPick> t = script.tweaks().getOrCreatePick(name);
  describe(*t, script, name, KI::e_Float, t->matrix.data());
  // The type says only e_Float; this count tells a reader that the pointer leads to the 16 floats
  // of a 4 x 4 matrix.
  t->setting->num_values = 16;
  return lua_Matrix(t->matrix);
}

std::string lua_ui_selectFile(lua_State *L, const std::string &name)
{
  Script &script = ScriptHost::runningScript(L);
  AutoPtr<TweakFile> t = script.tweaks().getOrCreateFile(name);
  describe(*t, script, name, KI::e_String, &t->path);
  return t->path;
}

// Declares a voxel field over the box from min to max and returns its present content as a new
// texture. The value pointer is null because the data sits in the record's own grid.
lua_Texture3d lua_ui_field(lua_State *L, const std::string &name, const lua_Vector &min, const lua_Vector &max,
                           bool flag)
{
  if (name.empty()) {
    throw Cadmo::Errors::Fatal("[ui_field] empty field name");
  }
  // Written as !(a < b) so that a NaN corner is refused along with empty and reversed boxes.
  // voxelIndex later divides by these extents, so none may be zero.
  if (!(min.x < max.x) || !(min.y < max.y) || !(min.z < max.z)) {
    throw Cadmo::Errors::Fatal("[ui_field] empty field volume");
  }
  Script &script = ScriptHost::runningScript(L);
  AutoPtr<TweakField> t = script.tweaks().getOrCreateField(name);
  describe(*t, script, name, KI::e_Field, nullptr);
  ParameterNfo &record = *t->setting;
  // Allocates only when there is no grid yet, so an existing one keeps its voxels and its size.
  // The box and the flag below are rewritten on each call, which lets a script move the field
  // without losing its content.
  if (record.field.numVoxels() == 0) {
    record.field.allocate(64, 64, 64);
    record.num_values = 1;
  }
  record.field_box = Cadmo::Geometry::AAB<3, float>();
  record.field_box.mins = Cadmo::Math::v3f(min.x, min.y, min.z);
  record.field_box.maxs = Cadmo::Math::v3f(max.x, max.y, max.z);
  record.field_flag = flag ? 1 : 0;

  const SettingFieldGrid &grid = record.field;
  // A snapshot: later changes to the grid don't reach this texture. At 64 x 64 x 64 it has 262144
  // one-byte voxels, and its constructor charges the script twice that.
  lua_Texture3d texture(int(grid.xsize), int(grid.ysize), int(grid.zsize), lua_Texture3d::e_R8F);
  for (uint32_t z = 0; z < grid.zsize; ++z) {
    for (uint32_t y = 0; y < grid.ysize; ++y) {
      for (uint32_t x = 0; x < grid.xsize; ++x) {
        // Dividing by 255 undoes the scaling that set applies, so each byte arrives unchanged: 128
        // becomes about 0.502 and is rounded back to 128. Only the first component is stored in an
        // R8F texture.
        const float b = float(grid.at(x, y, z)[0]) / 255.0f;
        texture.set(int(x), int(y), int(z), lua_Vector(b, b, b, b));
      }
    }
  }
  texture.upload();
  return texture;
}

// Index of p along one axis of a grid of n voxels over [lo, hi]: truncated,
// then kept within 0 to n - 1.
int voxelIndex(float p, float lo, float hi, uint32_t n)
{
  // With 64 voxels over [0, 2], p = 1 gives 32, p = 2 gives 64 and is cut to 63, and p = -1 gives
  // -32 and is raised to 0.
  const float f = (p - lo) / (hi - lo) * float(n);
  // The negated test also catches NaN, which fails every ordered comparison, and sends it to index
  // 0. Both limits are applied before the cast, since converting a float outside int's range is
  // undefined.
  if (!(f < float(n - 1))) {
    return f != f ? 0 : int(n - 1);
  }
  return f > 0.0f ? int(f) : 0;
}

// Reads the record's grid directly, not a texture. It only looks the field up, so the name must
// already be known to the script's tweak set. The result is the one voxel that holds the point,
// without interpolation, and a point outside the box takes the nearest border voxel: a stored 51
// returns 0.2.
float lua_ui_field_value_at(lua_State *L, const std::string &name, const lua_Vector *p)
{
  if (p == nullptr) {
    throw Cadmo::Errors::Fatal("[ui_field_value_at] nil point");
  }
  Script &script = ScriptHost::runningScript(L);
  AutoPtr<TweakField> t = script.tweaks().findField(name);
  if (t.isNull()) {
    throw Cadmo::Errors::Fatal("[ui_field_value_at] no ui field tweak '%s' is known", name.c_str());
  }
  const ParameterNfo &record = *t->setting;
  const SettingFieldGrid &grid = record.field;
  // Without voxels the sizes would be 0, and n - 1 in voxelIndex would wrap around.
  if (grid.empty()) {
    return 0.0f;
  }
  const Cadmo::Geometry::AAB<3, float> &box = record.field_box;
  const int i = voxelIndex(p->x, box.mins[0], box.maxs[0], grid.xsize);
  const int j = voxelIndex(p->y, box.mins[1], box.maxs[1], grid.ysize);
  const int k = voxelIndex(p->z, box.mins[2], box.maxs[2], grid.zsize);
  return float(grid.at(uint32_t(i), uint32_t(j), uint32_t(k))[0]) / 255.0f;
}

// Declares nothing by itself: it leaves the name with the tweak set as pending and returns no
// value.
void lua_ui_file(lua_State *L, const std::string &name) { ScriptHost::runningScript(L).tweaks().setPendingName(name); }

} // namespace

// Puts the functions into the global table of L. luabind supplies the lua_State argument itself,
// so a script calls ui_scalar with four arguments: name, value, min and max.
void bindTweakApi(lua_State *L)
{
  using namespace luabind;
  // The inner parentheses keep the commas as luabind's overloaded operator, which chains the
  // definitions into the single scope that the brackets take.
  module(L)[(
    def("ui_scalar", &lua_ui_scalar),
    def("ui_scalarBox", &lua_ui_scalarBox),
    def("ui_number", &lua_ui_number),
    def("ui_numberBox", &lua_ui_numberBox),
    def("ui_bool", &lua_ui_bool),
    def("ui_text", &lua_ui_text),
    def("ui_radio", &lua_ui_radio),
    def("ui_combo", &lua_ui_combo),
    def("ui_pick", &lua_ui_pick),
    def("ui_selectFile", &lua_ui_selectFile),
    def("ui_field", &lua_ui_field),
    def("ui_field_value_at", &lua_ui_field_value_at),
    def("ui_file", &lua_ui_file)
  )];
}
