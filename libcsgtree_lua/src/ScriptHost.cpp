#include "ScriptHost.h"

#include "CSGTree_script.h"
#include "NodeErrorSink.h"
#include "TweakSet.h"
#include "luabindings.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/File.h"

#include "LuaLimits.h"
#include "LuaStateSetup.h"

namespace {

// The line of a node in the scripts of the host named by the process-wide
// reference: the first script that recorded the node; -1 when none did.
int32_t lineInCurrentScripts(const CSGTree::Holder &node)
{
  const ScriptHost::StateMap *states = ScriptHost::currentStateMap();
  if (states == nullptr) {
    return -1;
  }
  for (const auto &[state, script] : *states) {
    int32_t line = -1;
    if (script != nullptr && (line = script->nodeLine(node)) >= 0) {
      return line;
    }
  }
  return -1;
}

} // namespace

ScriptHost::ScriptHost(Application *application)
  : m_Application(application),
    m_MemoryLimit(LuaMemoryBudget::quarterOfMachine()),
    m_LibraryNames{"korvan-stdlib_64.luac", "korvan-deprecated_64.luac", "korvan-stdlib_32.luac",
                   "korvan-deprecated_32.luac"}
{
  m_Binders.push_back(&bindSceneApi);
  m_Binders.push_back(&bindTweakApi);
  s_CurrentStateMap = &m_StateMap;
  forgetCachedLookup();
  // The GPU engines find the line of a failed node made by a script whose
  // shapes were put into another scene.
  NodeErrorSink::setLineLookup(&lineInCurrentScripts);
}

ScriptHost::~ScriptHost()
{
  // A newer host may have taken the process-wide reference over: only clear it
  // while it still names this host's map, so it never dangles.
  if (s_CurrentStateMap == &m_StateMap) {
    s_CurrentStateMap = nullptr;
  }
  forgetCachedLookup();
}

void ScriptHost::addBinder(const Binder &binder) { m_Binders.push_back(binder); }

std::string ScriptHost::libraryFolder()
{
  // Only the package's own data folder, never a folder next to whatever
  // program hosts the package (the Python interpreter, for instance).
  return Cadmo::System::executableRelativePath("../korvan-libs/");
}

void ScriptHost::registerState(lua_State *L, Script *script)
{
  m_StateMap[L] = script;
  forgetCachedLookup();
}

void ScriptHost::unregisterState(lua_State *L)
{
  m_StateMap.erase(L);
  forgetCachedLookup();
}

void ScriptHost::forgetCachedLookup()
{
  s_CachedState = nullptr;
  s_CachedScript = nullptr;
}

Script *ScriptHost::scriptOf(lua_State *L)
{
  if (L == s_CachedState) {
    return s_CachedScript;
  }
  if (s_CurrentStateMap == nullptr) {
    return nullptr;
  }
  auto it = s_CurrentStateMap->find(L);
  if (it != s_CurrentStateMap->end()) {
    s_CachedState = L;
    s_CachedScript = it->second;
    return it->second;
  }
  // A coroutine of a script runs in a thread of its own: its Script is the one
  // of the state's main thread (not cached, threads come and go).
  lua_State *main = luaMainThread(L);
  if (main == nullptr || main == L) {
    return nullptr;
  }
  it = s_CurrentStateMap->find(main);
  return it == s_CurrentStateMap->end() ? nullptr : it->second;
}

Script &ScriptHost::runningScript(lua_State *L)
{
  Script *script = scriptOf(L);
  if (script == nullptr) {
    throw Cadmo::Errors::Fatal("[script] no script runs in this Lua state");
  }
  return *script;
}
