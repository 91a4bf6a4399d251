// Lua settings files: one global per setting, numbered groups compacted into
// one line, per-layer data and fields in table form. Files are read by running
// them as text chunks in a bare Lua state (no library), bounded in instructions,
// wall-clock time and memory.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <ctime>
#include <iostream>
#include <set>
#include <sstream>
#include <unordered_map>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/File.h"
#include "Cadmo/System/FileRewrite.h"
#include "Cadmo/System/Time.h"
#include "EnumerableSettings.h"
#include "LuaGlobals.h"
#include "LuaLimits.h"
#include "SettingValueCheck.h"
#include "SettingsPayload.h"
#include "SettingsSnapshot.h"
#include "SettingsTextFormat.h"

using NfoPtr = EnumerableSettings::NfoPtr;
namespace Format = SettingsTextFormat;

namespace {

// ---------------------------------------------------------------------------
// A bare Lua state that runs one settings chunk under limits.

class SettingsLuaState
{
public:
  // The memory a chunk may hold beyond MemoryPerByte times the size of its
  // text, and what each byte of the text adds to its instructions and time:
  // a per-layer entry of about 15 bytes ("{12.345, 0.2}, ") makes a table of
  // about 100 bytes in some ten instructions.
  static constexpr size_t BaseMemory = size_t(256) << 20;
  static constexpr size_t MemoryPerByte = 12;
  static constexpr size_t InstructionsPerByte = 8;
  static constexpr size_t BytesPerMillisecond = 4000;

  SettingsLuaState() { m_L = m_Memory.newState(); }
  ~SettingsLuaState()
  {
    if (m_L) {
      lua_close(m_L);
    }
  }
  SettingsLuaState(const SettingsLuaState &) = delete;
  SettingsLuaState &operator=(const SettingsLuaState &) = delete;

  lua_State *L() const { return m_L; }

  // The line of the chunk's last assignment to the global 'name'; 0 when
  // the chunk assigned none.
  int assignmentLine(const std::string &name) const
  {
    const auto it = m_Lines.find(name);
    return it == m_Lines.end() ? 0 : it->second;
  }

  // The globals the chunk assigned, with the line of the last assignment.
  const std::unordered_map<std::string, int> &assignments() const { return m_Lines; }

  // The globals the chunk assigned more than once, with the lines of their
  // first two assignments.
  const std::unordered_map<std::string, std::pair<int, int>> &repeated() const { return m_Repeated; }

  // Loads 'path' as a text chunk and runs it. False on any failure, with
  // Lua's message (or the reason) in 'error'.
  bool run(const std::string &path, std::string &error)
  {
    if (m_L == nullptr) {
      error = "cannot create a Lua state";
      return false;
    }
    std::string chunk;
    try {
      chunk = Cadmo::System::loadFileIntoString(path);
    } catch (const Cadmo::Errors::Fatal &e) {
      error = e.message();
      return false;
    }
    // A byte-order mark some editors put first is read past.
    chunk.erase(0, Cadmo::CppHelpers::byteOrderMarkLength(chunk));
    if (!chunk.empty() && chunk[0] == '\x1b') {
      error = path + ": precompiled chunks are not accepted";
      return false;
    }
    return runChunk(std::move(chunk), path, error);
  }

  // The same for a text held in memory, 'name' standing for its file.
  bool runText(std::string text, const std::string &name, std::string &error)
  {
    if (m_L == nullptr) {
      error = "cannot create a Lua state";
      return false;
    }
    if (!text.empty() && text[0] == '\x1b') {
      error = name + ": precompiled chunks are not accepted";
      return false;
    }
    return runChunk(std::move(text), name, error);
  }

private:
  // Lua shortens a long chunk name in its messages ("...d/settings.lua:3:"):
  // the chunk runs under a short stand-in, which the messages then name in
  // full ('name', the file's path).
  static constexpr const char *StandIn = "\x01settings";

  bool runChunk(std::string chunk, const std::string &name, std::string &error)
  {
    if (luaL_loadbuffer(m_L, chunk.data(), chunk.size(), (std::string("=") + StandIn).c_str()) != 0) {
      error = named(errorText(), name);
      return false;
    }
    // Reading the globals afterwards is not bounded. The bounds grow with
    // the chunk, so that every file the writer makes reads back.
    m_Memory.setLimit(BaseMemory + MemoryPerByte * chunk.size());
    LuaRunLimits limits = Limits;
    limits.instructions += long(InstructionsPerByte * chunk.size());
    limits.duration += std::chrono::milliseconds(chunk.size() / BytesPerMillisecond);
    chunk.clear();
    chunk.shrink_to_fit();
    watchAssignments();
    const int status = luaBoundedCall(m_L, 0, 0, limits, &m_Memory);
    if (status != 0) {
      error = named(errorText(), name);
      return false;
    }
    keepAssignments();
    return true;
  }

  // While the chunk runs its globals live in a table of their own, so that
  // every assignment to a global passes through the globals' __newindex,
  // which notes the line it was made on (a refused value names it).
  void watchAssignments()
  {
    lua_newtable(m_L); // the globals while the chunk runs
    lua_pushvalue(m_L, -1);
    lua_setfield(m_L, LUA_REGISTRYINDEX, "korvan.settings.globals");
    lua_newtable(m_L); // name -> line
    lua_pushvalue(m_L, -1);
    lua_setfield(m_L, LUA_REGISTRYINDEX, "korvan.settings.lines");
    lua_newtable(m_L); // name -> {the lines of its first two assignments}
    lua_pushvalue(m_L, -1);
    lua_setfield(m_L, LUA_REGISTRYINDEX, "korvan.settings.repeated");
    lua_newtable(m_L); // the metatable of the real globals
    lua_pushvalue(m_L, -4);
    lua_setfield(m_L, -2, "__index");
    lua_pushvalue(m_L, -4);
    lua_pushvalue(m_L, -4);
    lua_pushvalue(m_L, -4);
    lua_pushcclosure(m_L, &noteAssignment, 3);
    lua_setfield(m_L, -2, "__newindex");
    lua_setmetatable(m_L, LUA_GLOBALSINDEX);
    lua_pop(m_L, 3);
  }

  // __newindex (globals, key, value) with the chunk's globals and the lines as
  // upvalues.
  static int noteAssignment(lua_State *L)
  {
    lua_settop(L, 3);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, lua_upvalueindex(1));
    if (lua_type(L, 2) == LUA_TSTRING) {
      lua_Debug ar;
      int line = 0;
      if (lua_getstack(L, 1, &ar) != 0 && lua_getinfo(L, "l", &ar) != 0) {
        line = ar.currentline;
      }
      // A name assigned before: the lines of its first two assignments.
      lua_pushvalue(L, 2);
      lua_rawget(L, lua_upvalueindex(2));
      if (!lua_isnil(L, -1)) {
        lua_pushvalue(L, 2);
        lua_rawget(L, lua_upvalueindex(3));
        const bool noted = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!noted) {
          lua_pushvalue(L, 2);
          lua_createtable(L, 2, 0);
          lua_pushvalue(L, -3);
          lua_rawseti(L, -2, 1);
          lua_pushinteger(L, line);
          lua_rawseti(L, -2, 2);
          lua_rawset(L, lua_upvalueindex(3));
        }
      }
      lua_pop(L, 1);
      lua_pushvalue(L, 2);
      lua_pushinteger(L, line);
      lua_rawset(L, lua_upvalueindex(2));
    }
    return 0;
  }

  // The chunk's globals become the state's globals again (without the
  // metatable), and the lines are kept.
  void keepAssignments()
  {
    lua_pushnil(m_L);
    lua_setmetatable(m_L, LUA_GLOBALSINDEX);
    lua_getfield(m_L, LUA_REGISTRYINDEX, "korvan.settings.globals");
    const int globals = lua_gettop(m_L);
    lua_pushnil(m_L);
    while (lua_next(m_L, globals) != 0) {
      lua_pushvalue(m_L, -2);
      lua_insert(m_L, -2);
      lua_rawset(m_L, LUA_GLOBALSINDEX);
    }
    lua_pop(m_L, 1);
    lua_getfield(m_L, LUA_REGISTRYINDEX, "korvan.settings.lines");
    const int lines = lua_gettop(m_L);
    lua_pushnil(m_L);
    while (lua_next(m_L, lines) != 0) {
      if (lua_type(m_L, -2) == LUA_TSTRING) {
        size_t length = 0;
        const char *name = lua_tolstring(m_L, -2, &length);
        m_Lines[std::string(name, length)] = int(lua_tointeger(m_L, -1));
      }
      lua_pop(m_L, 1);
    }
    lua_pop(m_L, 1);
    lua_getfield(m_L, LUA_REGISTRYINDEX, "korvan.settings.repeated");
    const int repeated = lua_gettop(m_L);
    lua_pushnil(m_L);
    while (lua_next(m_L, repeated) != 0) {
      if (lua_type(m_L, -2) == LUA_TSTRING) {
        size_t length = 0;
        const char *name = lua_tolstring(m_L, -2, &length);
        lua_rawgeti(m_L, -1, 1);
        lua_rawgeti(m_L, -2, 2);
        m_Repeated[std::string(name, length)] = {int(lua_tointeger(m_L, -2)), int(lua_tointeger(m_L, -1))};
        lua_pop(m_L, 2);
      }
      lua_pop(m_L, 1);
    }
    lua_pop(m_L, 1);
    lua_pushnil(m_L);
    lua_setfield(m_L, LUA_REGISTRYINDEX, "korvan.settings.repeated");
    lua_pushnil(m_L);
    lua_setfield(m_L, LUA_REGISTRYINDEX, "korvan.settings.globals");
    lua_pushnil(m_L);
    lua_setfield(m_L, LUA_REGISTRYINDEX, "korvan.settings.lines");
  }

  // Instructions a settings chunk may run and the time it may take (beyond
  // what its size adds), looked at every 100 instructions (one instruction, such as the concatenation of long
  // strings, may cost milliseconds).
  static constexpr LuaRunLimits Limits{50L * 1000 * 1000, std::chrono::seconds(3), false, 100,
                                       "settings script runs too long"};

  // 'message' with the stand-in chunk name replaced by 'name'.
  static std::string named(std::string message, const std::string &name)
  {
    const std::string standIn = StandIn;
    for (size_t at = message.find(standIn); at != std::string::npos; at = message.find(standIn, at + name.size())) {
      message.replace(at, standIn.size(), name);
    }
    return message;
  }

  // The message on top of the stack, popped.
  std::string errorText()
  {
    size_t length = 0;
    const char *text = lua_tolstring(m_L, -1, &length);
    std::string message = text != nullptr ? Cadmo::CppHelpers::escapedInvalidUtf8(std::string_view(text, length))
                                          : std::string("(error value of type ") + luaL_typename(m_L, -1) + ")";
    lua_pop(m_L, 1);
    return message;
  }

  // Lua's own number conversions follow the C locale while the state lives.
  Cadmo::CppHelpers::CLocaleScope m_CLocale;
  LuaMemoryBudget m_Memory;
  lua_State *m_L = nullptr;
  std::unordered_map<std::string, int> m_Lines;
  std::unordered_map<std::string, std::pair<int, int>> m_Repeated;
};

// ---------------------------------------------------------------------------
// Values of the Lua stack

// Whether the settings writer writes a global of this name: a setting's, a
// numbered group's, or one of the overhang data's.
bool writtenName(const std::string &name, const EnumerableSettings::NameMap &settings)
{
  if (settings.find(name) != settings.end() || name.compare(0, 15, "overhang_points") == 0) {
    return true;
  }
  const std::string prefix = name + "_";
  for (auto it = settings.lower_bound(prefix); it != settings.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    if (std::all_of(it->first.begin() + std::ptrdiff_t(prefix.size()), it->first.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

// The value at the top of the stack as a Lua expression that reads back as
// it (numbers exactly, texts byte for byte, tables of such values nested at
// most 'depth' deep), appended to 'out'; each value written takes one of
// 'budget' (EnumerableSettings::KeptLineValues for the lines kept of a file:
// a table that holds one table many times over would otherwise be written out
// without end). False for a function or other value no file can hold, or when
// the budget runs out.
bool luaLiteral(lua_State *L, int depth, size_t &budget, std::string &out)
{
  const int index = lua_gettop(L);
  if (budget == 0 || lua_checkstack(L, 4) == 0) {
    return false;
  }
  --budget;
  switch (lua_type(L, index)) {
  case LUA_TNUMBER: {
    const double v = lua_tonumber(L, index);
    if (!std::isfinite(v)) {
      out += Format::lua(v);
    } else {
      char buffer[64];
      const auto r = std::to_chars(buffer, buffer + sizeof(buffer), v);
      out.append(buffer, r.ptr);
    }
    return true;
  }
  case LUA_TSTRING: {
    size_t length = 0;
    const char *text = lua_tolstring(L, index, &length);
    out += Format::luaQuoted(std::string(text, length));
    return true;
  }
  case LUA_TBOOLEAN:
    out += lua_toboolean(L, index) != 0 ? "true" : "false";
    return true;
  case LUA_TTABLE: {
    if (depth <= 0) {
      return false;
    }
    out += "{";
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
      out += "[";
      lua_pushvalue(L, -2);
      const bool key = lua_type(L, -1) != LUA_TTABLE && luaLiteral(L, 0, budget, out);
      lua_pop(L, 1);
      out += "] = ";
      if (!key || !luaLiteral(L, depth - 1, budget, out)) {
        lua_pop(L, 2);
        return false;
      }
      out += ", ";
      lua_pop(L, 1);
    }
    out += "}";
    return true;
  }
  default:
    return false;
  }
}


// Elements 1, 2, ... of the table at 'index' up to the first that is not a number.
std::vector<float> numberList(lua_State *L, int index, int max)
{
  std::vector<float> values;
  for (int i = 1; i <= max; ++i) {
    lua_rawgeti(L, index, i);
    if (!lua_isnumber(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    values.push_back(float(lua_tonumber(L, -1)));
    lua_pop(L, 1);
  }
  return values;
}

// What reading one value gathers besides the value: the notices of numbers
// clamped to their bounds, and the choices this run does not offer that
// stand in for a fallback once every value is read.
struct ReadNotes
{
  // False: a text that is none of a selection's choices is passed over.
  bool checkChoices = true;
  // True for your settings file: a text the gate refuses for its control
  // characters (earlier versions saved such texts) is left out with a notice.
  bool ownFile = false;
  std::vector<std::string> notices;
  std::vector<std::pair<ParameterNfo *, std::string>> unoffered;
};

[[noreturn]] void refuseKind(lua_State *L, int index, const ParameterNfo &nfo)
{
  throw Cadmo::Errors::Fatal("[settings] %s", SettingValueCheck::wrongKind(nfo, luaValueDescription(L, index)).c_str());
}

// Reads the value at the top of the stack into the record by its type, with
// the checks of every source: a value of the wrong kind, a number the setting
// refuses (not finite, not whole for an int, not above 0 where it must be) or
// a text that is none of a selection's choices throws Fatal "[settings] ..."
// and leaves the record unchanged; a number beyond the bounds is clamped
// (its notice kept). A choice this run does not offer but another may (an
// infiller's name, for a selection with a fallback) is noted instead. False
// for a record the file cannot set (no variable).
bool readValue(lua_State *L, ParameterNfo &nfo, ReadNotes &notes)
{
  const int top = lua_gettop(L);
  if (nfo.rawptr == nullptr) {
    return false;
  }
  switch (nfo.type) {
  case EnumerableSettings::e_Float:
  case EnumerableSettings::e_Int: {
    if (lua_type(L, top) != LUA_TNUMBER) {
      refuseKind(L, top, nfo);
    }
    const std::string notice = SettingValueCheck::storeFileNumber(nfo, lua_tonumber(L, top));
    if (!notice.empty()) {
      notes.notices.push_back(notice);
    }
    return true;
  }
  case EnumerableSettings::e_Bool:
    if (!lua_isboolean(L, top)) {
      refuseKind(L, top, nfo);
    }
    *static_cast<bool *>(nfo.rawptr) = lua_toboolean(L, top) != 0;
    return true;
  case EnumerableSettings::e_String: {
    std::string text;
    if (!luaToString(L, top, text)) {
      refuseKind(L, top, nfo);
    }
    const SettingValueCheck::Decision d =
        SettingValueCheck::decide(nfo, SettingValueCheck::Value::ofText(text), SettingValueCheck::Source::File);
    if (d.refused() && notes.ownFile) {
      notes.notices.push_back(d.refusal + ": a text an earlier version saved; it is left out and the setting keeps '" +
                              Cadmo::CppHelpers::escapedControls(*static_cast<std::string *>(nfo.rawptr)) + "'");
      return true;
    }
    if (d.refused()) {
      throw Cadmo::Errors::Fatal("[settings] %s", d.refusal.c_str());
    }
    *static_cast<std::string *>(nfo.rawptr) = text;
    return true;
  }
  case EnumerableSettings::e_Select: {
    std::string text;
    if (!luaToString(L, top, text)) {
      refuseKind(L, top, nfo);
    }
    bool found = false;
    for (size_t i = 0; i < nfo.selections.size(); ++i) {
      if (nfo.selections[i] == text) {
        *static_cast<int32_t *>(nfo.rawptr) = int32_t(i);
        found = true;
      }
    }
    if (found) {
      nfo.unoffered_choice.clear();
      return true;
    }
    // A text no choice may be (the text rule) is refused even where the
    // choices are not checked (a printer's name, before it is selected).
    if (!notes.checkChoices && Cadmo::CppHelpers::findControl(text) == std::string::npos) {
      return false;
    }
    if (EnumerableSettings::mayBeOfferedElsewhere(nfo, text)) {
      notes.unoffered.emplace_back(&nfo, text);
      return true;
    }
    throw Cadmo::Errors::Fatal("[settings] %s", SettingValueCheck::notAChoice(nfo, text).c_str());
  }
  case EnumerableSettings::e_Tuple: {
    if (!lua_istable(L, top)) {
      refuseKind(L, top, nfo);
    }
    const std::vector<float> values = numberList(L, top, nfo.tupleComponents());
    for (float value : values) {
      SettingValueCheck::decideForFile(nfo, SettingValueCheck::Value::plain(double(value)));
    }
    float *v = static_cast<float *>(nfo.rawptr);
    for (size_t i = 0; i < values.size(); ++i) {
      v[i] = values[i];
    }
    return true;
  }
  default:
    return false;
  }
}

double fieldNumber(lua_State *L, int table, const char *key, bool &isNumber)
{
  lua_getfield(L, table, key);
  isNumber = lua_isnumber(L, -1) != 0;
  const double v = isNumber ? lua_tonumber(L, -1) : 0.0;
  lua_pop(L, 1);
  return v;
}

// The refusal of a per-layer entry that is not of its list's form.
[[noreturn]] void refuseEntry(const ParameterNfo &nfo, const char *list, int index, const char *form)
{
  throw Cadmo::Errors::Fatal("[settings] entry %d of the %s of setting '%s' must be %s", index, list,
                             nfo.name.c_str(), form);
}

// Refuses a list at 'list' of the stack whose entry 'index' is one too many.
void refuseCount(lua_State *L, int list, const ParameterNfo &nfo, int index)
{
  if (size_t(index) > SettingValueCheck::MaxPerLayerEntries) {
    const size_t count = std::max(size_t(index), size_t(lua_objlen(L, list)));
    throw Cadmo::Errors::Fatal("[settings] %s", SettingValueCheck::perLayerCountRefusal(nfo, count).c_str());
  }
}

// The number at the top of the stack, popped: 'fallback' for nil; an entry's
// refusal for what is not a number.
double entryNumber(lua_State *L, const ParameterNfo &nfo, const char *list, int index, const char *form,
                   const double *fallback = nullptr)
{
  if (fallback != nullptr && lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return *fallback;
  }
  if (lua_type(L, -1) != LUA_TNUMBER) {
    refuseEntry(nfo, list, index, form);
  }
  const double v = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return v;
}

// The per-layer lists and the field of a setting in table form (the table at
// 'table'). A part the table does not carry is cleared: the file describes the
// setting as it is. Each entry of a list passes the gate as a file's
// per-layer pair (its clamps go to 'notes', told as one); a list holds at most
// SettingValueCheck::MaxPerLayerEntries entries, and is sorted by height
// (equal heights keep the file's order). A field payload it ignores is told in
// the notes.
void readTableExtras(lua_State *L, int table, ParameterNfo &nfo, ReadNotes &notes)
{
  lua_getfield(L, table, "key_values");
  const int kv = lua_gettop(L);
  if (lua_istable(L, kv)) {
    const char *form = "a table of two numbers, a height and a value";
    ParameterNfo::KeyValue pair;
    SettingValueCheck::FileKeyValues pairs(nfo);
    for (int i = 1;; ++i) {
      lua_rawgeti(L, kv, i);
      if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        break;
      }
      if (!lua_istable(L, -1)) {
        refuseEntry(nfo, "key_values", i, form);
      }
      refuseCount(L, kv, nfo, i);
      lua_rawgeti(L, -1, 1);
      const double z = entryNumber(L, nfo, "key_values", i, form);
      lua_rawgeti(L, -1, 2);
      const double v = entryNumber(L, nfo, "key_values", i, form);
      lua_pop(L, 1);
      pairs.add(z, v);
    }
    const std::string clamped = pairs.storeInto(nfo);
    if (!clamped.empty()) {
      notes.notices.push_back(clamped);
    }
  } else if (lua_isnil(L, kv)) {
    nfo.key_values.clear();
  }
  lua_pop(L, 1);

  lua_getfield(L, table, "key_ratios");
  const int kr = lua_gettop(L);
  if (lua_istable(L, kr)) {
    const char *form = "a table of a height and a table of five numbers";
    std::vector<ParameterNfo::KeyRatio> ratios;
    for (int i = 1;; ++i) {
      lua_rawgeti(L, kr, i);
      const int entry = lua_gettop(L);
      if (lua_isnil(L, entry)) {
        lua_pop(L, 1);
        break;
      }
      if (!lua_istable(L, entry)) {
        refuseEntry(nfo, "key_ratios", i, form);
      }
      refuseCount(L, kr, nfo, i);
      lua_rawgeti(L, entry, 1);
      const double z = entryNumber(L, nfo, "key_ratios", i, form);
      lua_rawgeti(L, entry, 2);
      if (!lua_istable(L, -1)) {
        refuseEntry(nfo, "key_ratios", i, form);
      }
      ParameterNfo::KeyRatio ratio;
      ratio.first = float(z);
      // A ratio the entry leaves out is 0.
      const double none = 0.0;
      for (int k = 0; k < 5; ++k) {
        lua_rawgeti(L, -1, k + 1);
        const double r = entryNumber(L, nfo, "key_ratios", i, form, &none);
        SettingValueCheck::decideForFile(nfo, SettingValueCheck::Value::perLayer(z, r));
        ratio.second[k] = float(r);
      }
      lua_pop(L, 2);
      ratios.push_back(ratio);
    }
    SettingValueCheck::sortByHeight(ratios);
    nfo.key_ratios = std::move(ratios);
  } else if (lua_isnil(L, kr)) {
    nfo.key_ratios.clear();
  }
  lua_pop(L, 1);

  lua_getfield(L, table, "key_values_display_only");
  if (lua_isboolean(L, -1)) {
    nfo.key_values_display_only = lua_toboolean(L, -1) != 0;
  } else if (nfo.key_values.empty() && nfo.key_ratios.empty()) {
    nfo.key_values_display_only = false;
  }
  lua_pop(L, 1);

  bool sxNumber, minNumber, maxNumber, other;
  const double sx = fieldNumber(L, table, "field_sx", sxNumber);
  Cadmo::Math::v3f mins, maxs;
  mins[0] = float(fieldNumber(L, table, "field_box_mm_min_x", minNumber));
  maxs[0] = float(fieldNumber(L, table, "field_box_mm_max_x", maxNumber));
  lua_getfield(L, table, "field");
  std::string payload;
  const bool hasPayload = luaToString(L, -1, payload);
  const bool fieldAbsent = lua_isnil(L, -1);
  lua_pop(L, 1);
  if (sxNumber && minNumber && maxNumber && hasPayload) {
    const double sy = fieldNumber(L, table, "field_sy", other);
    const double sz = fieldNumber(L, table, "field_sz", other);
    mins[1] = float(fieldNumber(L, table, "field_box_mm_min_y", other));
    mins[2] = float(fieldNumber(L, table, "field_box_mm_min_z", other));
    maxs[1] = float(fieldNumber(L, table, "field_box_mm_max_y", other));
    maxs[2] = float(fieldNumber(L, table, "field_box_mm_max_z", other));
    Cadmo::Geometry::AAB<3, float> box;
    box.mins = mins;
    box.maxs = maxs;
    SettingsPayload::setField(nfo, std::trunc(sx), std::trunc(sy), std::trunc(sz), box, payload, notes.notices);
  } else if (fieldAbsent && !sxNumber && !nfo.field.empty()) {
    nfo.field.clear();
    nfo.field_box = Cadmo::Geometry::AAB<3, float>();
  }
}

// ---------------------------------------------------------------------------
// Writing

bool hasTableForm(const ParameterNfo &nfo)
{
  return !nfo.key_values.empty() || !nfo.key_ratios.empty() || !nfo.field.empty();
}

bool hasPlainLine(const ParameterNfo &nfo)
{
  return nfo.type >= EnumerableSettings::e_Float && nfo.type <= EnumerableSettings::e_Tuple;
}

std::string literal(const ParameterNfo &nfo)
{
  // One stream a thread, emptied for each value: a stream made for each of
  // thousands of settings costs more than the value's text.
  thread_local std::ostringstream os;
  os.str(std::string());
  os.clear();
  writeSettingValueLua(os, nfo);
  return os.str();
}

bool sameValue(const ParameterNfo &a, const ParameterNfo &b)
{
  if (a.type != b.type || a.rawptr == nullptr || b.rawptr == nullptr) {
    return false;
  }
  switch (a.type) {
  case EnumerableSettings::e_Float:
    return *static_cast<const float *>(a.rawptr) == *static_cast<const float *>(b.rawptr);
  case EnumerableSettings::e_Int:
    return *static_cast<const int32_t *>(a.rawptr) == *static_cast<const int32_t *>(b.rawptr);
  case EnumerableSettings::e_Bool:
    return *static_cast<const bool *>(a.rawptr) == *static_cast<const bool *>(b.rawptr);
  default:
    return literal(a) == literal(b);
  }
}

// Lua takes at most 2^18 - 1 constants (distinct numbers and texts) in one
// function, and a file is one function. A per-layer list is written as a
// table while the lists written so make at most PlainListNumbers numbers in
// all and it has at most ChunkEntries entries; any other list is built by a
// function of its own from chunks of at most ChunkEntries entries, each the
// table of a function of its own, which reads back at any length.
constexpr size_t ChunkEntries = 10000;
constexpr size_t PlainListNumbers = 60000;
// The function that joins the chunks given to it.
constexpr const char *JoinChunks = "(function(...) local all, t = {...}, {} for p = 1, #all do local part = all[p] "
                                   "for i = 1, #part do t[#t + 1] = part[i] end end return t end)(";

// The list 'key' of 'count' entries, entry k written by 'entry'; 'plainNumbers'
// counts the numbers of the lists written as tables, 'numbers' those of one entry.
template <class Entry>
void writeList(std::ostream &os, const char *key, size_t count, size_t numbers, size_t &plainNumbers, Entry entry)
{
  os << "\t" << key << " = ";
  if (count <= ChunkEntries && plainNumbers + count * numbers <= PlainListNumbers) {
    plainNumbers += count * numbers;
    os << "{ ";
    for (size_t k = 0; k < count; ++k) {
      entry(k);
    }
    os << "},\n";
    return;
  }
  // Few enough chunks for one call's arguments, at any length.
  const size_t chunk = std::max(ChunkEntries, (count + 199) / 200);
  os << JoinChunks;
  for (size_t first = 0; first < count; first += chunk) {
    os << (first == 0 ? "\n" : ",\n") << "(function() return { ";
    for (size_t k = first; k < std::min(count, first + chunk); ++k) {
      entry(k);
    }
    os << "} end)()";
  }
  os << "),\n";
}

void writeTableForm(std::ostream &os, const ParameterNfo &nfo, size_t &plainNumbers)
{
  os << nfo.name << " = {\n";
  os << "\tvalue = ";
  writeSettingValueLua(os, nfo);
  os << ",\n";
  if (!nfo.key_values.empty()) {
    writeList(os, "key_values", nfo.key_values.size(), 2, plainNumbers, [&](size_t k) {
      const ParameterNfo::KeyValue &kv = nfo.key_values[k];
      os << "{" << Format::lua(kv.first) << ", " << Format::lua(kv.second) << "}, ";
    });
  }
  if (!nfo.key_ratios.empty()) {
    writeList(os, "key_ratios", nfo.key_ratios.size(), 6, plainNumbers, [&](size_t k) {
      const ParameterNfo::KeyRatio &kr = nfo.key_ratios[k];
      os << "{" << Format::lua(kr.first) << ", {";
      for (int c = 0; c < 5; ++c) {
        os << Format::lua(kr.second[c]) << ", ";
      }
      os << "}}, ";
    });
  }
  if (!nfo.key_values.empty() || !nfo.key_ratios.empty()) {
    os << "\tkey_values_display_only = " << (nfo.key_values_display_only ? "true" : "false") << ",\n";
  }
  if (!nfo.field.empty()) {
    os << "\tfield_sx = " << nfo.field.xsize << ",\n";
    os << "\tfield_sy = " << nfo.field.ysize << ",\n";
    os << "\tfield_sz = " << nfo.field.zsize << ",\n";
    const char *axes[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a) {
      os << "\tfield_box_mm_min_" << axes[a] << " = " << Format::lua(nfo.field_box.mins[a]) << ",\n";
    }
    for (int a = 0; a < 3; ++a) {
      os << "\tfield_box_mm_max_" << axes[a] << " = " << Format::lua(nfo.field_box.maxs[a]) << ",\n";
    }
    os << "\tfield = \"" << SettingsPayload::pack(nfo.field.voxels.data(), nfo.field.voxels.size() * 4)
       << "\",\n";
  }
  os << "}\n";
}

void writeOverhang(std::ostream &os, const ParameterNfo &nfo)
{
  os << "overhang_points_num = " << nfo.overhang_points.size() << "\n";
  os << "overhang_points = \""
     << SettingsPayload::pack(nfo.overhang_points.data(), nfo.overhang_points.size() * 28) << "\"\n";
  os << "overhang_points_slices_num = " << nfo.overhang_slices.size() << "\n";
  os << "overhang_points_slices = \""
     << SettingsPayload::pack(nfo.overhang_slices.data(), nfo.overhang_slices.size() * 16) << "\"\n";
  os << "overhang_points_world_corner_mm_x = " << Format::lua(nfo.overhang_world_corner_mm_x) << "\n";
  os << "overhang_points_world_corner_mm_y = " << Format::lua(nfo.overhang_world_corner_mm_y) << "\n";
  os << "overhang_points_xy_mm_per_int = " << Format::lua(nfo.overhang_xy_mm_per_int) << "\n";
  os << "overhang_points_edited = " << (nfo.overhang_edited ? "true" : "false") << "\n";
}

} // namespace

void EnumerableSettings::writeSettingLua(std::ostream &os, const NfoPtr &ptr,
                                         std::map<std::string, NfoPtr> &unnumbered_settings)
{
  const ParameterNfo &nfo = *ptr.operator->();
  if (!hasPlainLine(nfo)) {
    return;
  }
  // Kept from call to call: most groups' names are too long for a string's
  // own buffer.
  thread_local std::string group;
  int64_t index;
  if (splitNumberedName(nfo.name, group, index)) {
    auto rep = unnumbered_settings.find(group);
    if (rep != unnumbered_settings.end() && hasPlainLine(*rep->second.raw())) {
      ParameterNfo &representative = *rep->second.raw();
      if (!representative.group_written) {
        os << group << " = ";
        writeSettingValueLua(os, representative);
        os << "\n";
        representative.group_written = true;
      }
      if (sameValue(nfo, representative)) {
        return;
      }
    }
  }
  os << nfo.name << " = ";
  writeSettingValueLua(os, nfo);
  os << "\n";
}

namespace {

// The text of a Lua settings file.
std::string settingsText(const std::string &version, EnumerableSettings::NameMap &settings,
                         const EnumerableSettings::CategoryMap &categories)
{
  std::ostringstream os;
  char date[64] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local;
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(date, sizeof(date), "%d-%m-%Y %H:%M:%S", &local);
  }
  os << "-- Korvan " << version << "\n";
  os << "-- Generated on " << date << "\n\n";

  std::map<std::string, NfoPtr> unnumbered_settings;
  // A group line is read back into the members of the first member's type,
  // and a group name that is also a setting's name would be assigned twice:
  // such groups are written member by member.
  std::map<std::string, int32_t> groupTypes;
  std::set<std::string> uncompacted;
  // The members of a group mostly follow one another: the lookups of a group
  // are kept while the next name has the same one.
  std::string group;
  std::string previous;
  bool looked = false;
  std::map<std::string, int32_t>::iterator type;
  bool groupIsSetting = false;
  std::map<std::string, NfoPtr>::iterator rep;
  for (auto &[name, nfo] : settings) {
    int64_t index;
    if (!EnumerableSettings::splitNumberedName(name, group, index)) {
      continue;
    }
    if (!looked || group != previous) {
      type = groupTypes.try_emplace(group, nfo->type).first;
      groupIsSetting = settings.find(group) != settings.end();
      rep = unnumbered_settings.find(group);
      previous = group;
      looked = true;
    }
    if (type->second != nfo->type || groupIsSetting) {
      uncompacted.insert(group);
    }
    if (rep == unnumbered_settings.end() || index > rep->second->group_index) {
      if (rep != unnumbered_settings.end()) {
        rep->second->group_written = true;
      }
      nfo->group_index = int32_t(std::min<int64_t>(index, INT_MAX));
      nfo->group_written = false;
      if (rep == unnumbered_settings.end()) {
        rep = unnumbered_settings.emplace(group, nfo).first;
      } else {
        rep->second = nfo;
      }
    }
  }
  for (const std::string &group : uncompacted) {
    unnumbered_settings[group]->group_written = true;
    unnumbered_settings.erase(group);
  }

  // A category's lines go after its title; a category without lines has none.
  std::ostringstream lines;
  size_t plainNumbers = 0;
  for (const auto &[category, members] : categories) {
    lines.str(std::string());
    for (const auto &[name, nfo] : members) {
      if (hasTableForm(*nfo.raw())) {
        writeTableForm(lines, *nfo.raw(), plainNumbers);
      } else {
        EnumerableSettings::writeSettingLua(lines, nfo, unnumbered_settings);
      }
      if (!nfo->overhang_points.empty()) {
        writeOverhang(lines, *nfo.raw());
      }
    }
    if (lines.tellp() > 0) {
      os << "-- " << category << "\n" << lines.view();
    }
  }
  for (auto &[group, rep] : unnumbered_settings) {
    rep->group_written = true;
  }
  return std::move(os).str();
}

} // namespace

bool EnumerableSettings::saveSettingsLua(const std::string &path, const std::string &version,
                                         NameMap &settings, const CategoryMap &categories, std::string *failure,
                                         const std::vector<std::string> *kept)
{
  Cadmo::System::Timer timer("EnumerableSettings::saveSettings");
  std::string text = settingsText(version, settings, categories);
  if (kept != nullptr) {
    std::string lines;
    for (const std::string &line : *kept) {
      const std::string name = line.substr(0, line.find(' '));
      if (!writtenName(name, settings)) {
        lines += line + "\n";
      }
    }
    if (!lines.empty()) {
      text += "-- Settings this run does not have (of a plugin not loaded now), kept as they were\n" + lines;
    }
  }
  if (!Cadmo::System::File::rewrite(path, text)) {
    reportSaveFailure(path, errno, failure);
    return false;
  }
  return true;
}

std::string EnumerableSettings::settingsTextLua(const std::string &version, NameMap &settings,
                                                const CategoryMap &categories)
{
  Cadmo::System::Timer timer("EnumerableSettings::saveSettings");
  return settingsText(version, settings, categories);
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Gives the global 'group' to every numbered member of the group whose type
// is the type of 'first'. A member of another kind is passed over when the
// group's name is itself a setting's (the global is then that setting's).
void loadGroupLua(lua_State *L, const std::string &group, const NfoPtr &first, EnumerableSettings::NameMap &settings,
                  ReadNotes &notes)
{
  const int type = first->type;
  if (type < EnumerableSettings::e_Float || type > EnumerableSettings::e_Tuple) {
    return;
  }
  lua_getglobal(L, group.c_str());
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  // The group's members are the names of the group, an underscore and
  // digits: once "<group>_0" splits into the group, so does each of them.
  const std::string prefix = group + "_";
  std::string g;
  int64_t index;
  if (!EnumerableSettings::splitNumberedName(prefix + "0", g, index) || g != group) {
    lua_pop(L, 1);
    return;
  }
  const auto numbered = [&](const std::string &name) {
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const bool groupIsSetting = settings.find(group) != settings.end();
  const size_t told = notes.notices.size();
  for (auto it = settings.lower_bound(prefix); it != settings.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    ParameterNfo &member = *it->second.raw();
    if (member.type != type || !numbered(member.name)) {
      continue;
    }
    if (groupIsSetting) {
      try {
        if (readValue(L, member, notes)) {
          SettingsPayload::clearPerLayerData(member);
        }
      } catch (const Cadmo::Errors::Fatal &) {
        // (The setting's own value, not the group's.)
      }
      continue;
    }
    if (readValue(L, member, notes)) {
      SettingsPayload::clearPerLayerData(member);
    }
  }
  // One line sets the members alike: one notice for them (the first's), as
  // a printer script's group gets, not one for each of 64 extruders.
  if (notes.notices.size() > told + 1) {
    notes.notices.resize(told + 1);
  }
  lua_pop(L, 1);
}

// A setting's name, or the name of a group of numbered settings, that the
// chunk assigned nil sets nothing, which the file did not mean (an undefined
// name reads as nil: "z_layer_height_mm = print" in a state without
// libraries): Fatal "[settings] ..." for the first such line, with 'reading'
// the global it names.
void refuseNilAssignments(const SettingsLuaState &state, const LuaGlobalNames &globals,
                          const EnumerableSettings::NameMap &settings, std::string &reading)
{
  bool found = false;
  int first = 0;
  std::string text;
  for (const auto &[global, line] : state.assignments()) {
    if (globals.contains(global) || (found && line >= first)) {
      continue;
    }
    const auto it = settings.find(global);
    std::string why;
    if (it != settings.end()) {
      why = SettingValueCheck::wrongKind(*it->second.raw(), "nil");
    } else {
      std::string group;
      int64_t index = 0;
      const auto member = settings.lower_bound(global + "_");
      if (member == settings.end() || !EnumerableSettings::splitNumberedName(member->first, group, index) ||
          group != global) {
        continue;
      }
      why = "the group '" + global + "' of numbered settings must be given a value, not nil";
    }
    found = true;
    first = line;
    reading = global;
    text = why;
  }
  if (found) {
    throw Cadmo::Errors::Fatal("[settings] %s (a name a settings file does not define, such as print, reads as nil)",
                               text.c_str());
  }
}

// Whether 'name' is the name of a group of numbered settings.
bool isGroupName(const std::string &name, const EnumerableSettings::NameMap &settings)
{
  std::string group;
  int64_t index = 0;
  const auto member = settings.lower_bound(name + "_");
  return member != settings.end() && EnumerableSettings::splitNumberedName(member->first, group, index) &&
         group == name;
}

// A setting (or a group of numbered settings) the chunk assigned twice:
// which value the file means is not clear. Fatal "<path>:<line>: [settings]
// ..." for the one whose second assignment comes first, naming both lines.
void refuseGivenTwice(const SettingsLuaState &state, const std::string &path,
                      const EnumerableSettings::NameMap &settings)
{
  const std::string *name = nullptr;
  std::pair<int, int> lines;
  bool group = false;
  for (const auto &[global, twice] : state.repeated()) {
    if (name != nullptr && (twice.second > lines.second || (twice.second == lines.second && twice >= lines))) {
      continue;
    }
    const bool setting = settings.count(global) > 0;
    if (!setting && !isGroupName(global, settings)) {
      continue;
    }
    name = &global;
    lines = twice;
    group = !setting;
  }
  if (name == nullptr) {
    return;
  }
  const std::string what = (group ? "the group '" : "setting '") + Cadmo::CppHelpers::escapedControls(*name) +
                           (group ? "' of numbered settings" : "'");
  if (lines.first == lines.second) {
    throw Cadmo::Errors::Fatal("%s:%d: [settings] %s is given more than once on line %d", path.c_str(), lines.second,
                               what.c_str(), lines.second);
  }
  throw Cadmo::Errors::Fatal("%s:%d: [settings] %s is given twice, on lines %d and %d", path.c_str(), lines.second,
                             what.c_str(), lines.first, lines.second);
}

// Reads the settings from the globals a settings chunk left in L ('path'
// names the file or text in a refusal, with the line of the refused
// assignment). All or nothing: a refused value leaves every setting as it was;
// with 'apply' false every value is read and checked (choices apart), then
// every setting is put back. The notices of clamped values, of choices this
// run does not offer and of names no setting has go to 'warnings'
// ("<path>:<line>: ...") when given; the globals of such names to
// 'unknownLines' ("name = <value>") when given, their values taken from
// 'keptValues' when given (else from EnumerableSettings::KeptLineValues).
void readSettingGlobals(const SettingsLuaState &state, const std::string &path, EnumerableSettings::NameMap &settings,
                        bool apply, std::vector<std::string> *warnings, std::vector<std::string> *unknownLines,
                        bool ownFile = false, size_t *keptValues = nullptr)
{
  lua_State *L = state.L();
  // The bare state has no library, so no metatable on its globals: a name
  // the file left without a global is passed over without asking Lua (as a
  // group without a line: its first member would find nothing).
  const LuaGlobalNames globals(L);
  std::set<std::string> groupsSeen;
  std::string group;
  int64_t index;
  SettingsSnapshot before;
  ReadNotes notes;
  notes.checkChoices = apply;
  notes.ownFile = ownFile;
  std::vector<std::string> told;
  const auto where = [&](const std::string &global) {
    const int line = state.assignmentLine(global);
    return line > 0 ? path + ":" + std::to_string(line) : path;
  };
  const auto keepNotices = [&](const std::string &global) {
    for (const std::string &notice : notes.notices) {
      told.push_back("[settings] " + where(global) + ": " + notice);
    }
    notes.notices.clear();
  };
  std::vector<std::string> unofferedGlobals;
  refuseGivenTwice(state, path, settings);
  // The global being read, for the line of a refusal.
  std::string reading;
  try {
    refuseNilAssignments(state, globals, settings, reading);
    for (auto &[name, ptr] : settings) {
      ParameterNfo &nfo = *ptr.raw();
      if (EnumerableSettings::splitNumberedName(name, group, index) && globals.contains(group) && groupsSeen.insert(group).second) {
        const std::string prefix = group + "_";
        for (auto it = settings.lower_bound(prefix);
             it != settings.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
          before.keep(*it->second.raw());
        }
        reading = group;
        loadGroupLua(L, group, ptr, settings, notes);
        keepNotices(group);
        unofferedGlobals.resize(notes.unoffered.size(), group);
      }
      if (!globals.contains(name)) {
        continue;
      }
      lua_getglobal(L, name.c_str());
      const int global = lua_gettop(L);
      if (lua_isnil(L, global)) {
        lua_pop(L, 1);
        continue;
      }
      reading = name;
      before.keep(nfo);
      // The member's own line holds over its group's, offered or not.
      for (size_t k = notes.unoffered.size(); k-- > 0;) {
        if (notes.unoffered[k].first == &nfo) {
          notes.unoffered.erase(notes.unoffered.begin() + std::ptrdiff_t(k));
          unofferedGlobals.erase(unofferedGlobals.begin() + std::ptrdiff_t(k));
        }
      }
      bool tableForm = false;
      if (lua_istable(L, global)) {
        lua_getfield(L, global, "value");
        tableForm = !lua_isnil(L, -1);
        if (!tableForm) {
          lua_pop(L, 1);
        }
      }
      if (tableForm) {
        readValue(L, nfo, notes);
        lua_pop(L, 1); // the value
        readTableExtras(L, global, nfo, notes);
      } else {
        lua_pushvalue(L, global);
        readValue(L, nfo, notes);
        lua_pop(L, 1);
        SettingsPayload::clearPerLayerData(nfo);
      }
      lua_pop(L, 1); // the global
      keepNotices(name);
      unofferedGlobals.resize(notes.unoffered.size(), name);
    }
    // Choices this run does not offer, once every fallback has its value:
    // told once a line (a group's line gives its members the choice alike).
    for (size_t k = 0; k < notes.unoffered.size();) {
      reading = unofferedGlobals[k];
      const std::string text = notes.unoffered[k].second;
      const std::string notice = EnumerableSettings::fallBackChoice(*notes.unoffered[k].first, text, settings);
      size_t alike = 0;
      for (++k; k < notes.unoffered.size() && unofferedGlobals[k] == reading && notes.unoffered[k].second == text;
           ++k) {
        EnumerableSettings::fallBackChoice(*notes.unoffered[k].first, text, settings);
        ++alike;
      }
      told.push_back("[settings] " + where(reading) + ": " + notice +
                     (alike == 0 ? std::string()
                                 : " (and so for the " + std::to_string(alike) + " other settings of the group '" +
                                       reading + "' that have no line of their own)"));
    }
  } catch (const Cadmo::Errors::Fatal &error) {
    before.restore();
    const int line = state.assignmentLine(reading);
    if (line > 0) {
      throw Cadmo::Errors::Fatal("%s:%d: %s", path.c_str(), line, error.message());
    }
    throw Cadmo::Errors::Fatal("%s: %s", path.c_str(), error.message());
  } catch (...) {
    before.restore();
    throw;
  }
  if (!apply) {
    before.restore();
    return;
  }
  // A name no setting has: a misspelling, or a setting of a plugin not
  // loaded now, which the caller may keep ("name = <value>").
  std::vector<std::pair<int, std::string>> unknown;
  for (const std::string &name : globals) {
    if (!writtenName(name, settings)) {
      unknown.emplace_back(state.assignmentLine(name), name);
    }
  }
  std::sort(unknown.begin(), unknown.end());
  std::vector<std::pair<std::string, std::string>> places;
  for (const auto &[line, name] : unknown) {
    places.emplace_back(where(name), name);
  }
  for (std::string &warning : SettingValueCheck::unknownNameWarnings(settings, places)) {
    told.push_back(std::move(warning));
  }
  size_t budget = keptValues != nullptr ? *keptValues : EnumerableSettings::KeptLineValues;
  for (const auto &[line, name] : unknown) {
    std::string value;
    lua_getglobal(L, name.c_str());
    size_t left = budget;
    const bool kept = unknownLines != nullptr && luaLiteral(L, 32, left, value);
    if (kept) {
      budget = left;
    }
    lua_pop(L, 1);
    if (kept) {
      unknownLines->push_back(name + " = " + value);
    }
  }
  if (keptValues != nullptr && unknownLines != nullptr) {
    *keptValues = budget;
  }
  if (warnings != nullptr) {
    warnings->insert(warnings->end(), told.begin(), told.end());
  } else {
    for (const std::string &text : told) {
      std::cerr << text << std::endl;
    }
  }
}

} // namespace

bool EnumerableSettings::loadSettingsLua(const std::string &path, NameMap &settings, std::string *reason, bool apply,
                                         std::vector<std::string> *warnings, std::vector<std::string> *unknownLines,
                                         bool ownFile, size_t *keptValues)
{
  Cadmo::System::Timer timer("EnumerableSettings::loadSettings");
  if (!apply) {
    timer.discard(); // a check before the load, which tells its time
  }
  if (!Cadmo::System::File::exists(path)) {
    std::cerr << "[settings] file  '" << path << "' does not exist." << std::endl;
    return false;
  }
  SettingsLuaState state;
  std::string error;
  if (!state.run(path, error)) {
    if (reason != nullptr) {
      // The caller's error tells the cause: Lua's message names the file and
      // line already ("<path>:<line>: ...").
      *reason = error.compare(0, path.size() + 1, path + ":") == 0 ? error : path + ": " + error;
      timer.discard();
    } else {
      std::cerr << "[settings] error executing script '" << path << "'." << std::endl;
    }
    return false;
  }
  try {
    readSettingGlobals(state, path, settings, apply, warnings, unknownLines, ownFile, keptValues);
  } catch (...) {
    timer.discard();
    throw;
  }
  return true;
}

bool EnumerableSettings::loadSettingsLuaText(const std::string &text, const std::string &name, NameMap &settings)
{
  Cadmo::System::Timer timer("EnumerableSettings::loadSettings");
  SettingsLuaState state;
  std::string error;
  if (!state.runText(text, name, error)) {
    std::cerr << "[settings] error executing script '" << name << "'." << std::endl;
    return false;
  }
  readSettingGlobals(state, name, settings, true, nullptr, nullptr);
  return true;
}

namespace {

// The text of the global 'key' after running the file. False when the file
// does not run, with Lua's message.
bool readLuaValue(const std::string &path, const std::string &key, std::string &value, std::string &error)
{
  if (!Cadmo::System::File::exists(path)) {
    std::cerr << "[settings] No settings file '" << path << "' found." << std::endl;
    error = "no such file";
    return false;
  }
  SettingsLuaState state;
  if (!state.run(path, error)) {
    std::cerr << "[settings] error executing script '" << path << "'." << std::endl;
    return false;
  }
  lua_getglobal(state.L(), key.c_str());
  luaToString(state.L(), -1, value);
  lua_pop(state.L(), 1);
  return true;
}

} // namespace

std::string EnumerableSettings::readValueFromLuaFile(const char *path, const char *name)
{
  std::string value;
  std::string error;
  if (!readLuaValue(path ? path : "", name ? name : "", value, error)) {
    return std::string();
  }
  return value;
}

std::string EnumerableSettings::readCheckedValueLua(const std::string &path, const std::string &key)
{
  std::string value;
  std::string error;
  if (!readLuaValue(path, key, value, error)) {
    // Lua's message names the file already ("<path>:<line>: ...").
    if (error.compare(0, path.size() + 1, path + ":") == 0) {
      throw Cadmo::Errors::Fatal("[settings] %s", error.c_str());
    }
    throw Cadmo::Errors::Fatal("[settings] %s: %s", path.c_str(), error.c_str());
  }
  return value;
}
