// Helpers shared by the printer-profile code: loading a Lua script file as a
// text chunk, the text of a Lua error value, and a features state that closes
// itself.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct lua_State;
class MetricsFDM;

namespace PrinterScripts {

// A Lua state for printer scripts with the base library (without newproxy:
// no script object has a finaliser) and the math library opened when asked.
lua_State *newState(bool baseLibrary, bool mathLibrary);

// Loads the file as a text chunk named "@<path>" (precompiled chunks are
// refused). Returns 0 with the chunk on the stack, or a Lua error status with
// the message on the stack.
int loadScript(lua_State *L, const std::string &path);

// Loads and runs the file with all results discarded; the stack is left as it
// was. On failure 'error' receives the Lua message and the result is false.
// A run is stopped after MaxInstructions instructions.
bool runScript(lua_State *L, const std::string &path, std::string &error);
constexpr long MaxInstructions = 100L * 1000 * 1000;

// runScript for a settings script of a features state, noting where each
// global is assigned: while the script runs, the globals that hold a number,
// a text or true/false (what earlier scripts of the state left) and every
// global it assigns pass through the globals' metatable, which notes the
// file and line of each assignment. A globals table that has a metatable of
// the script's own already is run as it is (no lines noted).
bool runWatchedScript(lua_State *L, const std::string &path, std::string &error);
// "<path>:<line>" of the last assignment to the global 'name' that a watched
// script of the state made; "" when none did (or it was made by a chunk that
// is no script file).
std::string assignmentPlace(lua_State *L, const std::string &name);
// Every (global, "<path>:<line>") pair that assignmentPlace knows.
std::vector<std::pair<std::string, std::string>> assignmentPlaces(lua_State *L);

// lua_pcall of the function under its 'nargs' arguments with the limits of a
// script run: at most MaxInstructions instructions and the scripts' memory
// budget. Returns lua_pcall's status.
int protectedCall(lua_State *L, int nargs, int nresults);

// Takes the metatable off the globals table for the holder's lifetime, so
// that reading and writing globals from C++ runs no script code (a metamethod
// raising an error there would end the process).
class PlainGlobals
{
public:
  explicit PlainGlobals(lua_State *L);
  ~PlainGlobals();
  PlainGlobals(const PlainGlobals &) = delete;
  PlainGlobals &operator=(const PlainGlobals &) = delete;

private:
  lua_State *m_L;
  int m_Reference;
};

// Text of the value at 'index' (a string, a number, or its type name).
std::string errorText(lua_State *L, int index);

} // namespace PrinterScripts

// A features state of a MetricsFDM for one sequence of scripts, closed when
// the holder goes out of scope.
class FeaturesState
{
public:
  explicit FeaturesState(MetricsFDM &metrics);
  ~FeaturesState();
  FeaturesState(const FeaturesState &) = delete;
  FeaturesState &operator=(const FeaturesState &) = delete;

  lua_State *get() const { return m_L; }
  // Hands the state over to the caller, who closes it.
  lua_State *release();

private:
  MetricsFDM &m_Metrics;
  lua_State *m_L;
};
