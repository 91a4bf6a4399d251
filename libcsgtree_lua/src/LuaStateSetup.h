// Preparation of a new Lua state for a scene script: luabind, the standard
// libraries, the handler that turns Cadmo::Errors::Fatal into Lua errors, the
// line hook, the global Path and the font binder. Without the io/os permission
// the state also refuses native code (package.loadlib and the C loaders) and
// precompiled (binary) chunks in load, loadstring, loadfile and dofile.
#pragma once

#include <string>

#include "LuaRestrictions.h"

struct lua_State;
struct lua_Debug;

using LuaLineHook = void (*)(lua_State *, lua_Debug *);

void setupLuaState(lua_State *L, const std::string &folder, bool allowIoAndOs, LuaLineHook hook);

// The main thread of a state set up here (null for other states).
lua_State *luaMainThread(lua_State *L);

// The text of the error value on top of the stack; a value without a text form
// (a table or nil given to error) is named by its type.
std::string luaErrorText(lua_State *L);

// A Lua message with its first "chunk:N:" position written as "chunk, line N:"
// and a line break.
std::string spellOutLuaPosition(const std::string &message);

// Registers the font binder's names (class Font, function font) in L.
void bindFontApi(lua_State *L, const std::string &folder);
