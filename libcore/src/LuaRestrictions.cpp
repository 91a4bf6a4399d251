// The restrictions of a Lua state whose scripts have no io/os permission.
#include "LuaRestrictions.h"

#include "Cadmo/CppHelpers/TextChars.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdio>
#include <string>

namespace {

const char *const k_RestrictedKey = "korvan.restricted";

bool isBinaryChunk(const char *data, size_t size) { return size > 0 && data[0] == LUA_SIGNATURE[0]; }

// Reads the whole file; false when it cannot be opened or read.
bool readFile(const char *path, std::string &content)
{
  FILE *f = fopen(path, "rb");
  if (f == nullptr) {
    return false;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
    content.append(buffer, n);
  }
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

// Loads a buffer under the state's rules; pushes the chunk or the message.
int loadBufferChecked(lua_State *L, const char *data, size_t size, const char *chunkName, const char *who)
{
  if (luaStateIsRestricted(L) && isBinaryChunk(data, size)) {
    lua_pushfstring(L, "[%s] binary chunks are not allowed in scripts (%s)", who, chunkName);
    return LUA_ERRSYNTAX;
  }
  return luaL_loadbuffer(L, data, size, chunkName);
}

int loadFileImpl(lua_State *L, const char *path, const char *who)
{
  int status;
  {
    std::string content;
    if (!readFile(path, content)) {
      lua_pushfstring(L, "cannot open %s", path);
      return LUA_ERRFILE;
    }
    // A UTF-8 byte-order mark that an editor wrote first is read past, as in
    // a scene's own file. A first line starting with '#' is skipped; its line
    // break stays so that line numbers do not move.
    size_t start = Cadmo::CppHelpers::byteOrderMarkLength(content);
    if (start < content.size() && content[start] == '#') {
      start = content.find('\n', start);
      if (start == std::string::npos) {
        start = content.size();
      }
    }
    std::string chunkName = std::string("@") + path;
    status = loadBufferChecked(L, content.data() + start, content.size() - start, chunkName.c_str(), who);
  }
  return status;
}

// ---- replacements of the base library's loaders in a restricted state ----

// What the loaders return: the chunk, or nil and the message.
int loadResults(lua_State *L, int status)
{
  if (status == 0) {
    return 1;
  }
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

// loadstring(s [, chunkname])
int safeLoadstring(lua_State *L)
{
  size_t size;
  const char *s = luaL_checklstring(L, 1, &size);
  const char *chunkName = luaL_optstring(L, 2, s);
  return loadResults(L, loadBufferChecked(L, s, size, chunkName, "loadstring"));
}

// load(func [, chunkname]): the pieces are gathered first, then checked.
int safeLoad(lua_State *L)
{
  luaL_checktype(L, 1, LUA_TFUNCTION);
  const char *chunkName = luaL_optstring(L, 2, "=(load)");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  // The buffer occupies stack slots; the reader is called on top of them.
  for (;;) {
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    if (!lua_isstring(L, -1)) {
      lua_pop(L, 1);
      luaL_pushresult(&b);
      lua_pushnil(L);
      lua_pushliteral(L, "reader function must return a string");
      return 2;
    }
    if (lua_objlen(L, -1) == 0) {
      lua_pop(L, 1);
      break;
    }
    luaL_addvalue(&b);
  }
  luaL_pushresult(&b);
  size_t size;
  const char *data = lua_tolstring(L, -1, &size);
  return loadResults(L, loadBufferChecked(L, data, size, chunkName, "load"));
}

// loadfile(filename): a file name is required (no standard input).
int safeLoadfile(lua_State *L)
{
  const char *path = luaL_checkstring(L, 1);
  return loadResults(L, loadFileImpl(L, path, "loadfile"));
}

// dofile(filename): runs the file and returns its results; errors propagate.
int safeDofile(lua_State *L)
{
  const char *path = luaL_checkstring(L, 1);
  int base = lua_gettop(L);
  if (loadFileImpl(L, path, "dofile") != 0) {
    return lua_error(L);
  }
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - base;
}

// The Lua-file searcher of require (package.loaders[2]) with binary chunks
// refused: searches package.path like the standard one.
int safeLuaSearcher(lua_State *L)
{
  const char *name = luaL_checkstring(L, 1);
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "path");
  const char *templates = lua_tostring(L, -1);
  if (templates == nullptr) {
    return luaL_error(L, "'package.path' must be a string");
  }
  // C++ texts live in this block only: errors are raised after it.
  int status = 0;
  {
    std::string tried;
    std::string found;
    std::string moduleName = name;
    for (char &c : moduleName) {
      if (c == '.') {
        c = '/';
      }
    }
    std::string all = templates;
    size_t pos = 0;
    while (pos <= all.size()) {
      size_t next = all.find(';', pos);
      if (next == std::string::npos) {
        next = all.size();
      }
      std::string candidate = all.substr(pos, next - pos);
      pos = next + 1;
      if (candidate.empty()) {
        continue;
      }
      for (size_t q = candidate.find('?'); q != std::string::npos; q = candidate.find('?', q + moduleName.size())) {
        candidate.replace(q, 1, moduleName);
      }
      FILE *f = fopen(candidate.c_str(), "r");
      if (f != nullptr) {
        fclose(f);
        found = candidate;
        break;
      }
      tried += "\n\tno file '" + candidate + "'";
    }
    if (found.empty()) {
      lua_pushlstring(L, tried.data(), tried.size());
    } else {
      status = loadFileImpl(L, found.c_str(), "require");
      if (status != 0) {
        lua_pushfstring(L, "error loading module '%s' from file '%s':\n\t%s", name, found.c_str(),
                        lua_tostring(L, -1));
      }
    }
  }
  if (status != 0) {
    return lua_error(L);
  }
  return 1;
}

} // namespace

void restrictLuaState(lua_State *L)
{
  lua_pushboolean(L, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, k_RestrictedKey);

  lua_getglobal(L, "package");
  if (lua_istable(L, -1)) {
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_getfield(L, -1, "loaders");
    if (lua_istable(L, -1)) {
      // The C searchers go; the Lua-file searcher refuses binary chunks.
      lua_pushnil(L);
      lua_rawseti(L, -2, 4);
      lua_pushnil(L);
      lua_rawseti(L, -2, 3);
      lua_pushcfunction(L, safeLuaSearcher);
      lua_rawseti(L, -2, 2);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);

  lua_register(L, "load", safeLoad);
  lua_register(L, "loadstring", safeLoadstring);
  lua_register(L, "loadfile", safeLoadfile);
  lua_register(L, "dofile", safeDofile);
}


bool luaStateIsRestricted(lua_State *L)
{
  lua_getfield(L, LUA_REGISTRYINDEX, k_RestrictedKey);
  bool restricted = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return restricted;
}

int loadLuaFileChecked(lua_State *L, const char *path) { return loadFileImpl(L, path, "dofile"); }
