/*
 * Prepares a fresh Lua state for running scene scripts and turns Lua error values into readable
 * text. setupLuaState opens luabind first, stores the main thread in the registry for
 * luaMainThread to find later, then opens the libraries, leaving out io and os and applying
 * restrictions unless they are allowed. It ends with the line hook, the global Path and the font
 * functions. The two text helpers work on their own: one reads the error on top of the stack, the
 * other rewrites its position.
 */
#include "LuaStateSetup.h"

#include "LuaLimits.h"
#include "LuaRestrictions.h"

#include "Cadmo/Errors/Fatal.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <luabind/exception_handler.hpp>
#include <luabind/luabind.hpp>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

const char *const k_MainThreadKey = "korvan.main_thread";

// Leaves the message on the stack as the error value, so a Fatal thrown in a bound function
// reaches the script as a Lua error.
void fatalToLuaError(lua_State *L, const Cadmo::Errors::Fatal &e) { lua_pushstring(L, e.message()); }

void openLibrary(lua_State *L, lua_CFunction open, const char *name)
{
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

} // namespace

lua_State *luaMainThread(lua_State *L)
{
  lua_getfield(L, LUA_REGISTRYINDEX, k_MainThreadKey);
  lua_State *main = lua_tothread(L, -1);
  // The registry still refers to the thread, so the pointer stays valid after the pop.
  lua_pop(L, 1);
  return main;
}

// Reads the top value without popping it; the caller restores the stack. A table, for example,
// gives "(error value of type table)", because lua_tostring converts just strings and numbers.
std::string luaErrorText(lua_State *L)
{
  const char *text = lua_tostring(L, -1);
  if (text != nullptr) {
    return text;
  }
  return std::string("(error value of type ") + luaL_typename(L, -1) + ")";
}

std::string spellOutLuaPosition(const std::string &message)
{
  // The first ":" digits ":" group becomes ", line " digits ":\n". One linear
  // scan: the text comes from scripts and may hold any run of digits.
  const size_t n = message.size();
  size_t i = message.find(':');
  while (i != std::string::npos) {
    size_t j = i + 1;
    while (j < n && message[j] >= '0' && message[j] <= '9') {
      ++j;
    }
    if (j > i + 1 && j < n && message[j] == ':') {
      return message.substr(0, i) + ", line " + message.substr(i + 1, j - i - 1) + ":\n" + message.substr(j + 1);
    }
    i = message.find(':', j);
  }
  return message;
}

void setupLuaState(lua_State *L, const std::string &folder, bool allowIoAndOs, LuaLineHook hook)
{
  luabind::open(L);
  lua_pushthread(L);
  lua_setfield(L, LUA_REGISTRYINDEX, k_MainThreadKey);

  openLibrary(L, luaopen_base, "");
  // A memory refusal is caught by xpcall's handler and by the coroutines' resumers.
  luaCatchMemoryRefusals(L);
  openLibrary(L, luaopen_math, LUA_MATHLIBNAME);
  if (allowIoAndOs) {
    openLibrary(L, luaopen_os, LUA_OSLIBNAME);
    openLibrary(L, luaopen_io, LUA_IOLIBNAME);
  }
  openLibrary(L, luaopen_table, LUA_TABLIBNAME);
  openLibrary(L, luaopen_package, LUA_LOADLIBNAME);
  openLibrary(L, luaopen_string, LUA_STRLIBNAME);
  // Runs after the libraries are opened, so that restrictLuaState finds their functions in place.
  if (!allowIoAndOs) {
    restrictLuaState(L);
  }

  // luabind keeps its handlers process-wide: one registration serves every state.
  static std::once_flag registered;
  std::call_once(registered,
                 [] { luabind::register_exception_handler<Cadmo::Errors::Fatal>(&fatalToLuaError); });

  lua_sethook(L, hook, LUA_MASKLINE, 0);

  lua_pushlstring(L, folder.data(), folder.size());
  lua_setglobal(L, "Path");

  bindFontApi(L, folder);
}

