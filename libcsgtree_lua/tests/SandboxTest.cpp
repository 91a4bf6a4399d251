// Without the io/os permission a script can load neither native code nor
// precompiled chunks; with it, Lua's loaders are left as they are.
#include "ScriptTestHelpers.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <fstream>

namespace {

// The bytecode of a small chunk that sets the global 'from_binary'.
std::string binaryChunk()
{
  // The state opens no libraries, since compiling and dumping need none. The chunk is never called
  // here, so 'from_binary' is set only if a test lets the bytes run.
  lua_State *L = luaL_newstate();
  luaL_loadstring(L, "from_binary = 1");
  std::string bytes;
  // lua_dump passes the bytecode on in pieces, so the writer appends, with an explicit length
  // because bytecode holds zero bytes. The lambda captures nothing, as it must become a plain
  // function pointer; the string reaches it as user data. Returning 0 tells Lua to go on.
  lua_dump(
    L,
    [](lua_State *, const void *p, size_t n, void *ud) {
      static_cast<std::string *>(ud)->append(static_cast<const char *>(p), n);
      return 0;
    },
    &bytes);
  lua_close(L);
  return bytes;
}

} // namespace

TEST_F(ScriptTest, RestrictedStateRefusesNativeCodeAndBinaryChunks)
{
  const std::string binary = writeFile(binaryChunk(), ".luac");
  const std::string text = writeFile("from_text = 1\nreturn 7\n", "_text.lua");
  // A failed assert fails the run, and its label names the loader that let something through. The
  // reader given to load returns the one piece, then nil, which ends the chunk. dofile raises its
  // error where the others return nil and a message, hence the pcall. The text cases show that
  // only bytecode is refused.
  ASSERT_FALSE(runScript(
    "assert(package.loadlib == nil, 'loadlib')\n"
    "assert(package.loaders[3] == nil and package.loaders[4] == nil, 'C loaders')\n"
    "local dumped = string.dump(function() return 1 end)\n"
    "local f, msg = loadstring(dumped)\n"
    "assert(f == nil and msg:find('binary chunks are not allowed'), 'loadstring')\n"
    "local pieces = {dumped}\n"
    "f, msg = load(function() return table.remove(pieces) end)\n"
    "assert(f == nil and msg:find('binary chunks are not allowed'), 'load')\n"
    "f, msg = loadfile('" + binary + "')\n"
    "assert(f == nil and msg:find('binary chunks are not allowed'), 'loadfile')\n"
    "local ok, e = pcall(dofile, '" + binary + "')\n"
    "assert(not ok and e:find('binary chunks are not allowed') and from_binary == nil, 'dofile')\n"
    "assert(loadstring('return 5')() == 5, 'text loadstring')\n"
    "assert(loadfile('" + text + "')() == 7 and from_text == 1, 'text loadfile')\n"
    "emit(sphere(1),0)\n"))
    << err << script->errorMessage();
}

TEST_F(ScriptTest, RequireRefusesBinaryModules)
{
  // The bytecode gets a .lua name, so that require finds it through package.path and the refusal
  // has to come from the content.
  writeFile(binaryChunk(), "_binmod.lua");
  writeFile("return { answer = 42 }", "_textmod.lua");
  ASSERT_FALSE(runScript("package.path = './?.lua'\n"
                         "local m = require('ScriptTest_RequireRefusesBinaryModules_textmod')\n"
                         "assert(m.answer == 42)\n"
                         "local ok, e = pcall(require, 'ScriptTest_RequireRefusesBinaryModules_binmod')\n"
                         "assert(not ok and e:find('binary chunks are not allowed'), tostring(e))\n"
                         "ok, e = pcall(require, 'no_such_module')\n"
                         "assert(not ok and e:find(\"no file './no_such_module.lua'\"), tostring(e))\n"
                         "emit(sphere(1),0)\n"))
    << err << script->errorMessage();
}

TEST_F(ScriptTest, PermissionKeepsTheStandardLoaders)
{
  // Set before the run, because the permission has to be in place when the run's state gets its
  // libraries.
  host->setAllowIoAndOs(true);
  const std::string binary = writeFile(binaryChunk(), ".luac");
  ASSERT_FALSE(runScript("assert(os ~= nil and io ~= nil)\n"
                         "assert(package.loadlib ~= nil and package.loaders[3] ~= nil)\n"
                         "assert(loadstring(string.dump(function() return 3 end))() == 3)\n"
                         "assert(loadfile('" + binary + "') ~= nil)\n"
                         "emit(sphere(1),0)\n"))
    << err << script->errorMessage();
}
