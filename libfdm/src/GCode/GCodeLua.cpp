// GCode: the Lua state of printer.lua: its libraries, the host functions
// (output, file, f, ff, fff), the globals set once per file, and the calls of
// the profile's callbacks. No C++ exception crosses Lua's frames: the host
// functions turn failures into Lua errors; the callbacks run in protected
// calls under the script limits and leave the stack as it was. A callback
// that fails (a Lua error, Lua's own `error` included) ends the writing.
#include "GCode/GCode.h"
#include "GCode/GCodeLuaGlobals.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"

#include "LuaRestrictions.h"
#include "MetricsFDM.h"
#include "PrinterScripts.h"
#include "SettingValueCheck.h"
#include "SettingsTextFormat.h"
#include "SlicerThreads.h"

using Cadmo::Errors::Fatal;
namespace Console = Cadmo::System::Console;
namespace File = Cadmo::System::File;
using GCodeLuaGlobals::setGlobalNumber;

namespace {

void openLibrary(lua_State *L, lua_CFunction open, const char *name)
{
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

void setGlobal(lua_State *L, const char *name)
{
  lua_pushstring(L, name);
  lua_insert(L, -2);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

void setGlobalString(lua_State *L, const char *name, const std::string &value)
{
  lua_pushlstring(L, value.data(), value.size());
  setGlobal(L, name);
}

// output(text): the text and a line end into the file being written.
int luaOutput(lua_State *L)
{
  size_t length = 0;
  const char *text = luaL_checklstring(L, 1, &length);
  if (GCode::s_Output == nullptr) {
    return luaL_error(L, "[GCode] output: no file is being written");
  }
  // Straight into the file's buffer; a short write marks the stream failed,
  // as its write would (and, like it, nothing more goes to a failed stream).
  if (!*GCode::s_Output) {
    return 0;
  }
  std::streambuf *buffer = GCode::s_Output->rdbuf();
  if (buffer->sputn(text, std::streamsize(length)) != std::streamsize(length) ||
      buffer->sputc('\n') == std::char_traits<char>::eof()) {
    GCode::s_Output->setstate(std::ios::badbit);
  }
  return 0;
}

// A name that stays inside the printer's folder: relative, no ".." part.
bool insideProfileFolder(const std::string &name)
{
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) {
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) {
      end = name.size();
    }
    if (name.compare(start, end - start, "..") == 0) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// file(name): the text of a file of the printer's folder.
int luaFile(lua_State *L)
{
  size_t length = 0;
  const char *name = luaL_checklstring(L, 1, &length);
  {
    std::string error;
    std::string content;
    const std::string relative(name, length);
    if (!insideProfileFolder(relative)) {
      error = "[GCode::file] Refused file name '" + relative +
              "': only names inside the printer's folder, without '..', are read";
    } else {
      const std::string path = GCode::s_ProfilePath + relative;
      if (GCode::s_ProfilePath.empty() || !File::exists(path)) {
        error = "[GCode::file] Cannot find file '" + path + "'";
      } else {
        try {
          content = Cadmo::System::loadFileIntoString(path);
        } catch (const Fatal &e) {
          error = std::string("[GCode::file] ") + e.message();
        }
      }
    }
    if (error.empty()) {
      lua_pushlstring(L, content.data(), content.size());
      return 1;
    }
    lua_pushlstring(L, error.data(), error.size());
  }
  return lua_error(L);
}

// f, ff, fff: the number with 3, 6 or 9 digits after the point, as printf's
// "%.*f" writes it; a text longer than the buffer is cut as snprintf cuts it.
// A number that is not finite is an error of the calling callback: no printer
// reads it.
// A number in the writer's messages: "%g", and "nan" whatever its sign.
std::string numberText(double v) { return std::isnan(v) ? "nan" : SettingsTextFormat::g(v); }

template <int Digits> int luaFormat(lua_State *L)
{
  const double value = luaL_checknumber(L, 1);
  if (!std::isfinite(value)) {
    return luaL_error(L, "[GCode] cannot write %s: not a finite number", numberText(value).c_str());
  }
  char buffer[512];
  lua_pushlstring(L, buffer, Cadmo::CppHelpers::writeFixed(value, Digits, buffer, sizeof(buffer)));
  return 1;
}

// f keeps the texts it made last, by the bits of their numbers: a print's
// coordinates come back again and again (a wall's corners layer after layer,
// the ends of infill lines), and Lua makes one string of equal texts, so the
// string kept is the one a new text would give. Its upvalues: a table of the
// strings and a userdata of their numbers' bits, slot by slot.
constexpr int FormatSlotBits = 12;
constexpr int FormatSlots = 1 << FormatSlotBits;

int luaFormatKept(lua_State *L)
{
  const double value = luaL_checknumber(L, 1);
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  const int slot = int((bits * UINT64_C(0x9E3779B97F4A7C15)) >> (64 - FormatSlotBits));
  uint64_t *keys = static_cast<uint64_t *>(lua_touserdata(L, lua_upvalueindex(2)));
  if (keys[slot] == bits) {
    lua_rawgeti(L, lua_upvalueindex(1), slot + 1);
    if (lua_type(L, -1) == LUA_TSTRING) {
      return 1;
    }
    lua_pop(L, 1);
  }
  // A number not finite raises here, and is never kept.
  luaFormat<3>(L);
  lua_pushvalue(L, -1);
  lua_rawseti(L, lua_upvalueindex(1), slot + 1);
  keys[slot] = bits;
  return 1;
}

void pushFormatKept(lua_State *L)
{
  lua_createtable(L, FormatSlots, 0);
  void *keys = lua_newuserdata(L, sizeof(uint64_t) * FormatSlots);
  std::memset(keys, 0, sizeof(uint64_t) * FormatSlots);
  lua_pushcclosure(L, luaFormatKept, 2);
}

} // namespace

void GCode::setupLua(const std::string &fileName)
{
  if (s_LuaState != nullptr) {
    throw Fatal("[GCode] the printer profile's Lua state is already open");
  }
  // The texts the profile may write into a line of the G-code (a folder's
  // or a file's name may hold any byte but '/').
  const std::string printerName = m_Metrics->currentPrinterName();
  const std::string stem = Cadmo::System::File::removeExtension(Cadmo::System::File::extractFileName(fileName));
  for (const auto &[what, text] : {std::pair<std::string, const std::string &>{"the printer's name", printerName},
                                   {"the output file's name", stem}}) {
    const std::string refusal = SettingValueCheck::controlRefusal(what, text, false);
    if (!refusal.empty()) {
      throw Fatal("[GCode] %s: no G-code is written", refusal.c_str());
    }
  }
  lua_State *L = m_Metrics->reloadSettingsForOutput();
  if (L == nullptr) {
    throw Fatal("[GCode] the scripts of printer profile '%s' could not be loaded: no Lua state for printer.lua",
                m_Metrics->currentPrinterName().c_str());
  }
  s_LuaState = L;

  openLibrary(L, luaopen_math, LUA_MATHLIBNAME);
  openLibrary(L, luaopen_table, LUA_TABLIBNAME);
  if (m_AllowIO) {
    openLibrary(L, luaopen_os, LUA_OSLIBNAME);
    openLibrary(L, luaopen_io, LUA_IOLIBNAME);
  }
  openLibrary(L, luaopen_package, LUA_LOADLIBNAME);
  openLibrary(L, luaopen_string, LUA_STRLIBNAME);
  if (!m_AllowIO) {
    restrictLuaState(L);
  }

  lua_pushcfunction(L, luaOutput);
  setGlobal(L, "output");
  lua_pushcfunction(L, luaFile);
  setGlobal(L, "file");
  pushFormatKept(L);
  setGlobal(L, "f");
  lua_pushcfunction(L, luaFormat<6>);
  setGlobal(L, "ff");
  lua_pushcfunction(L, luaFormat<9>);
  setGlobal(L, "fff");

  setGlobalString(L, "slicer_name", "Korvan");
  setGlobalString(L, "slicer_version", m_Metrics->m_VersionText);
  setGlobalString(L, "slicer_build_date", __DATE__);
  setGlobalString(L, "printer_name", printerName);
  setGlobalString(L, "filename", stem);

  setGeometryGlobals();

  const int printer = m_Metrics->m_CurrentPrinter;
  const std::string folder =
      printer >= 0 && printer < int(m_Metrics->m_Printers.size()) ? m_Metrics->m_Printers[size_t(printer)].folder : "";
  const std::string script = folder + "/printer.lua";
  if (folder.empty() || !File::exists(script)) {
    std::cerr << Console::red << "Cannot find 'printer.lua' file for profile " << m_Metrics->currentPrinterName()
              << "\n"
              << Console::gray;
    std::cerr.flush();
    return;
  }
  s_ProfilePath = folder + "/";
  setGlobalString(L, "Path", s_ProfilePath);

  std::string error;
  const bool ran = PrinterScripts::runScript(L, script, error);
  if (luaL_loadstring(L, "os.setlocale('C','numeric')") == 0) {
    PrinterScripts::protectedCall(L, 0, 0);
  }
  lua_settop(L, 0);
  if (!ran) {
    std::cerr << Console::yellow << "[[LUA]exit] " << error << "\n" << Console::gray;
    std::cerr.flush();
    throw Fatal("[GCode] printer.lua of profile '%s' failed: %s", m_Metrics->currentPrinterName().c_str(),
                error.c_str());
  }
}

void GCode::setGeometryGlobals()
{
  lua_State *L = s_LuaState;
  m_Metrics->exportSettingsToLua(L);
  setGlobalNumber(L, "number_of_extruders", double(m_Extruders.size()));

  // The box of the printed points, layer by layer on the writer's threads
  // (the smallest and largest of a set are the same in any order).
  const size_t layerCount = size_t(m_LastLayer - m_FirstLayer + 1);
  std::vector<v2f> mins(layerCount, v2f(FLT_MAX)), maxs(layerCount, v2f(-FLT_MAX));
  SlicerThreads::parallelFor(layerCount, SlicerThreads::forWork(m_Threads, layerCount, 16), [&](size_t i) {
    v2f &lo = mins[i];
    v2f &hi = maxs[i];
    for (const Path::Ptr &path : m_Layers[size_t(m_FirstLayer) + i]->m_Paths) {
      if ((path->m_Type & PathType::e_Travel) != 0) {
        continue;
      }
      for (const v2i &p : path->m_Outline) {
        const v2f m = toMachineXY(p);
        for (int c = 0; c < 2; ++c) {
          lo[c] = std::min(lo[c], m[c]);
          hi[c] = std::max(hi[c], m[c]);
        }
      }
    }
  });
  m_BoxMin = v2f(FLT_MAX);
  m_BoxMax = v2f(-FLT_MAX);
  for (size_t i = 0; i < layerCount; ++i) {
    for (int c = 0; c < 2; ++c) {
      m_BoxMin[c] = std::min(m_BoxMin[c], mins[i][c]);
      m_BoxMax[c] = std::max(m_BoxMax[c], maxs[i][c]);
    }
  }
  setGlobalNumber(L, "min_corner_x", m_BoxMin[0]);
  setGlobalNumber(L, "min_corner_y", m_BoxMin[1]);
  setGlobalNumber(L, "extent_x", double(m_BoxMax[0]) - double(m_BoxMin[0]));
  setGlobalNumber(L, "extent_y", double(m_BoxMax[1]) - double(m_BoxMin[1]));
  setGlobalNumber(L, "extent_z", m_Layers.back()->height());
  setGlobalNumber(L, "number_of_layers", double(m_Layers.size()));
  setGlobalNumber(L, "gcode_to_model_x",
                  double(m_PartOffset[0]) - m_Metrics->bed_size_x_mm / 2.0 + double(m_GridOrigin[0]));
  setGlobalNumber(L, "gcode_to_model_y",
                  double(m_PartOffset[1]) - m_Metrics->bed_size_y_mm / 2.0 + double(m_GridOrigin[1]));
  setGlobalNumber(L, "gcode_to_model_z", m_Layers.front()->topZ() - m_Layers.front()->thickness());
  lua_createtable(L, int(m_Extruders.size()), 1);
  for (size_t i = 0; i < m_Extruders.size(); ++i) {
    lua_pushnumber(L, m_Extruders[i]);
    lua_rawseti(L, -2, int(i));
  }
  setGlobal(L, "extruders");
}

bool GCode::getProfileFunction(const char *name, bool required)
{
  lua_State *L = s_LuaState;
  if (L == nullptr) {
    throw Fatal("[GCode] the printer profile's Lua state is not open");
  }
  pushName(name);
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_type(L, -1) == LUA_TFUNCTION) {
    return true;
  }
  lua_pop(L, 1);
  if (required) {
    throw Fatal("[GCode] printer profile lua function '%s' does not exist!", name);
  }
  return false;
}

void GCode::requireProfileFunction(const char *name, const std::string &need)
{
  if (!getProfileFunction(name, false)) {
    throw Fatal("[GCode] printer profile lua function '%s' does not exist! %s", name, need.c_str());
  }
}

void GCode::pushName(const char *name)
{
  lua_State *L = s_LuaState;
  // Open addressing by the address of the text; the text is compared too, so
  // that a name at an address that held another one is not mistaken for it.
  const size_t mask = m_Names.size() - 1;
  size_t slot = (reinterpret_cast<uintptr_t>(name) >> 3) & mask;
  for (size_t probe = 0; probe < m_Names.size(); ++probe, slot = (slot + 1) & mask) {
    CachedName &entry = m_Names[slot];
    if (entry.address == nullptr) {
      lua_pushstring(L, name);
      lua_pushvalue(L, -1);
      entry = CachedName{name, name, luaL_ref(L, LUA_REGISTRYINDEX)};
      return;
    }
    if (entry.address == name && std::strcmp(entry.text.c_str(), name) == 0) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, entry.reference);
      return;
    }
  }
  // The table is full: the text itself.
  lua_pushstring(L, name);
}

void GCode::pushText(const std::string &text)
{
  lua_State *L = s_LuaState;
  const auto found = m_Texts.find(text);
  if (found != m_Texts.end()) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, found->second);
    return;
  }
  lua_pushlstring(L, text.data(), text.size());
  lua_pushvalue(L, -1);
  m_Texts.emplace(text, luaL_ref(L, LUA_REGISTRYINDEX));
}

void GCode::setCachedNumber(const char *name, double value)
{
  lua_State *L = s_LuaState;
  pushName(name);
  lua_pushnumber(L, value);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

void GCode::setCachedBool(const char *name, bool value)
{
  lua_State *L = s_LuaState;
  pushName(name);
  lua_pushboolean(L, value ? 1 : 0);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

void GCode::forgetNames()
{
  // The references die with the Lua state; only the map is emptied.
  m_Names.assign(m_Names.size(), CachedName());
  m_Texts.clear();
  m_VertexNameRefs.clear();
}

bool GCode::callProtected(const char *name, int nargs, int nresults)
{
  lua_State *L = s_LuaState;
  const int base = lua_gettop(L) - nargs - 1;
  if (PrinterScripts::protectedCall(L, nargs, nresults) == 0) {
    return true;
  }
  const std::string message = PrinterScripts::errorText(L, -1);
  lua_settop(L, base);
  // Printed with the writing's failure.
  throw Fatal("[GCode] error in function '%s' on file 'printer.lua': %s", name, message.c_str());
}

void GCode::checkCallbackNumbers(const char *name, std::initializer_list<double> args)
{
  for (double value : args) {
    if (!std::isfinite(value)) {
      throw Fatal("[GCode] function '%s' of printer.lua would be given %s, which is not a finite number", name,
                  numberText(value).c_str());
    }
  }
  // Only setters are bounded: most calls are moves, told apart by the first
  // letters alone.
  if (std::strncmp(name, "set_", 4) != 0) {
    return;
  }
  const double *v = args.begin();
  if (args.size() >= 2 && (std::strcmp(name, "set_extruder_temperature") == 0 ||
                           std::strcmp(name, "set_and_wait_extruder_temperature") == 0)) {
    const std::string setting = "extruder_temp_degree_c_" + std::to_string(int(v[0]));
    const EnumerableSettings::NfoPtr nfo = m_Metrics->findSettingData(setting);
    const double upper = !nfo.isNull() && nfo->type == EnumerableSettings::e_Float && nfo->rawptr_max != nullptr
                             ? double(*static_cast<const float *>(nfo->rawptr_max))
                             : double(m_Metrics->m_ExtruderTempRange[1]);
    if (!(v[1] >= 0.0 && v[1] <= upper)) {
      throw Fatal("[GCode] function '%s' of printer.lua would be given the temperature %s, outside 0 to %s (setting "
                  "'%s')",
                  name, numberText(v[1]).c_str(), numberText(upper).c_str(), setting.c_str());
    }
  } else if (args.size() >= 1 && std::strcmp(name, "set_feedrate") == 0) {
    if (m_FeedLimit == 0.0) {
      double fastest = double(m_Metrics->m_TravelSpeedRange[1]);
      for (const auto &[setting, nfo] : m_Metrics->settingsMap()) {
        if (nfo->quantity == EnumerableSettings::e_Speed && nfo->type == EnumerableSettings::e_Float &&
            nfo->rawptr_max != nullptr) {
          fastest = std::max(fastest, double(*static_cast<const float *>(nfo->rawptr_max)));
        }
      }
      m_FeedLimit = fastest * 60.0 * std::max(1.0, double(m_Metrics->m_SpeedMultiplierRange[1]));
    }
    if (!(v[0] > 0.0 && v[0] <= m_FeedLimit)) {
      throw Fatal("[GCode] function '%s' of printer.lua would be given the feed rate %s mm/min, outside 0 to %s",
                  name, numberText(v[0]).c_str(), numberText(m_FeedLimit).c_str());
    }
  }
}

void GCode::checkMoveCoordinates(const char *name, double x, double y, double z) const
{
  const double bound = double(m_Metrics->m_Bounds.bed_size_max);
  if (std::fabs(x) > bound || std::fabs(y) > bound || std::fabs(z) > bound) {
    throw Fatal("[GCode] function '%s' of printer.lua would be given the move to X%s Y%s Z%s, beyond %s mm from the "
                "origin (the largest bed's size)",
                name, numberText(x).c_str(), numberText(y).c_str(), numberText(z).c_str(), numberText(bound).c_str());
  }
}

bool GCode::callNumbers(const char *name, std::initializer_list<double> args, bool required)
{
  checkCallbackNumbers(name, args);
  if (!getProfileFunction(name, required)) {
    return false;
  }
  lua_State *L = s_LuaState;
  const int top = lua_gettop(L) - 1;
  for (double value : args) {
    lua_pushnumber(L, value);
  }
  callProtected(name, int(args.size()), 0);
  lua_settop(L, top);
  return true;
}

void GCode::callText(const char *name, const std::string &text)
{
  getProfileFunction(name, true);
  lua_State *L = s_LuaState;
  const int top = lua_gettop(L) - 1;
  lua_pushlstring(L, text.data(), text.size());
  callProtected(name, 1, 0);
  lua_settop(L, top);
}
