// Restrictions of a Lua 5.1 state whose scripts may not reach the system
// (no io/os permission): no native code (package.loadlib and the C loaders of
// require go) and no precompiled chunks (load, loadstring, loadfile, dofile and
// require's Lua searcher refuse them). Plain Lua C API, shared by the scene
// scripts and the printer profiles.
#pragma once

struct lua_State;

// Applies the restrictions to a state whose base and package libraries are
// open, and marks it restricted.
void restrictLuaState(lua_State *L);

// True when restrictLuaState was applied to the state.
bool luaStateIsRestricted(lua_State *L);

// Loads a Lua file as a chunk like luaL_loadfile (chunk name "@path", a first
// line starting with "#" skipped), but a restricted state refuses binary
// chunks. Returns 0 with the chunk on the stack, or an error code with the
// message on the stack.
int loadLuaFileChecked(lua_State *L, const char *path);
