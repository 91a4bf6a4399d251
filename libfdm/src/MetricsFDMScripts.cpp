// MetricsFDM: the printer feature scripts. A features state is a Lua 5.1
// state with the base and math libraries, a print that writes to the error
// stream, and add_setting / add_checkbox_setting, which declare settings of
// the printer's own. Features, print profiles and materials run in it one after
// the other, and every setting is read back from its globals after each.
#include "MetricsFDM.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"
#include "LuaGlobals.h"
#include "LuaLimits.h"
#include "PrinterScripts.h"
#include "SettingValueCheck.h"

namespace Console = Cadmo::System::Console;
namespace File = Cadmo::System::File;

namespace {

// Each features state and the settings holder its scripts work on.
std::map<lua_State *, MetricsFDM *> s_FeaturesStateOwners;
// Display order of the next setting a script declares; never reset.
int32_t s_CustomSettingOrder = 0;

// Registry key under which a features state keeps its main state (coroutines
// of a script call the declaring functions with a state of their own).
const char s_MainStateKey = 0;

MetricsFDM *ownerOf(lua_State *L)
{
  lua_pushlightuserdata(L, const_cast<char *>(&s_MainStateKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_State *main = static_cast<lua_State *>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  const auto it = s_FeaturesStateOwners.find(main != nullptr ? main : L);
  return it == s_FeaturesStateOwners.end() ? nullptr : it->second;
}

int featuresPrint(lua_State *L)
{
  const char *text = lua_tostring(L, 1);
  std::cerr << Console::white << "[lua] ";
  if (text != nullptr) {
    std::cerr << text;
  } else if (lua_isboolean(L, 1)) {
    std::cerr << (lua_toboolean(L, 1) ? "true" : "false");
  } else {
    std::cerr << luaL_typename(L, 1);
  }
  std::cerr << "\n" << Console::gray;
  return 0;
}

// Text of an optional argument that is a string or a number.
bool optionalText(lua_State *L, int index, std::string &text)
{
  if (!lua_isstring(L, index)) {
    return false;
  }
  size_t length = 0;
  const char *s = lua_tolstring(L, index, &length);
  text.assign(s, length);
  return true;
}

// The part of add_setting / add_checkbox_setting after the arguments are
// taken; C++ only (no Lua error is raised from here). Returns false with a
// message when the setting could not be declared because of an error.
bool declareSetting(lua_State *L, const char *function, const std::string &name, const std::string &label,
                    const std::string &tooltip, bool isBool, double minimum, double maximum, double value,
                    bool flag, std::string &error)
{
  try {
    MetricsFDM *owner = ownerOf(L);
    if (owner == nullptr) {
      std::cerr << "[" << function << "] internal error." << std::endl;
      return true;
    }
    if (owner->hasSetting(name)) {
      // The features script run again (as for the G-code writer) declares
      // its own settings a second time, alike: they stay as they are,
      // silently. A clash with another setting is reported.
      const EnumerableSettings::NfoPtr existing = owner->findSettingData(name);
      const int32_t type = isBool ? EnumerableSettings::e_Bool : EnumerableSettings::e_Float;
      if (existing.isNull() || !existing->is_custom || existing->type != type || existing->label != label) {
        std::cerr << "[" << function << "] warning: setting '" << name << "' already exists." << std::endl;
      }
      return true;
    }
    const int32_t order = s_CustomSettingOrder++;
    EnumerableSettings::NfoPtr nfo;
    if (isBool) {
      bool *cell = new bool(flag);
      nfo = owner->addBoolSetting(cell, name, label, "Custom", tooltip, order, {}, 0,
                                  EnumerableSettings::e_CanBePerLayer);
      if (nfo.isNull()) {
        delete cell;
      }
    } else {
      float *cell = new float(float(value));
      float *low = new float(float(minimum));
      float *high = new float(float(maximum));
      nfo = owner->addFloatSetting(cell, low, high, name, label, "Custom", tooltip, order, {}, 0,
                                   EnumerableSettings::e_CanBePerLayer);
      if (nfo.isNull()) {
        delete cell;
        delete low;
        delete high;
      }
    }
    if (!nfo.isNull()) {
      nfo->is_custom = true;
    }
    return true;
  } catch (const Cadmo::Errors::Fatal &e) {
    error = std::string("[") + function + "] " + e.message();
  } catch (const std::exception &e) {
    error = std::string("[") + function + "] " + e.what();
  }
  return false;
}

int addSetting(lua_State *L)
{
  size_t nameLength = 0, labelLength = 0;
  const char *name = luaL_checklstring(L, 1, &nameLength);
  const char *label = luaL_checklstring(L, 2, &labelLength);
  const double minimum = luaL_checknumber(L, 3);
  const double maximum = luaL_checknumber(L, 4);
  const bool hasDefault = lua_type(L, 6) == LUA_TNUMBER;
  const double value = hasDefault ? lua_tonumber(L, 6) : minimum;
  std::string error;
  {
    std::string tooltip;
    if (!optionalText(L, 5, tooltip)) {
      std::cerr << "[add_setting] no tooltip provided for custom setting." << std::endl;
    }
    if (declareSetting(L, "add_setting", std::string(name, nameLength), std::string(label, labelLength), tooltip,
                       false, minimum, maximum, value, false, error)) {
      return 0;
    }
  }
  lua_pushlstring(L, error.data(), error.size());
  error = std::string();
  return lua_error(L);
}

int addCheckboxSetting(lua_State *L)
{
  size_t nameLength = 0, labelLength = 0;
  const char *name = luaL_checklstring(L, 1, &nameLength);
  const char *label = luaL_checklstring(L, 2, &labelLength);
  const bool value = lua_type(L, 4) == LUA_TBOOLEAN && lua_toboolean(L, 4) != 0;
  std::string error;
  {
    std::string tooltip;
    if (!optionalText(L, 3, tooltip)) {
      std::cerr << "[add_setting] no tooltip provided for custom setting." << std::endl;
    }
    if (declareSetting(L, "add_checkbox_setting", std::string(name, nameLength), std::string(label, labelLength),
                       tooltip, true, 0.0, 0.0, 0.0, value, error)) {
      return 0;
    }
  }
  lua_pushlstring(L, error.data(), error.size());
  error = std::string();
  return lua_error(L);
}

// Frees a value or bound cell that a feature script's declaration allocated.
void releaseDeclaredCell(int32_t type, const void *cell)
{
  if (cell == nullptr) {
    return;
  }
  if (type == EnumerableSettings::e_Float) {
    delete static_cast<const float *>(cell);
  } else if (type == EnumerableSettings::e_Bool) {
    delete static_cast<const bool *>(cell);
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Script files

namespace PrinterScripts {

namespace {

// The paths of the scripts loaded so far whose names Lua shortens in its
// messages ("..." and their last 52 bytes, as its chunk ids of 60 bytes
// hold them): errorText writes them out whole.
std::mutex s_LongNamesMutex;
std::set<std::string> s_LongNames;
constexpr size_t s_ShownNameBytes = LUA_IDSIZE - sizeof(" '...' ");

void rememberLongName(const std::string &path)
{
  if (path.size() > s_ShownNameBytes) {
    const std::lock_guard<std::mutex> lock(s_LongNamesMutex);
    s_LongNames.insert(path);
  }
}

// 'text' with each shortened script name written whole.
std::string withWholeNames(std::string text)
{
  if (text.find("...") == std::string::npos) {
    return text;
  }
  const std::lock_guard<std::mutex> lock(s_LongNamesMutex);
  for (const std::string &path : s_LongNames) {
    const std::string shortened = "..." + path.substr(path.size() - s_ShownNameBytes);
    for (size_t at = text.find(shortened); at != std::string::npos; at = text.find(shortened, at + path.size())) {
      text.replace(at, shortened.size(), path);
    }
  }
  return text;
}

} // namespace

int loadScript(lua_State *L, const std::string &path)
{
  std::string chunk;
  try {
    chunk = Cadmo::System::loadFileIntoString(path);
  } catch (const Cadmo::Errors::Fatal &) {
    lua_pushstring(L, ("cannot open " + path).c_str());
    return LUA_ERRFILE;
  }
  // A byte-order mark some editors put first is read past.
  chunk.erase(0, Cadmo::CppHelpers::byteOrderMarkLength(chunk));
  if (!chunk.empty() && chunk[0] == '\x1b') {
    lua_pushstring(L, (path + ": precompiled scripts are not accepted").c_str());
    return LUA_ERRSYNTAX;
  }
  const std::string chunkName = "@" + path;
  rememberLongName(path);
  return luaL_loadbuffer(L, chunk.data(), chunk.size(), chunkName.c_str());
}

namespace {

// The bounds of a printer script's run: its instructions, and the memory held
// by all the Lua states of printer scripts together, so that a script that
// asks for more gets Lua's memory error instead of exhausting the machine.
constexpr LuaRunLimits s_Limits{MaxInstructions, std::chrono::milliseconds(0), false, 1000,
                                "script runs too long (more than 100 million instructions)"};
static_assert(MaxInstructions == 100L * 1000 * 1000, "the message names the bound");
LuaMemoryBudget s_ScriptMemory(size_t(1) << 30);

} // namespace

lua_State *newState(bool baseLibrary, bool mathLibrary)
{
  lua_State *L = s_ScriptMemory.newState();
  if (L == nullptr) {
    throw Cadmo::Errors::Fatal("[MetricsFDM] cannot create a Lua state");
  }
  if (baseLibrary) {
    lua_pushcfunction(L, luaopen_base);
    lua_pushstring(L, "");
    lua_call(L, 1, 0);
    // The one way for a script to make an object with a finaliser: one that
    // raises or loops would run outside any protected call or hook.
    lua_pushstring(L, "newproxy");
    lua_pushnil(L);
    lua_rawset(L, LUA_GLOBALSINDEX);
  }
  if (mathLibrary) {
    lua_pushcfunction(L, luaopen_math);
    lua_pushstring(L, LUA_MATHLIBNAME);
    lua_call(L, 1, 0);
  }
  return L;
}

int protectedCall(lua_State *L, int nargs, int nresults)
{
  return luaBoundedCall(L, nargs, nresults, s_Limits, &s_ScriptMemory);
}

bool runScript(lua_State *L, const std::string &path, std::string &error)
{
  // Numbers in the script's texts follow the C locale, whatever the host set.
  const Cadmo::CppHelpers::CLocaleScope cLocale;
  const int top = lua_gettop(L);
  bool ok = loadScript(L, path) == 0;
  if (ok) {
    ok = protectedCall(L, 0, LUA_MULTRET) == 0;
  }
  if (!ok) {
    error = errorText(L, -1);
  }
  lua_settop(L, top);
  return ok;
}

namespace {

// Registry keys of a watched run: the table of assignment places (kept for
// the state's later scripts), and while a script runs, the table holding the
// watched globals and the metatable that watches them.
const char s_PlacesKey = 0;
const char s_StoreKey = 0;
const char s_WatchKey = 0;

void pushRegistry(lua_State *L, const char *key)
{
  lua_pushlightuserdata(L, const_cast<char *>(key));
  lua_rawget(L, LUA_REGISTRYINDEX);
}

void setRegistry(lua_State *L, const char *key, int index)
{
  index = index < 0 ? lua_gettop(L) + 1 + index : index;
  lua_pushlightuserdata(L, const_cast<char *>(key));
  lua_pushvalue(L, index);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// __newindex of the watched globals (table, key, value), with the store and
// the places as upvalues: notes where the assignment is made and keeps the
// value in the store, so that the next assignment to it is seen too.
int noteAssignment(lua_State *L)
{
  lua_settop(L, 3);
  if (lua_type(L, 2) == LUA_TSTRING) {
    lua_pushvalue(L, 2);
    lua_Debug ar;
    if (lua_getstack(L, 1, &ar) != 0 && lua_getinfo(L, "Sl", &ar) != 0 && ar.currentline > 0 &&
        ar.source != nullptr && ar.source[0] == '@') {
      lua_pushfstring(L, "%s:%d", ar.source + 1, ar.currentline);
    } else {
      lua_pushnil(L);
    }
    lua_rawset(L, lua_upvalueindex(2));
  }
  lua_rawset(L, lua_upvalueindex(1));
  return 0;
}

// Moves the globals that hold a number, a text or true/false into a store
// the globals' new metatable reads through and writes into. Pushes whether
// the globals are watched.
int watchGlobals(lua_State *L)
{
  if (lua_getmetatable(L, LUA_GLOBALSINDEX) != 0) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_newtable(L);
  const int store = lua_gettop(L);
  lua_newtable(L);
  const int moved = lua_gettop(L);
  int count = 0;
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
    const int type = lua_type(L, -1);
    if (type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TBOOLEAN) {
      lua_pushvalue(L, -2);
      lua_pushvalue(L, -2);
      lua_rawset(L, store);
      lua_pushvalue(L, -2);
      lua_rawseti(L, moved, ++count);
    }
    lua_pop(L, 1);
  }
  // The places of the globals moved stay; any other global may change
  // without passing the metatable (a table's, a function's).
  pushRegistry(L, &s_PlacesKey);
  const int earlier = lua_gettop(L);
  lua_newtable(L);
  const int places = lua_gettop(L);
  if (lua_istable(L, earlier)) {
    for (int k = 1; k <= count; ++k) {
      lua_rawgeti(L, moved, k);
      lua_pushvalue(L, -1);
      lua_rawget(L, earlier);
      lua_rawset(L, places);
    }
  }
  setRegistry(L, &s_PlacesKey, places);
  lua_newtable(L);
  const int meta = lua_gettop(L);
  lua_pushvalue(L, store);
  lua_setfield(L, meta, "__index");
  lua_pushvalue(L, store);
  lua_pushvalue(L, places);
  lua_pushcclosure(L, &noteAssignment, 2);
  lua_setfield(L, meta, "__newindex");
  setRegistry(L, &s_StoreKey, store);
  setRegistry(L, &s_WatchKey, meta);
  for (int k = 1; k <= count; ++k) {
    lua_rawgeti(L, moved, k);
    lua_pushnil(L);
    lua_rawset(L, LUA_GLOBALSINDEX);
  }
  lua_pushvalue(L, meta);
  lua_setmetatable(L, LUA_GLOBALSINDEX);
  lua_pushboolean(L, 1);
  return 1;
}

// Puts the store's globals back, where the script did not set one raw; the
// place of a global set raw (rawset, or a metatable of the script's own) is
// not known.
int unwatchGlobals(lua_State *L)
{
  pushRegistry(L, &s_PlacesKey);
  const int places = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, places) != 0) {
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_rawget(L, LUA_GLOBALSINDEX);
    const bool raw = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (raw) {
      lua_pushvalue(L, -1);
      lua_pushnil(L);
      lua_rawset(L, places);
    }
  }
  pushRegistry(L, &s_StoreKey);
  const int store = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, store) != 0) {
    lua_pushvalue(L, -2);
    lua_rawget(L, LUA_GLOBALSINDEX);
    const bool raw = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!raw) {
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, LUA_GLOBALSINDEX);
    } else {
      lua_pop(L, 1);
    }
  }
  return 0;
}

// Without allocating: the watching metatable off the globals, the registry's
// hold on the store and the metatable gone.
void dropWatch(lua_State *L)
{
  pushRegistry(L, &s_WatchKey);
  if (lua_getmetatable(L, LUA_GLOBALSINDEX) != 0) {
    if (lua_rawequal(L, -1, -2) != 0) {
      lua_pushnil(L);
      lua_setmetatable(L, LUA_GLOBALSINDEX);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  for (const char *key : {&s_StoreKey, &s_WatchKey}) {
    lua_pushlightuserdata(L, const_cast<char *>(key));
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
}

} // namespace

bool runWatchedScript(lua_State *L, const std::string &path, std::string &error)
{
  const int top = lua_gettop(L);
  if (lua_cpcall(L, &watchGlobals, nullptr) != 0) {
    error = errorText(L, -1);
    lua_settop(L, top);
    dropWatch(L);
    return false;
  }
  lua_settop(L, top);
  bool ok = runScript(L, path, error);
  pushRegistry(L, &s_StoreKey);
  const bool watched = lua_istable(L, -1);
  lua_pop(L, 1);
  if (watched && lua_cpcall(L, &unwatchGlobals, nullptr) != 0) {
    if (ok) {
      error = errorText(L, -1);
    }
    ok = false;
  }
  lua_settop(L, top);
  dropWatch(L);
  return ok;
}

std::string assignmentPlace(lua_State *L, const std::string &name)
{
  std::string place;
  pushRegistry(L, &s_PlacesKey);
  if (lua_istable(L, -1)) {
    lua_pushlstring(L, name.data(), name.size());
    lua_rawget(L, -2);
    if (lua_type(L, -1) == LUA_TSTRING) {
      size_t length = 0;
      const char *text = lua_tolstring(L, -1, &length);
      place.assign(text, length);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return place;
}

std::vector<std::pair<std::string, std::string>> assignmentPlaces(lua_State *L)
{
  std::vector<std::pair<std::string, std::string>> places;
  pushRegistry(L, &s_PlacesKey);
  if (lua_istable(L, -1)) {
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING) {
        size_t nameLength = 0, placeLength = 0;
        const char *name = lua_tolstring(L, -2, &nameLength);
        const char *place = lua_tolstring(L, -1, &placeLength);
        places.emplace_back(std::string(name, nameLength), std::string(place, placeLength));
      }
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return places;
}

PlainGlobals::PlainGlobals(lua_State *L) : m_L(L)
{
  if (lua_getmetatable(L, LUA_GLOBALSINDEX) == 0) {
    m_Reference = LUA_NOREF;
    return;
  }
  m_Reference = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pushnil(L);
  lua_setmetatable(L, LUA_GLOBALSINDEX);
}

PlainGlobals::~PlainGlobals()
{
  if (m_Reference == LUA_NOREF) {
    return;
  }
  lua_rawgeti(m_L, LUA_REGISTRYINDEX, m_Reference);
  lua_setmetatable(m_L, LUA_GLOBALSINDEX);
  luaL_unref(m_L, LUA_REGISTRYINDEX, m_Reference);
}

std::string errorText(lua_State *L, int index)
{
  if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER) {
    size_t length = 0;
    lua_pushvalue(L, index);
    const char *s = lua_tolstring(L, -1, &length);
    std::string text = Cadmo::CppHelpers::escapedInvalidUtf8(withWholeNames(std::string(s, length)));
    lua_pop(L, 1);
    return text;
  }
  return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

} // namespace PrinterScripts

FeaturesState::FeaturesState(MetricsFDM &metrics) : m_Metrics(metrics), m_L(metrics.newFeaturesLuaState()) {}

FeaturesState::~FeaturesState() { m_Metrics.closeFeaturesLuaState(m_L); }

lua_State *FeaturesState::release()
{
  lua_State *L = m_L;
  m_L = nullptr;
  return L;
}

// ---------------------------------------------------------------------------
// Features states

lua_State *MetricsFDM::newFeaturesLuaState()
{
  lua_State *L = PrinterScripts::newState(true, true);
  lua_register(L, "print", featuresPrint);
  lua_register(L, "add_setting", addSetting);
  lua_register(L, "add_checkbox_setting", addCheckboxSetting);
  lua_pushlightuserdata(L, const_cast<char *>(&s_MainStateKey));
  lua_pushlightuserdata(L, L);
  lua_rawset(L, LUA_REGISTRYINDEX);
  s_FeaturesStateOwners[L] = this;
  return L;
}

void MetricsFDM::closeFeaturesLuaState(lua_State *&L)
{
  if (L == nullptr) {
    return;
  }
  s_FeaturesStateOwners.erase(L);
  lua_close(L);
  L = nullptr;
}

void MetricsFDM::forgetFeaturesStates()
{
  for (auto it = s_FeaturesStateOwners.begin(); it != s_FeaturesStateOwners.end();) {
    it = it->second == this ? s_FeaturesStateOwners.erase(it) : std::next(it);
  }
}

void MetricsFDM::removeCustomSettings()
{
  // Scripts declare theirs in the category "Custom" only (declareSetting):
  // look there, not through every brush's and extruder's rows.
  const auto custom = categoriesMap().find(std::string_view("Custom"));
  if (custom == categoriesMap().end()) {
    return;
  }
  std::vector<std::string> declared;
  for (const auto &[name, nfo] : custom->second) {
    if (nfo->is_custom) {
      declared.push_back(name);
      releaseDeclaredCell(nfo->type, nfo->rawptr);
      releaseDeclaredCell(nfo->type, nfo->rawptr_min);
      releaseDeclaredCell(nfo->type, nfo->rawptr_max);
      nfo->rawptr = nullptr;
      nfo->rawptr_min = nullptr;
      nfo->rawptr_max = nullptr;
    }
  }
  for (const std::string &name : declared) {
    removeSetting(name);
  }
}

// ---------------------------------------------------------------------------
// Running scripts

bool MetricsFDM::executeSettingsFromScript(lua_State *L, const std::string &path, std::string *failure)
{
  lua_pushstring(L, "max_number_extruders");
  lua_pushnumber(L, e_NumExtruders);
  lua_rawset(L, LUA_GLOBALSINDEX);
  lua_pushstring(L, "max_number_brushes");
  lua_pushnumber(L, e_NumBrushes);
  lua_rawset(L, LUA_GLOBALSINDEX);

  std::string error;
  if (!PrinterScripts::runWatchedScript(L, path, error)) {
    if (!m_RaisingScriptFailures) {
      std::cerr << Console::yellow << error << "\n" << Console::gray;
      std::cerr.flush();
    }
    m_ScriptFailure = error;
    if (failure != nullptr) {
      *failure = error;
    }
    return false;
  }
  try {
    readSettingsFromLua(L);
  } catch (const Cadmo::Errors::Fatal &e) {
    // A refused value names its file and line already.
    const std::string message = e.message();
    m_ScriptFailure = Cadmo::CppHelpers::startsWith(message, "[") || message.find(": ") == std::string::npos
                          ? path + ": " + message
                          : message;
    if (!m_RaisingScriptFailures) {
      std::cerr << Console::yellow << m_ScriptFailure << "\n" << Console::gray;
      std::cerr.flush();
    }
    if (failure != nullptr) {
      *failure = m_ScriptFailure;
    }
    return false;
  }
  return true;
}

bool MetricsFDM::applyScript(lua_State *L, const std::string &path)
{
  if (!executeSettingsFromScript(L, path)) {
    return false;
  }
  warnUnknownScriptNames(L, path);
  return true;
}

void MetricsFDM::warnUnknownScriptNames(lua_State *L, const std::string &path)
{
  const PrinterScripts::PlainGlobals plain(L);
  const auto isSetting = [this](const std::string &name) {
    // A setting's own name, or the name of a group of numbered settings
    // (every brush's or extruder's at once).
    return hasSetting(name) || hasSetting(name + "_0");
  };
  const auto known = [&](const std::string &name) {
    if (isSetting(name) || name == "max_number_extruders" || name == "max_number_brushes" ||
        Cadmo::CppHelpers::startsWith(name, "name_")) {
      return true;
    }
    for (const char *bound : {"_min", "_max"}) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, bound) == 0 && isSetting(name.substr(0, name.size() - 4))) {
        return true;
      }
    }
    return false;
  };
  // The globals this script assigned a number, a text or true/false.
  std::vector<std::pair<int, std::string>> unknown;
  const std::string prefix = path + ":";
  for (const auto &[name, place] : PrinterScripts::assignmentPlaces(L)) {
    if (place.compare(0, prefix.size(), prefix) != 0 || known(name)) {
      continue;
    }
    lua_getglobal(L, name.c_str());
    const int type = lua_type(L, -1);
    lua_pop(L, 1);
    if (type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TBOOLEAN) {
      unknown.emplace_back(std::atoi(place.c_str() + prefix.size()), name);
    }
  }
  std::sort(unknown.begin(), unknown.end());
  std::vector<std::pair<std::string, std::string>> places;
  for (const auto &[line, name] : unknown) {
    places.emplace_back(prefix + std::to_string(line), name);
  }
  for (const std::string &warning : SettingValueCheck::unknownNameWarnings(settingsMap(), places)) {
    tellScriptNotice(warning);
  }
}

void MetricsFDM::readSettingsFromLua(lua_State *L)
{
  const PrinterScripts::PlainGlobals plain(L);
  const LuaGlobalNames names(L);
  const auto readable = [](int32_t type) {
    return type == e_Float || type == e_Int || type == e_Bool || type == e_Select;
  };
  const auto indexed = [&](const char *category, int count) {
    const auto it = categoriesMap().find(category);
    if (it == categoriesMap().end()) {
      return;
    }
    std::vector<NfoPtr> settings;
    for (const auto &[name, nfo] : it->second) {
      if (readable(nfo->type)) {
        settings.push_back(nfo);
      }
    }
    for (const NfoPtr &nfo : settings) {
      setIndexedSettingFromLua(L, nfo, count, &names);
    }
  };
  indexed("Brush_0", e_NumBrushes);
  indexed("Extruder_0", e_NumExtruders);

  // Only a setting a global names, by its own name or by a bound's, can
  // change: those, in the order of their names as in the settings map. A
  // plain text setting ("bed_start_code_areas") is read from a string too.
  using Entry = NameMap::const_iterator;
  std::vector<Entry> named;
  const auto add = [&](std::string_view name) {
    const Entry it = settingsMap().find(name);
    if (it != settingsMap().end() && (readable(it->second->type) || it->second->type == e_String)) {
      named.push_back(it);
    }
  };
  for (const std::string &global : names) {
    add(global);
    for (std::string_view bound : {std::string_view("_min"), std::string_view("_max")}) {
      if (global.size() > bound.size() && global.compare(global.size() - bound.size(), bound.size(), bound) == 0) {
        add(std::string_view(global).substr(0, global.size() - bound.size()));
      }
    }
  }
  const auto byName = [](const Entry &a, const Entry &b) { return a->first < b->first; };
  const auto sameName = [](const Entry &a, const Entry &b) { return a->first == b->first; };
  std::sort(named.begin(), named.end(), byName);
  named.erase(std::unique(named.begin(), named.end(), sameName), named.end());
  std::vector<NfoPtr> settings;
  settings.reserve(named.size());
  for (const Entry &it : named) {
    settings.push_back(it->second);
  }
  for (const NfoPtr &nfo : settings) {
    setSettingFromLua(L, nfo, &names);
  }
  holdMixCounts();
}

void MetricsFDM::holdMixCounts()
{
  constexpr int32_t most = int32_t(Cadmo::Math::Tuple<float, 5>::e_Size);
  m_MixCountRange[0] = std::clamp(m_MixCountRange[0], 1, most);
  m_MixCountRange[1] = std::clamp(m_MixCountRange[1], m_MixCountRange[0], most);
  for (int32_t *count : m_MixCountCells) {
    if (count != nullptr) {
      *count = std::clamp(*count, 1, most);
    }
  }
}

// ---------------------------------------------------------------------------
// Sequences

bool MetricsFDM::applyPrinterFeatures(lua_State *L)
{
  const bool loaded = m_CurrentPrinter >= 0 && m_CurrentPrinter < int32_t(m_Printers.size());
  const std::string file = (loaded ? m_Printers[size_t(m_CurrentPrinter)].folder : std::string()) + "/features.lua";
  if (!loaded || !File::exists(file)) {
    std::cerr << Console::red << "Cannot find 'features.lua' file for profile " << currentPrinterName()
              << Console::gray << std::endl;
    return false;
  }
  if (!applyScript(L, file)) {
    return false;
  }

  // Brushes, brim and raft choose among the printer's extruders (held inside
  // the per-extruder arrays whatever the script wrote).
  m_ExtruderIndexRange[1] = std::max(0, std::min(extruder_count - 1, e_NumExtruders - 1));

  const NfoPtr mixing = findSettingData("micro_mixing_field");
  if (!mixing.isNull()) {
    const int32_t mixCount = m_MixCountCells[0] != nullptr ? *m_MixCountCells[0] : 1;
    m_MultiMaterial = extruder_count > 1 || mixCount > 1;
    const int32_t n = extruder_count > 1 ? extruder_count : mixCount;
    mixing->num_values = n;
    // Equal weights over the first n of the ten component weights (a field
    // of more components keeps ten).
    mixing->field_weights[0] = Cadmo::Math::Tuple<float, 5>(0.0f);
    const int32_t weighted = std::max(0, std::min(n, 10));
    for (int32_t k = 0; k < weighted; ++k) {
      mixing->field_weights[k / 5][k % 5] = 1.0f / float(n);
    }
  } else {
    m_MultiMaterial = false;
  }

  m_PrintBed[0] = -bed_size_x_mm / 2.0f;
  m_PrintBed[1] = bed_size_x_mm / 2.0f;
  m_PrintBed[2] = -bed_size_y_mm / 2.0f;
  m_PrintBed[3] = bed_size_y_mm / 2.0f;
  return true;
}

bool MetricsFDM::applyMaterialScript(lua_State *L)
{
  CADMO_ASSERT(m_SelectedMaterial >= 0 && m_SelectedMaterial < (int)m_Materials.size());
  return applyScript(L, m_Materials[size_t(m_SelectedMaterial)].file);
}

bool MetricsFDM::applyPrinterProfile(lua_State *L)
{
  if (!applyPrinterFeatures(L)) {
    return false;
  }
  CADMO_ASSERT(m_SelectedProfile >= 0 && m_SelectedProfile < (int)m_Profiles.size());
  const bool applied = applyScript(L, m_Profiles[size_t(m_SelectedProfile)].file);
  if (applied && m_SelectedMaterial >= 0 && m_SelectedMaterial < int32_t(m_Materials.size())) {
    return applyMaterialScript(L);
  }
  return applied;
}

bool MetricsFDM::applySelectedProfile()
{
  CADMO_ASSERT(m_SelectedProfile >= 0 && m_SelectedProfile < (int)m_Profiles.size());
  setDefaults();
  FeaturesState state(*this);
  return applyPrinterProfile(state.get());
}

bool MetricsFDM::applySelectedMaterial()
{
  CADMO_ASSERT(m_SelectedMaterial >= 0 && m_SelectedMaterial < (int)m_Materials.size());
  FeaturesState state(*this);
  if (!applyPrinterFeatures(state.get())) {
    return false;
  }
  return applyMaterialScript(state.get());
}

bool MetricsFDM::applyPrinterDefaults()
{
  setDefaults();
  FeaturesState state(*this);
  return applyPrinterFeatures(state.get());
}
