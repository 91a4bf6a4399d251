// Globals of the printer script, set by the G-code writer and by the settings
// it hands over: a number or a boolean under a name in the Lua state's global
// table. Globals are set raw: no metamethod of a script runs.
#pragma once

#include <string_view>

extern "C" {
#include <lua.h>
}

namespace GCodeLuaGlobals {

inline void setGlobalNumber(lua_State *L, std::string_view name, lua_Number value)
{
  lua_pushlstring(L, name.data(), name.size());
  lua_pushnumber(L, value);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

inline void setGlobalBool(lua_State *L, std::string_view name, bool value)
{
  lua_pushlstring(L, name.data(), name.size());
  lua_pushboolean(L, value ? 1 : 0);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

} // namespace GCodeLuaGlobals
