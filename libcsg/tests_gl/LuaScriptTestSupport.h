// Helpers of the scene-language tests on llvmpipe: a script of the test's own
// (written to a file, one sphere emitted after it) run once, and its globals
// read back as values, fields or shapes.
#pragma once

#include "CSGTree_script.h"
#include "KorvanScriptHost.h"
#include "luabindings.h"

#include <luabind/luabind.hpp>

#include <fstream>
#include <memory>
#include <string>

namespace luaScriptTest {

// A script of the test's own, run once.
struct ScriptRun
{
  Script::HostRef host{new KorvanScriptHost(nullptr)};
  std::unique_ptr<Script> script;
  bool failed = true;

  ScriptRun(const std::string &name, const std::string &text)
  {
    std::ofstream(name, std::ios::binary) << text << "\nemit(sphere(1), 0)\n";
    script = std::make_unique<Script>(name, host);
    failed = script->run();
  }
  luabind::object global(const char *name) const { return luabind::globals(script->luaState())[name]; }
  std::string text(const char *name) const { return luabind::object_cast<std::string>(global(name)); }
  lua_Field *field(const char *name) const { return luabind::object_cast<lua_Field *>(global(name)); }
  CSGTree::Holder shape(const char *name) const { return luabind::object_cast<lua_Shape *>(global(name))->tree; }
};

} // namespace luaScriptTest
