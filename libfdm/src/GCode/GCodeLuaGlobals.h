// Globals of the printer script set by the G-code writer: a number, a
// boolean or an empty table under a name in the Lua state's global table.
#pragma once

extern "C" {
#include <lua.h>
}

namespace GCodeLuaGlobals {

inline void setGlobalNumber(lua_State *L, const char *name, double value)
{
  lua_pushstring(L, name);
  lua_pushnumber(L, value);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

inline void setGlobalBool(lua_State *L, const char *name, bool value)
{
  lua_pushstring(L, name);
  lua_pushboolean(L, value ? 1 : 0);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

inline void setEmptyTable(lua_State *L, const char *name)
{
  lua_pushstring(L, name);
  lua_newtable(L);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

} // namespace GCodeLuaGlobals
