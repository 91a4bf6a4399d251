// Readers of Lua globals.
#include "LuaGlobals.h"

#include <cmath>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "Cadmo/CppHelpers/TextChars.h"
#include "SettingsTextFormat.h"

// Lua globals and stack values are converted to C++ types, and a target is written only on
// success, so a caller can preset a default and keep it when the global is missing or of the wrong
// kind. The int and string readers leave the conversion to luaToInt and luaToString, which also
// serve values already on the stack. LuaGlobalNames instead walks the globals table once and keeps
// its names.
bool luaGetGlobalFloat(lua_State *L, const char *name, float &value)
{
  lua_getglobal(L, name);
  const bool ok = lua_isnumber(L, -1) != 0;
  if (ok) {
    value = float(lua_tonumber(L, -1));
  }
  lua_pop(L, 1);
  return ok;
}

bool luaToInt(lua_State *L, int index, int32_t &value)
{
  if (!lua_isnumber(L, index)) {
    return false;
  }
  const double d = lua_tonumber(L, index);
  // NaN fails both comparisons below and would reach the cast, whose result is then undefined.
  if (std::isnan(d)) {
    return false;
  }
  // The limits are applied before the cast, which is undefined outside the int range: 3e9 gives
  // 2147483647, and -2.7 gives -2.
  value = d >= 2147483647.0 ? 2147483647 : (d <= -2147483648.0 ? int32_t(-2147483647 - 1) : int32_t(d));
  return true;
}

bool luaGetGlobalInt(lua_State *L, const char *name, int32_t &value)
{
  lua_getglobal(L, name);
  const bool ok = luaToInt(L, -1, value);
  lua_pop(L, 1);
  return ok;
}

bool luaGetGlobalBool(lua_State *L, const char *name, bool &value)
{
  lua_getglobal(L, name);
  // lua_toboolean alone would read a missing global as false.
  const bool ok = lua_isboolean(L, -1);
  if (ok) {
    value = lua_toboolean(L, -1) != 0;
  }
  lua_pop(L, 1);
  return ok;
}

bool luaToString(lua_State *L, int index, std::string &value)
{
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) {
    return false;
  }
  lua_pushvalue(L, index); // lua_tolstring converts numbers in place
  size_t length = 0;
  const char *text = lua_tolstring(L, -1, &length);
  // The explicit length keeps any zero bytes inside the string.
  value.assign(text, length);
  lua_pop(L, 1);
  return true;
}

std::string luaValueDescription(lua_State *L, int index)
{
  switch (lua_type(L, index)) {
  case LUA_TSTRING: {
    size_t length = 0;
    const char *text = lua_tolstring(L, index, &length);
    // As every reader quotes a value: in UTF-8, what no text may hold escaped.
    return "the string '" + Cadmo::CppHelpers::escapedControls(std::string_view(text, length)) + "'";
  }
  case LUA_TNUMBER:
    return "the number " + SettingsTextFormat::g(lua_tonumber(L, index));
  case LUA_TBOOLEAN:
    return lua_toboolean(L, index) != 0 ? "true" : "false";
  default:
    return std::string("a ") + luaL_typename(L, index);
  }
}

bool luaGetGlobalString(lua_State *L, const char *name, std::string &value)
{
  lua_getglobal(L, name);
  const bool ok = luaToString(L, -1, value);
  lua_pop(L, 1);
  return ok;
}

LuaGlobalNames::LuaGlobalNames(lua_State *L)
{
  const int top = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
    // Only string keys: lua_tolstring would turn a number key into a string.
    if (lua_type(L, -2) == LUA_TSTRING) {
      size_t length = 0;
      const char *name = lua_tolstring(L, -2, &length);
      m_Names.emplace(name, length);
    }
    // Drops the value but leaves the key, from which lua_next finds the following entry.
    lua_pop(L, 1);
  }
  lua_settop(L, top);
}
