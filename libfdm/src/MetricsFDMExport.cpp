// MetricsFDM: the settings handed to the G-code writer: a Lua state that holds
// what the printer's scripts define while the settings keep their values, the
// settings as Lua globals, and the settings listing written into the G-code.
#include "MetricsFDM.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "Cadmo/Errors/Fatal.h"
#include "GCode/GCodeLuaGlobals.h"
#include "PrinterScripts.h"
#include "SettingValueCheck.h"

namespace {

using GCodeLuaGlobals::setGlobalBool;
using GCodeLuaGlobals::setGlobalNumber;

// A table with the keys 0 to n - 1.
void setGlobalTable(lua_State *L, const char *name, const float *values, int n)
{
  lua_pushstring(L, name);
  lua_createtable(L, n, 1);
  for (int i = 0; i < n; ++i) {
    lua_pushnumber(L, lua_Number(values[i]));
    lua_rawseti(L, -2, i);
  }
  lua_rawset(L, LUA_GLOBALSINDEX);
}

} // namespace

lua_State *MetricsFDM::reloadSettingsForOutput()
{
  std::string printers;
  if (!findPrintersFolder(printers)) {
    return nullptr;
  }

  // The settings in force in the form of a Lua settings file, kept in
  // memory: reading them back undoes what the scripts assign, also when they
  // fail, and leaves every setting with the value that form holds.
  const std::string settings = EnumerableSettings::saveSettingsText(m_VersionText.c_str());
  static const std::string name = "settings in force";

  // The scripts leave their globals and functions in the state.
  FeaturesState state(*this);
  bool ran;
  try {
    if (m_SelectedProfile >= 0 && m_SelectedProfile < int32_t(m_Profiles.size())) {
      ran = applyPrinterProfile(state.get());
    } else {
      ran = applyPrinterFeatures(state.get());
    }
  } catch (...) {
    EnumerableSettings::loadSettingsText(settings, name);
    throw;
  }
  if (!EnumerableSettings::loadSettingsText(settings, name)) {
    throw Cadmo::Errors::Fatal("Error initializing GCode production. Settings file could not be reloaded.");
  }
  if (!ran) {
    return nullptr;
  }
  return state.release();
}

void MetricsFDM::exportSettingsToLua(lua_State *L) const
{
  for (const auto &[name, nfo] : settingsMap()) {
    if (nfo->rawptr == nullptr) {
      continue;
    }
    switch (nfo->type) {
    case e_Float: {
      // The profile writes what it is given: never a number no printer reads.
      const float value = *static_cast<const float *>(nfo->rawptr);
      if (!std::isfinite(value)) {
        throw Cadmo::Errors::Fatal("[GCode] setting '%s' is not a finite number (%s): no G-code is written with it",
                                   name.c_str(), std::isnan(value) ? "nan" : value > 0.0f ? "inf" : "-inf");
      }
      setGlobalNumber(L, name, lua_Number(value));
      break;
    }
    case e_Int:
      setGlobalNumber(L, name, lua_Number(*static_cast<const int32_t *>(nfo->rawptr)));
      break;
    case e_Bool:
      setGlobalBool(L, name, *static_cast<const bool *>(nfo->rawptr));
      break;
    default:
      break;
    }
  }
  setGlobalTable(L, "filament_diameter_mm", filament_diameter_mm, e_NumExtruders);
  setGlobalTable(L, "filament_priming_mm", filament_priming_mm, e_NumExtruders);
  setGlobalTable(L, "priming_mm_per_sec", priming_mm_per_sec, e_NumExtruders);
  setGlobalTable(L, "retract_mm_per_sec", retract_mm_per_sec, e_NumExtruders);
  setGlobalTable(L, "extruder_temp_degree_c", extruder_temp_degree_c, e_NumExtruders);
}

void MetricsFDM::writeSettingsAsText(const std::set<int> &usedBrushes, const std::set<int> &usedExtruders,
                                     std::ostream &out) const
{
  // Every setting is filed under its category: the categories of unused
  // brushes and extruders are passed over whole, the others' settings are
  // written in the order of their names.
  using Entry = NameMap::value_type;
  std::vector<const Entry *> rows;
  for (const auto &[category, members] : categoriesMap()) {
    if (category.compare(0, 6, "Brush_") == 0) {
      if (usedBrushes.count(std::atoi(category.c_str() + 6)) == 0) {
        continue;
      }
    } else if (category.compare(0, 9, "Extruder_") == 0) {
      if (usedExtruders.count(std::atoi(category.c_str() + 9)) == 0) {
        continue;
      }
    }
    for (const Entry &entry : members) {
      rows.push_back(&entry);
    }
  }
  std::sort(rows.begin(), rows.end(), [](const Entry *a, const Entry *b) { return a->first < b->first; });
  for (const Entry *entry : rows) {
    const std::string value = valueToString(entry->first);
    // A line feed starts a comment line of its own; another control
    // character would end or hide a line (the settings' texts refuse them
    // where they come in; a choice named after a folder may hold one).
    const std::string refusal =
        SettingValueCheck::controlRefusal("the value of setting '" + entry->first + "'", value, true);
    if (!refusal.empty()) {
      throw Cadmo::Errors::Fatal("[GCode] %s: no G-code is written with it", refusal.c_str());
    }
    out << entry->first << " : \t" << value << "\n";
  }
}
