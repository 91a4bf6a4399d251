// ScriptHost: what every scene script of the application runs under: the binders
// that register the scene language in each new Lua state, the precompiled Lua
// libraries run before each script, the permission for Lua's io and os
// libraries, the control string handed to scripts, and the map from a Lua state
// to the Script running in it, through which every Lua function finds its script.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct lua_State;
class Script;
// The application shell; opaque to the script runtime.
class Application;

class ScriptHost
{
public:
  using Binder = std::function<void(lua_State *)>;
  using StateMap = std::map<lua_State *, Script *>;

  // Binders: the scene API, then the tweaks. The process-wide reference names
  // this host's state map from now on.
  explicit ScriptHost(Application *application);
  virtual ~ScriptHost();
  ScriptHost(const ScriptHost &) = delete;
  ScriptHost &operator=(const ScriptHost &) = delete;

  // Appends a copy of the binder; it applies from the next new Lua state on.
  void addBinder(const Binder &binder);
  const std::vector<Binder> &binders() const { return m_Binders; }

  // "korvan-stdlib_64.luac", "korvan-deprecated_64.luac", "korvan-stdlib_32.luac",
  // "korvan-deprecated_32.luac", in this order.
  const std::vector<std::string> &libraryNames() const { return m_LibraryNames; }
  // The folder the libraries are looked up in: the package's own data folder
  // "korvan-libs/", with its trailing "/".
  static std::string libraryFolder();

  Application *application() const { return m_Application; }

  bool allowIoAndOs() const { return m_AllowIoAndOs; }
  void setAllowIoAndOs(bool allow) { m_AllowIoAndOs = allow; }
  const std::string &controlString() const { return m_ControlString; }
  void setControlString(const std::string &text) { m_ControlString = text; }

  // The bounds of a script's run: the wall-clock time its Lua code may take
  // (seconds; the time of the services it runs does not count) and the memory
  // its Lua state may hold (bytes); 0 leaves either unbounded. By default 10
  // minutes and a quarter of the machine's memory.
  static constexpr double DefaultSecondsLimit = 600.0;
  double secondsLimit() const { return m_SecondsLimit; }
  void setSecondsLimit(double seconds) { m_SecondsLimit = seconds; }
  size_t memoryLimit() const { return m_MemoryLimit; }
  void setMemoryLimit(size_t bytes) { m_MemoryLimit = bytes; }

  // Entries of the state map, made by Script::run before any Lua code runs in
  // the state and removed when the Script closes it.
  void registerState(lua_State *L, Script *script);
  void unregisterState(lua_State *L);
  const StateMap &stateMap() const { return m_StateMap; }

  // The Script of L in the state map named by the process-wide reference; null
  // when L is not registered or no host exists. Cheap for repeated look-ups of
  // the same state (the line hook runs it on every executed line). L must be a
  // live state: a coroutine is looked up through its main thread.
  static Script *scriptOf(lua_State *L);
  // Like scriptOf, but throws Fatal "[script] no script runs in this Lua state"
  // instead of returning null.
  static Script &runningScript(lua_State *L);
  // The state map named by the process-wide reference (null when none).
  static const StateMap *currentStateMap() { return s_CurrentStateMap; }

private:
  static void forgetCachedLookup();

  Application *m_Application;
  bool m_AllowIoAndOs = false;
  std::string m_ControlString;
  double m_SecondsLimit = DefaultSecondsLimit;
  size_t m_MemoryLimit;
  std::vector<std::string> m_LibraryNames;
  StateMap m_StateMap;
  std::vector<Binder> m_Binders;

  static inline StateMap *s_CurrentStateMap = nullptr;
  static inline lua_State *s_CachedState = nullptr;
  static inline Script *s_CachedScript = nullptr;
};
