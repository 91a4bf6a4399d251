// MetricsFDM: settings from the globals a printer script leaves. A global of a
// setting's name sets its value, the globals with "_min" and "_max" appended
// set its bounds; the base name of a per-brush or per-extruder setting sets
// every brush or extruder at once.
#include "MetricsFDM.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

extern "C" {
#include <lua.h>
}

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "LuaGlobals.h"
#include "PrinterScripts.h"
#include "SettingValueCheck.h"
#include "SettingsTextFormat.h"

namespace Console = Cadmo::System::Console;

// One global as read for a setting of some type.
struct MetricsFDM::ScriptGlobal
{
  bool present = false;
  std::string wrongKind; // the value, when it is of another kind than the type takes
  double number = 0.0;   // int and float settings, and bounds
  bool flag = false;     // bool settings
  std::string text;      // selections and texts
};

namespace {

using ScriptGlobal = MetricsFDM::ScriptGlobal;

// The global 'name' read for a setting of 'type' (int or float: a number, or
// a text Lua reads as one; bool: true or false; selection and text: a text
// or a number). False without asking Lua when 'names' is given and holds no
// such global.
ScriptGlobal readGlobal(lua_State *L, int32_t type, const std::string &name, const LuaGlobalNames *names)
{
  ScriptGlobal g;
  if (names != nullptr && !names->contains(name)) {
    return g;
  }
  lua_getglobal(L, name.c_str());
  if (!lua_isnil(L, -1)) {
    g.present = true;
    bool kind = false;
    switch (type) {
    case EnumerableSettings::e_Int:
    case EnumerableSettings::e_Float:
      kind = lua_isnumber(L, -1) != 0;
      g.number = kind ? lua_tonumber(L, -1) : 0.0;
      break;
    case EnumerableSettings::e_Bool:
      kind = lua_isboolean(L, -1);
      g.flag = kind && lua_toboolean(L, -1) != 0;
      break;
    case EnumerableSettings::e_Select:
    case EnumerableSettings::e_String:
      kind = luaToString(L, -1, g.text);
      break;
    default:
      kind = true;
      break;
    }
    if (!kind) {
      g.wrongKind = luaValueDescription(L, -1);
    }
  }
  lua_pop(L, 1);
  return g;
}

// A script's number for an int setting is taken truncated toward zero, as
// the script readers always took it; one that is not finite stays as it is,
// for the check to refuse.
double scriptNumber(int32_t type, double value)
{
  return type == EnumerableSettings::e_Int && std::isfinite(value) ? std::trunc(value) : value;
}

// The value a script gives a setting, through the settings files' checks of
// numbers and kinds: a value of the wrong kind, or a number that is not
// finite, not above 0 where it must be, or beyond the 32-bit range of an int
// setting without a bound there, throws Fatal "[settings] ...". With
// 'holdToBounds' a number beyond the bounds is clamped to them, as from every
// source, and the notice returned (a script that means more moves the bound
// itself, with the setting's "_min" or "_max" global); without it (a bound
// that follows a later global, such as the extruder count) the number is
// stored as the script gives it (an int's truncated). The
// setting's per-layer values go (selections keep theirs). A text that is none
// of a selection's choices leaves it as it is: 'unknownChoice' is set.
std::string storeScriptValue(ParameterNfo &nfo, const ScriptGlobal &g, bool holdToBounds, bool &unknownChoice)
{
  unknownChoice = false;
  if (nfo.rawptr == nullptr) {
    return std::string();
  }
  if (!g.wrongKind.empty()) {
    throw Cadmo::Errors::Fatal("[settings] %s", SettingValueCheck::wrongKind(nfo, g.wrongKind).c_str());
  }
  std::string notice;
  switch (nfo.type) {
  case EnumerableSettings::e_Int:
  case EnumerableSettings::e_Float: {
    const double value = scriptNumber(nfo.type, g.number);
    const SettingValueCheck::Decision d = SettingValueCheck::decideForFile(nfo, SettingValueCheck::Value::plain(value));
    if (holdToBounds) {
      notice = d.notice;
      SettingValueCheck::store(nfo, d);
    } else if (nfo.type == EnumerableSettings::e_Float) {
      *static_cast<float *>(nfo.rawptr) = float(value);
    } else {
      *static_cast<int32_t *>(nfo.rawptr) = SettingValueCheck::truncatedInt(value);
    }
    nfo.key_values.clear();
    break;
  }
  case EnumerableSettings::e_Bool:
    *static_cast<bool *>(nfo.rawptr) = g.flag;
    nfo.key_values.clear();
    break;
  case EnumerableSettings::e_String: {
    SettingValueCheck::decideForFile(nfo, SettingValueCheck::Value::ofText(g.text));
    *static_cast<std::string *>(nfo.rawptr) = g.text;
    break;
  }
  case EnumerableSettings::e_Select:
    // A text no choice may be is refused, naming its character.
    SettingValueCheck::decideForFile(nfo, SettingValueCheck::Value::ofText(g.text));
    unknownChoice = true;
    for (size_t i = 0; i < nfo.selections.size(); ++i) {
      if (nfo.selections[i] == g.text) {
        *static_cast<int32_t *>(nfo.rawptr) = int32_t(i);
        unknownChoice = false;
        break;
      }
    }
    break;
  default:
    break;
  }
  return notice;
}

// The refusal of a bound global: one that is no number, or a number the
// bound's cell cannot hold (not finite as a float for a float setting).
std::string boundRefusal(const ParameterNfo &nfo, const std::string &global, const ScriptGlobal &g)
{
  if (!g.wrongKind.empty()) {
    return "bound '" + global + "' of setting '" + nfo.name + "' must be a number, not " + g.wrongKind;
  }
  const double value = nfo.type == EnumerableSettings::e_Float ? double(float(g.number)) : g.number;
  if (!std::isfinite(value)) {
    return "bound '" + global + "' of setting '" + nfo.name + "' must be a finite number, not " +
           (std::isnan(value) ? std::string("nan") : SettingsTextFormat::g(g.number));
  }
  return std::string();
}

// 'message' after the file and line of the global's assignment, when known.
std::string scriptValueRefusal(lua_State *L, const std::string &global, const std::string &message)
{
  const std::string place = PrinterScripts::assignmentPlace(L, global);
  return place.empty() ? message : place + ": " + message;
}

// The value of a script's global stored into the setting; a refusal names
// where the global was assigned.
std::string applyScriptGlobal(lua_State *L, ParameterNfo &nfo, const std::string &global, const ScriptGlobal &g,
                              bool holdToBounds, bool &unknownChoice)
{
  try {
    return storeScriptValue(nfo, g, holdToBounds, unknownChoice);
  } catch (const Cadmo::Errors::Fatal &error) {
    throw Cadmo::Errors::Fatal("%s", scriptValueRefusal(L, global, error.message()).c_str());
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Bounds

bool MetricsFDM::isSharedConstantCell(const void *cell) const
{
  const void *constants[] = {&m_BoundFloat0, &m_BoundFloat1, &m_BoundFloat100, &m_BoundInt0,
                             &m_BoundInt1,   &m_BoundAngleMin, &m_BoundFloat360};
  for (const void *c : constants) {
    if (c == cell) {
      return true;
    }
  }
  const char *p = static_cast<const char *>(cell);
  const char *begin = reinterpret_cast<const char *>(&m_Bounds);
  const char *closed = reinterpret_cast<const char *>(&m_ClosedBounds);
  return (p >= begin && p < begin + sizeof(m_Bounds)) || (p >= closed && p < closed + sizeof(m_ClosedBounds));
}

bool MetricsFDM::isValueCell(const void *cell)
{
  // Declared settings own fresh cells that no other setting bounds with, and
  // their addresses are reused once freed: only the registered rows count.
  if (m_ValueCellsCount != settingsMap().size()) {
    m_ValueCells.clear();
    m_ValueCells.reserve(settingsMap().size());
    for (const auto &[name, nfo] : settingsMap()) {
      if (nfo->rawptr != nullptr && !nfo->is_custom) {
        m_ValueCells.push_back(nfo->rawptr);
      }
    }
    std::sort(m_ValueCells.begin(), m_ValueCells.end(), std::less<const void *>());
    m_ValueCellsCount = settingsMap().size();
  }
  return std::binary_search(m_ValueCells.begin(), m_ValueCells.end(), cell, std::less<const void *>());
}

void MetricsFDM::writeBound(const NfoPtr &setting, bool maximum, double value)
{
  ParameterNfo &nfo = *setting.raw();
  const void *cell = maximum ? nfo.rawptr_max : nfo.rawptr_min;
  if (cell == nullptr || (nfo.type != e_Float && nfo.type != e_Int)) {
    return;
  }
  if (isSharedConstantCell(cell)) {
    // The setting's rows (every brush or extruder of a per-index setting) get
    // a bound of their own, starting from the constant's value.
    std::string base = nfo.name;
    std::string group;
    int64_t index = 0;
    const bool perIndex = (nfo.category.compare(0, 6, "Brush_") == 0 || nfo.category.compare(0, 9, "Extruder_") == 0) &&
                          splitNumberedName(nfo.name, group, index);
    if (perIndex) {
      base = group;
    }
    BoundCell &own = m_PrivateBounds[base + (maximum ? "#max" : "#min")];
    const void *ownCell;
    if (nfo.type == e_Float) {
      own.f = *static_cast<const float *>(cell);
      ownCell = &own.f;
    } else {
      own.i = *static_cast<const int32_t *>(cell);
      ownCell = &own.i;
    }
    auto redirect = [&](ParameterNfo &row) {
      const void *&side = maximum ? row.rawptr_max : row.rawptr_min;
      if (side == cell) {
        side = ownCell;
      }
    };
    if (perIndex) {
      for (int k = 0;; ++k) {
        const NfoPtr row = findSettingData(group + "_" + std::to_string(k));
        if (row.isNull()) {
          break;
        }
        redirect(*row.raw());
      }
    }
    redirect(nfo);
    cell = ownCell;
  }
  if (nfo.type == e_Float) {
    *static_cast<float *>(const_cast<void *>(cell)) = float(value);
  } else {
    *static_cast<int32_t *>(const_cast<void *>(cell)) = SettingValueCheck::truncatedInt(value);
  }
}

// ---------------------------------------------------------------------------
// Readers

namespace {

// The causes told in this process, and the cause of each text told.
struct Told
{
  std::mutex mutex;
  std::set<std::string> causes;
  std::map<std::string, std::string> causeOfText;
};

Told &told()
{
  static Told t;
  return t;
}

} // namespace

bool MetricsFDM::firstTellingInProcess(const std::string &cause)
{
  Told &t = told();
  const std::lock_guard<std::mutex> lock(t.mutex);
  return t.causes.insert(cause).second;
}

void MetricsFDM::tellLoadWarningOnce(const std::string &cause, const std::string &text)
{
  if (firstTellingInProcess(cause)) {
    Told &t = told();
    {
      const std::lock_guard<std::mutex> lock(t.mutex);
      t.causeOfText[text] = cause;
    }
    addLoadWarning(text);
  }
}

void MetricsFDM::forgetTelling(const std::string &text)
{
  Told &t = told();
  const std::lock_guard<std::mutex> lock(t.mutex);
  const auto it = t.causeOfText.find(text);
  if (it != t.causeOfText.end()) {
    t.causes.erase(it->second);
    t.causeOfText.erase(it);
  }
}

void MetricsFDM::tellScriptNotice(const std::string &text)
{
  // (The listing's check of a printer's features tells nothing: its
  // selection does.)
  if (!m_CheckingPrinterFolder) {
    tellLoadWarningOnce(text, text);
  }
}

void MetricsFDM::reportScriptNotice(lua_State *L, const std::string &global, const std::string &notice)
{
  if (notice.empty()) {
    return;
  }
  // The scripts run again at each selection and run: each notice is told
  // once, as the notices of your settings file are (a UserWarning in Python).
  tellScriptNotice("[settings] " + scriptValueRefusal(L, global, notice));
}

bool MetricsFDM::scriptBoundWritable(lua_State *L, const ParameterNfo &nfo, const std::string &global,
                                     const ScriptGlobal &g, bool maximum, bool &reported)
{
  const void *cell = maximum ? nfo.rawptr_max : nfo.rawptr_min;
  if (!g.present || cell == nullptr) {
    return false;
  }
  const std::string refusal = boundRefusal(nfo, global, g);
  if (!refusal.empty()) {
    throw Cadmo::Errors::Fatal("%s", scriptValueRefusal(L, global, "[settings] " + refusal).c_str());
  }
  const bool follows = isValueCell(cell);
  const bool fixed = cell == &m_Bounds.bed_size_max;
  if (follows || fixed) {
    if (!reported) {
      reportScriptNotice(L, global,
                         "'" + global + "' ignored: " +
                             (follows ? std::string("this bound follows the value of another setting.")
                                      : "beds are at most " + SettingsTextFormat::g(m_Bounds.bed_size_max) +
                                            " mm on each side."));
      reported = true;
    }
    return false;
  }
  return true;
}

bool MetricsFDM::holdsScriptValue(const ParameterNfo &nfo)
{
  for (const void *cell : {nfo.rawptr_min, nfo.rawptr_max}) {
    if (cell != nullptr &&
        (isValueCell(cell) || cell == &m_ExtruderIndexRange[0] || cell == &m_ExtruderIndexRange[1])) {
      return false;
    }
  }
  return true;
}

void MetricsFDM::setSettingFromLua(lua_State *L, NfoPtr setting, const LuaGlobalNames *names)
{
  ParameterNfo &nfo = *setting.raw();
  const int32_t type = nfo.type;
  // The bounds first: the value the same script gives is held within them.
  if (type == e_Int || type == e_Float) {
    for (const bool maximum : {false, true}) {
      const std::string global = nfo.name + (maximum ? "_max" : "_min");
      const ScriptGlobal bound = readGlobal(L, type, global, names);
      bool reported = false;
      if (scriptBoundWritable(L, nfo, global, bound, maximum, reported)) {
        writeBound(setting, maximum, scriptNumber(type, bound.number));
      }
    }
  }
  const ScriptGlobal g = readGlobal(L, type, nfo.name, names);
  if (!g.present) {
    return;
  }
  bool unknownChoice = false;
  reportScriptNotice(L, nfo.name, applyScriptGlobal(L, nfo, nfo.name, g, holdsScriptValue(nfo), unknownChoice));
  if (unknownChoice) {
    std::cerr << "Selection '" << g.text << "' for parameter '" << nfo.name << "' does not exist!" << std::endl;
  }
}

void MetricsFDM::setIndexedSettingFromLua(lua_State *L, NfoPtr setting, int count,
                                          const LuaGlobalNames *names)
{
  std::string base;
  int64_t index = 0;
  if (!splitNumberedName(setting->name, base, index)) {
    return;
  }
  const int32_t type = setting->type;
  const bool numeric = type == e_Int || type == e_Float;
  const ScriptGlobal g = readGlobal(L, type, base, names);
  const ScriptGlobal bounds[2] = {numeric ? readGlobal(L, type, base + "_min", names) : ScriptGlobal(),
                                  numeric ? readGlobal(L, type, base + "_max", names) : ScriptGlobal()};
  if (!g.present && !bounds[0].present && !bounds[1].present) {
    return;
  }
  bool reported[2] = {false, false};
  bool noticed = false;
  for (int k = 0; k < count; ++k) {
    const NfoPtr row = findSettingData(base + "_" + std::to_string(k));
    // A setting of index 0 without its siblings: "Invalid pointer !".
    ParameterNfo &nfo = *row.operator->();
    if (nfo.type != type) {
      continue;
    }
    for (const bool maximum : {false, true}) {
      const std::string global = base + (maximum ? "_max" : "_min");
      if (scriptBoundWritable(L, nfo, global, bounds[maximum], maximum, reported[maximum])) {
        writeBound(row, maximum, scriptNumber(type, bounds[maximum].number));
      }
    }
    if (g.present) {
      bool unknownChoice = false; // silent here
      const std::string notice = applyScriptGlobal(L, nfo, base, g, holdsScriptValue(nfo), unknownChoice);
      // One notice for the rows the global sets alike.
      if (!notice.empty() && !noticed) {
        reportScriptNotice(L, base, notice);
        noticed = true;
      }
    }
  }
}
