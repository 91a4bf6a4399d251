// The scene functions that serve the script itself: v, print and dofile.
#include "luabindings.h"

#include "CSGTree_script.h"
#include "LuaStateSetup.h"
#include "ScriptHost.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"

extern "C" {
#include <lua.h>
}

#include <iostream>

using Cadmo::System::Console::gray;
using Cadmo::System::Console::white;
using Cadmo::System::Console::yellow;

lua_Vector lua_v(float x, float y, float z, float w) { return lua_Vector(x, y, z, w); }

void lua_print(lua_State *L, const std::string &text)
{
  Script &script = ScriptHost::runningScript(L);
  std::wstring wide;
  // Decoding comes first, so text that cannot be decoded throws before the log or the error stream
  // has received anything.
  if (!Script::decodeUtf8(text, wide)) {
    throw Cadmo::Errors::Fatal("[print] string '%s' could not be properly processed for printing (non-ASCII string?)!",
                               text.c_str());
  }
  script.appendToLog(wide);
  // The error stream takes UTF-8 bytes: the text goes out as it came in.
  std::cerr << white << "[lua] " << text << "\n" << std::flush << gray;
}

void lua_dofile(lua_State *L, const std::string &fileName)
{
  if (!Cadmo::System::File::exists(fileName)) {
    throw Cadmo::Errors::Fatal("[dofile] file '%s' not found", fileName.c_str());
  }
  Script &script = ScriptHost::runningScript(L);
  script.trackFile(fileName);
  // Both ways out below bring the stack back to this height, whatever the load or the call left on
  // it.
  int top = lua_gettop(L);
  int status;
  try {
    status = loadLuaFileChecked(L, fileName.c_str());
    if (status == 0) {
      status = lua_pcall(L, 0, 0, 0);
    }
  } catch (const Cadmo::Errors::Fatal &e) {
    // A Fatal is put into the form of a Lua failure, message on top and non-zero status, so that
    // one path below reports both.
    std::cerr << yellow << e.message() << "\n" << gray;
    lua_settop(L, top);
    lua_pushstring(L, e.message());
    status = LUA_ERRRUN;
  }
  if (status == 0) {
    lua_settop(L, top);
    return;
  }
  // Copied out before lua_settop drops the error value that owns the characters.
  std::string text = luaErrorText(L);
  lua_settop(L, top);
  if (!text.empty() && text[0] == '[') {
    text = "[dofile] error in file '" + fileName + "', line " + std::to_string(script.currentLine()) + ":\n" + text;
  } else {
    text = spellOutLuaPosition(text);
  }
  throw Cadmo::Errors::Fatal(text);
}
