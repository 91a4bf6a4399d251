// MetricsFDM: settings from the globals a printer script leaves. A global of a
// setting's name sets its value, the globals with "_min" and "_max" appended
// set its bounds; the base name of a per-brush or per-extruder setting sets
// every brush or extruder at once.
#include "MetricsFDM.h"

#include <iostream>

extern "C" {
#include <lua.h>
}

#include "Cadmo/System/Console.h"
#include "LuaGlobals.h"

namespace Console = Cadmo::System::Console;

namespace {

// The three globals of one setting as read for its type.
struct ScriptGlobals
{
  bool hasValue = false, hasMin = false, hasMax = false;
  double number = 0.0, min = 0.0, max = 0.0; // int and float settings
  bool flag = false;                           // bool settings
  std::string text;                            // selections and texts
};

// False without asking Lua when 'names' is given and holds no such global.
bool present(const LuaGlobalNames *names, const std::string &name)
{
  return names == nullptr || names->contains(name);
}

bool readNumber(lua_State *L, int32_t type, const std::string &name, double &out,
                const LuaGlobalNames *names)
{
  if (!present(names, name)) {
    return false;
  }
  if (type == EnumerableSettings::e_Int) {
    int32_t v = 0;
    if (luaGetGlobalInt(L, name.c_str(), v)) {
      out = v;
      return true;
    }
    return false;
  }
  float v = 0.0f;
  if (luaGetGlobalFloat(L, name.c_str(), v)) {
    out = v;
    return true;
  }
  return false;
}

// Reads 'name' (the value) by the setting's type; the bounds only for int and
// float settings.
ScriptGlobals readGlobals(lua_State *L, int32_t type, const std::string &name, const LuaGlobalNames *names)
{
  ScriptGlobals g;
  switch (type) {
  case EnumerableSettings::e_Int:
  case EnumerableSettings::e_Float:
    g.hasValue = readNumber(L, type, name, g.number, names);
    g.hasMin = readNumber(L, type, name + "_min", g.min, names);
    g.hasMax = readNumber(L, type, name + "_max", g.max, names);
    break;
  case EnumerableSettings::e_Bool:
    g.hasValue = present(names, name) && luaGetGlobalBool(L, name.c_str(), g.flag);
    break;
  case EnumerableSettings::e_Select:
  case EnumerableSettings::e_String:
    g.hasValue = present(names, name) && luaGetGlobalString(L, name.c_str(), g.text);
    break;
  default:
    break;
  }
  return g;
}

// Stores a value of the setting's type into its cell and drops its per-layer
// values (selections keep theirs). False when the choice text is unknown.
bool storeValue(ParameterNfo &nfo, const ScriptGlobals &g)
{
  if (nfo.rawptr == nullptr) {
    return true;
  }
  switch (nfo.type) {
  case EnumerableSettings::e_Int:
    *static_cast<int32_t *>(nfo.rawptr) = int32_t(g.number);
    nfo.key_values.clear();
    return true;
  case EnumerableSettings::e_Float:
    *static_cast<float *>(nfo.rawptr) = float(g.number);
    nfo.key_values.clear();
    return true;
  case EnumerableSettings::e_Bool:
    *static_cast<bool *>(nfo.rawptr) = g.flag;
    nfo.key_values.clear();
    return true;
  case EnumerableSettings::e_String:
    *static_cast<std::string *>(nfo.rawptr) = g.text;
    return true;
  case EnumerableSettings::e_Select:
    for (size_t i = 0; i < nfo.selections.size(); ++i) {
      if (nfo.selections[i] == g.text) {
        *static_cast<int32_t *>(nfo.rawptr) = int32_t(i);
        return true;
      }
    }
    return false;
  default:
    return true;
  }
}

void reportFollowingBound(const std::string &global)
{
  std::cerr << Console::yellow << "[MetricsFDM] '" << global
            << "' ignored: this bound follows the value of another setting." << Console::gray << std::endl;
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
  return p >= begin && p < begin + sizeof(m_Bounds);
}

bool MetricsFDM::isValueCell(const void *cell)
{
  // Declared settings own fresh cells that no other setting bounds with, and
  // their addresses are reused once freed: only the registered rows count.
  if (m_ValueCellsCount != settingsMap().size()) {
    m_ValueCells.clear();
    for (const auto &[name, nfo] : settingsMap()) {
      if (nfo->rawptr != nullptr && !nfo->is_custom) {
        m_ValueCells.insert(nfo->rawptr);
      }
    }
    m_ValueCellsCount = settingsMap().size();
  }
  return m_ValueCells.count(cell) != 0;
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
    *static_cast<int32_t *>(const_cast<void *>(cell)) = int32_t(value);
  }
}

// ---------------------------------------------------------------------------
// Readers

void MetricsFDM::setSettingFromLua(lua_State *L, NfoPtr setting, const LuaGlobalNames *names)
{
  ParameterNfo &nfo = *setting.raw();
  const ScriptGlobals g = readGlobals(L, nfo.type, nfo.name, names);
  if (g.hasValue && !storeValue(nfo, g)) {
    std::cerr << "Selection '" << g.text << "' for parameter '" << nfo.name << "' does not exist!" << std::endl;
  }
  const std::pair<bool, bool> sides[] = {{g.hasMin, false}, {g.hasMax, true}};
  for (const auto &[present, maximum] : sides) {
    const void *cell = maximum ? nfo.rawptr_max : nfo.rawptr_min;
    if (!present || cell == nullptr) {
      continue;
    }
    if (isValueCell(cell)) {
      reportFollowingBound(nfo.name + (maximum ? "_max" : "_min"));
      continue;
    }
    writeBound(setting, maximum, maximum ? g.max : g.min);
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
  const ScriptGlobals g = readGlobals(L, type, base, names);
  if (!g.hasValue && !g.hasMin && !g.hasMax) {
    return;
  }
  bool reported[2] = {false, false};
  for (int k = 0; k < count; ++k) {
    const NfoPtr row = findSettingData(base + "_" + std::to_string(k));
    // A setting of index 0 without its siblings: "Invalid pointer !".
    ParameterNfo &nfo = *row.operator->();
    if (nfo.type != type) {
      continue;
    }
    if (g.hasValue) {
      storeValue(nfo, g); // an unknown choice is silent here
    }
    const std::pair<bool, bool> sides[] = {{g.hasMin, false}, {g.hasMax, true}};
    for (const auto &[present, maximum] : sides) {
      const void *cell = maximum ? nfo.rawptr_max : nfo.rawptr_min;
      if (!present || cell == nullptr) {
        continue;
      }
      if (isValueCell(cell)) {
        if (!reported[maximum]) {
          reportFollowingBound(base + (maximum ? "_max" : "_min"));
          reported[maximum] = true;
        }
        continue;
      }
      writeBound(row, maximum, maximum ? g.max : g.min);
    }
  }
}
