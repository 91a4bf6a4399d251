// GCode: the frame around a layer's paths (layer globals, spiral markers,
// layer fan, per-layer temperatures, the minimum layer time), the extruder
// operations (select, swap, retract, prime, flush, mixing ratios), the active
// temperature control and the feedrate of a path by its kind.
#include "GCode/GCode.h"
#include "GCode/GCodeLuaGlobals.h"

#include <algorithm>
#include <cmath>
#include <string>

extern "C" {
#include <lua.h>
}

#include "Cadmo/Errors/Fatal.h"

#include "MetricsFDM.h"

using Cadmo::Errors::Fatal;

using GCodeLuaGlobals::setGlobalBool;
using GCodeLuaGlobals::setGlobalNumber;

// Frames each layer with Lua globals and callbacks, and operates the extruders for the code that
// writes the paths. layerStart publishes the layer's values before calling the profile, and
// layerStop reports the time taken and may ask for a wait. The extruder operations share
// m_CurrentTool, the per-tool E and retracted flags, and m_Time, so a tool has to be made current
// before it is retracted, primed or cooled. Temperature control estimates from path lengths and
// feedrates when a tool is needed again, queues a reheat, and issueDueReheats sends it once m_Time
// has passed its moment. Settings are read at the middle height of a layer.
float GCode::settingAt(const EnumerableSettings::NfoPtr &nfo, int layer) const
{
  return float(EnumerableSettings::valueAtHeight(m_Layers[size_t(layer)]->middleZ(), nfo));
}

// Fills its cache from a const method, which is why the vector is mutable. begin empties it, so
// each writing looks the settings up afresh.
float GCode::extruderTemperatureAt(int extruder, int layer) const
{
  // The setting of each extruder is looked up by name once per writing.
  if (m_TemperatureSettings.size() <= size_t(extruder)) {
    m_TemperatureSettings.resize(size_t(extruder) + 1);
  }
  // Taken after the resize, which may move the elements and would leave an earlier reference
  // dangling.
  EnumerableSettings::NfoPtr &nfo = m_TemperatureSettings[size_t(extruder)];
  const double z = m_Layers[size_t(layer)]->middleZ();
  if (nfo.isNull()) {
    const std::string name = "extruder_temp_degree_c_" + std::to_string(extruder);
    nfo = m_Metrics->findSettingData(name);
    if (nfo.isNull()) {
      // Raises the error of an unknown setting.
      return float(m_Metrics->getFloatAt(name, z));
    }
  }
  return float(EnumerableSettings::valueAtHeight(z, nfo));
}

// An extruder without a count cell counts as 1, meaning no mixing; callers send ratios only for a
// count above 1.
int GCode::mixCount(int extruder) const
{
  const int32_t *cell = m_Metrics->m_MixCountCells[extruder];
  return cell != nullptr ? *cell : 1;
}

// Publishes the settings that hold at this layer's middle height as Lua globals. It needs an open
// Lua state and is also used outside the layer loop, for the header and the footer.
void GCode::setLayerGlobals(int layer)
{
  lua_State *L = s_LuaState;
  const Layer &l = *m_Layers[size_t(layer)];
  setGlobalNumber(L, "z_layer_height_mm", l.thickness());
  setGlobalNumber(L, "print_speed_mm_per_sec", settingAt(m_PrintSpeed, layer));
  setGlobalNumber(L, "perimeter_print_speed_mm_per_sec", settingAt(m_PerimeterSpeed, layer));
  lua_pushstring(L, "extruder_temp_degree_c");
  lua_createtable(L, MAX_EXTRUDERS, 1);
  for (int e = 0; e < MAX_EXTRUDERS; ++e) {
    lua_pushnumber(L, extruderTemperatureAt(e, layer));
    lua_rawseti(L, -2, e);
  }
  lua_rawset(L, LUA_GLOBALSINDEX);
  // Runs last, so when a setting has the same name as a global set above, the value from here
  // stands.
  for (const EnumerableSettings::NfoPtr &nfo : m_PerLayerSettings) {
    const double value = EnumerableSettings::valueAtHeight(l.middleZ(), nfo);
    if (nfo->type == EnumerableSettings::e_Float) {
      setGlobalNumber(L, nfo->name.c_str(), value);
    } else if (nfo->type == EnumerableSettings::e_Int) {
      // Interpolated heights can give fractions, and an integer setting drops them towards zero:
      // 2.9 becomes 2.
      setGlobalNumber(L, nfo->name.c_str(), std::trunc(value));
    } else {
      setGlobalBool(L, nfo->name.c_str(), value != 0.0);
    }
  }
}

// Sets the globals before the callbacks, so that the profile's layer_start already sees this
// layer's values. m_LayerStartTime is noted here for layerStop to measure the layer against.
void GCode::layerStart(int layer)
{
  lua_State *L = s_LuaState;
  const Layer &l = *m_Layers[size_t(layer)];
  static const char *const markers[] = {nullptr, "spiral start", "spiral", "spiral end"};
  // State 0 has no marker text; its null entry must not reach callText.
  if (m_SpiralState > 0) {
    callText("comment", markers[m_SpiralState]);
  }
  setGlobalNumber(L, "layer_id", layer);
  setGlobalBool(L, "layer_spiralized", spiralLayer(layer));
  m_LayerStartTime = m_Time;
  setGlobalNumber(L, "layer_start_time", m_Time);
  setLayerGlobals(layer);
  setLayerFanSpeed(layer);
  callNumbers("set_feedrate", {double(m_Metrics->travel_speed_mm_per_sec) * 60.0});
  double z = m_CurrentZ;
  if (m_Metrics->curved_slicing) {
    z = l.thickness() + m_LastZ;
  } else if (m_SpiralState == 1 || m_SpiralState == 2) {
    // A climbing layer starts at its lower edge: with its top at 1.2 and a thickness of 0.2,
    // layer_start gets 1.0. The flat closing pass, state 3, keeps the full 1.2.
    z = m_CurrentZ - l.thickness();
  }
  callNumbers("layer_start", {z});
  for (int e : m_Extruders) {
    const std::string name = "extruder_temp_degree_c_" + std::to_string(e);
    // Extruders whose temperature does not vary by layer get no command here, which keeps repeated
    // ones out of the file.
    if (m_Metrics->isPerLayer(name)) {
      callNumbers("set_extruder_temperature", {double(e), m_Metrics->getFloatAt(name, l.middleZ())});
    }
  }
}

// Sends one fan speed for the layer, or none. Layer 0 gets an explicit 0 unless the fan is enabled
// for it. A setting given as a field has no single value for a layer, so the method leaves the fan
// alone.
void GCode::setLayerFanSpeed(int layer)
{
  if (!m_Metrics->enable_fan) {
    return;
  }
  float speed = 0.0f;
  if (layer != 0 || m_Metrics->enable_fan_first_layer) {
    if (!m_FanSpeedSetting.isNull() && m_FanSpeedSetting->isField()) {
      return;
    }
    speed = settingAt(m_FanSpeedSetting, layer);
    // A speed of -1 or less, or one that is not a number, sends no command and leaves m_FanSpeed
    // as it was.
    if (!(speed > -1.0f)) {
      return;
    }
  }
  m_FanSpeed = speed;
  callNumbers("set_fan_speed", {speed});
}

// Publishes the layer's time and, when the wait method is chosen and the layer was too quick, has
// the profile wait out the rest. The nozzle is retracted before the wait and primed after it.
void GCode::layerStop(int layer)
{
  lua_State *L = s_LuaState;
  const Layer &l = *m_Layers[size_t(layer)];
  setGlobalNumber(L, "layer_stop_time", m_Time);
  const float layerTime = m_Time - m_LayerStartTime;
  setGlobalNumber(L, "layer_time", layerTime);
  if (!l.m_Paths.empty() && m_Metrics->enable_min_layer_time && m_Metrics->min_layer_time_method == 2) {
    const float minimum = settingAt(m_MinLayerTime, layer);
    if (minimum > layerTime) {
      callRetract();
      requireProfileFunction("wait", "The setting 'min_layer_time_method' (Function 'wait') needs it.");
      // The function was pushed only to raise an error that names the setting; callNumbers pushes
      // it again for the call, so this copy has to go.
      lua_pop(L, 1);
      const double z = m_Metrics->curved_slicing ? l.thickness() + m_LastZ : m_CurrentZ;
      // The wait lasts at least one second: with a minimum of 10 s, a layer of 4 s waits 6 s and
      // one of 9.6 s waits 1 s, not 0.4 s.
      callNumbers("wait", {std::max(double(minimum - layerTime), 1.0), m_CurrentPos[0], m_CurrentPos[1], z});
      callPrime();
    }
  }
  callNumbers("layer_stop", {});
}

// Selects without retracting or moving, as begin needs it; swapExtruder does the full change
// during printing.
void GCode::callSelectExtruder(int extruder)
{
  callNumbers("select_extruder", {double(extruder)});
  if (mixCount(extruder) > 1) {
    callSetMixingRatios(extruder, m_Metrics->extruder_mix_ratios[extruder]);
  }
  m_CurrentTool = extruder;
}

// The order of steps is essential. Cooling and retracting act on m_CurrentTool and must come while
// it is still the old extruder. After the swap the new one becomes current, gets its mixing
// ratios, is waited for until hot, is retracted if it is not already, and is then moved to the
// given position.
void GCode::swapExtruder(int layer, int pathIndex, int extruder, float x, float y, double z)
{
  const int old = m_CurrentTool;
  // The search for the old extruder's next use starts after the given path.
  callSetExtruderTemperature(layer, pathIndex + 1);
  callRetract();
  callNumbers("set_feedrate", {double(m_Metrics->travel_speed_mm_per_sec) * 60.0});
  checkMoveCoordinates("swap_extruder", x, y, z);
  callNumbers("swap_extruder", {double(old), double(extruder), x, y, z});
  m_CurrentTool = extruder;
  if (mixCount(extruder) > 1) {
    callSetMixingRatios(extruder, m_Metrics->extruder_mix_ratios[extruder]);
  }
  requireProfileFunction("set_and_wait_extruder_temperature", "A print that changes extruders needs it.");
  lua_pop(s_LuaState, 1);
  callNumbers("set_and_wait_extruder_temperature",
              {double(extruder), extruderTemperatureAt(extruder, layer)});
  callRetract();
  callMoveXYZ(x, y, z);
}

namespace {

// Calls retract or prime (already pushed with its two arguments) and returns
// the number it gives back.
double callForNumber(GCode &writer, const char *name)
{
  lua_State *L = GCode::s_LuaState;
  // The stack height below the function and its two arguments. Both ways out return to it, so the
  // result does not stay on the stack.
  const int base = lua_gettop(L) - 3;
  writer.callProtected(name, 2, 1);
  if (lua_type(L, -1) != LUA_TNUMBER) {
    lua_settop(L, base);
    throw Fatal("[GCode] printer profile lua function '%s' did not return a %s!", name, "number");
  }
  const double value = lua_tonumber(L, -1);
  lua_settop(L, base);
  return value;
}

} // namespace

// Does nothing for a tool already retracted, so callers may ask without checking. Pending dampened
// extrusion is sent first, because the profile's retract starts from the tool's E and that amount
// has to be in it.
void GCode::callRetract()
{
  const int t = m_CurrentTool;
  if (m_Retracted[size_t(t)]) {
    return;
  }
  callMoveE();
  callFilamentMove("retract", m_Metrics->retract_mm_per_sec[t]);
  m_Retracted[size_t(t)] = true;
}

// The counterpart of callRetract: a tool that is not retracted is left alone, so a prime cannot
// push out filament twice.
void GCode::callPrime()
{
  const int t = m_CurrentTool;
  if (!m_Retracted[size_t(t)]) {
    return;
  }
  callFilamentMove("prime", m_Metrics->priming_mm_per_sec[t]);
  m_Retracted[size_t(t)] = false;
}

// Calls the profile's 'function' (retract or prime) with the current tool and
// its E; the E it returns becomes the tool's, and the filament moved at
// 'mmPerSec' counts in the time estimate.
void GCode::callFilamentMove(const char *function, float mmPerSec)
{
  const int t = m_CurrentTool;
  getProfileFunction(function, true);
  lua_pushnumber(s_LuaState, t);
  lua_pushnumber(s_LuaState, m_E[size_t(t)]);
  const double e = callForNumber(*this, function);
  // Computed before the stored E is replaced: going from 100 to 97 at 30 mm/s takes 0.1 s. The
  // absolute value lets retract and prime share the formula.
  const float time = float(std::fabs(e - m_E[size_t(t)]) / mmPerSec);
  m_Time += time;
  m_PrimeRetractTime += time;
  m_E[size_t(t)] = e;
}

// Sends the extrusion held back in the dampener as a move of E alone and adds it to E and the
// filament total. An amount of at most 1e-6 mm stays pending instead of producing an empty move.
void GCode::callMoveE()
{
  const size_t t = size_t(m_CurrentTool);
  if (std::fabs(m_EDampener[t]) > 1e-6f) {
    m_E[t] += m_EDampener[t];
    m_FilamentLength[t] += m_EDampener[t];
    m_EDampener[t] = 0.0f;
    callNumbers("move_e", {m_E[t]});
  }
}

void GCode::callSetMixingRatios(int extruder, const Path::t_Ratios &ratios)
{
  m_MixingRatios[size_t(extruder)] = ratios;
  const int n = mixCount(extruder);
  // Checked before the loop reads the ratios, which hold no more than e_Size values.
  if (n > Path::t_Ratios::e_Size) {
    throw Fatal("[GCode] extruder %d mixes %d filaments, more than %d", extruder, n, int(Path::t_Ratios::e_Size));
  }
  requireProfileFunction("set_mixing_ratios", "The setting 'extruder_mix_count_" + std::to_string(extruder) +
                                                 "' (" + std::to_string(n) + ") needs it.");
  lua_State *L = s_LuaState;
  // The stack height below the function that requireProfileFunction has just pushed.
  const int base = lua_gettop(L) - 1;
  lua_createtable(L, n, 1);
  float sum = 0.0f;
  for (int i = 0; i + 1 < n; ++i) {
    lua_pushnumber(L, ratios[i]);
    lua_rawseti(L, -2, i);
    sum += ratios[i];
  }
  // The last share is what the others leave of 1, not its stored value, so the shares add up to 1.
  // Three filaments with 0.2 and 0.3 first give 0.5 for the third.
  lua_pushnumber(L, 1.0f - sum);
  lua_rawseti(L, -2, n - 1);
  callProtected("set_mixing_ratios", 1, 0);
  lua_settop(L, base);
}

// Decides how far the current tool cools until its next use and queues the matching reheat. It
// must run while the tool is still current.
void GCode::callSetExtruderTemperature(int layer, int pathIndex)
{
  if (!m_Metrics->enable_active_temperature_control) {
    return;
  }
  const int t = m_CurrentTool;
  const float rate = m_Metrics->extruder_degrees_per_sec[t];
  const float idle = m_Metrics->idle_extruder_temp_degree_c[t];
  const auto [d, next] = timeUntilNextUse(t, layer, pathIndex);
  // An extruder used again right away keeps its heat; only one never used
  // again is switched off.
  if (next < 0) {
    callNumbers("set_extruder_temperature", {double(t), 0.0});
    return;
  }
  const float current = extruderTemperatureAt(t, layer);
  const float target = extruderTemperatureAt(t, next);
  const float heat = std::fabs(target - idle) / rate;
  float reheat;
  // True when there is time to cool to idle and heat up again. At 2 degrees per second, with 200
  // now and at the next use and 150 idle, each way takes 25 s. A gap of 80 s exceeds 50, so the
  // tool goes to 150 and reheats after 80 - 25 = 55 s.
  if (d > heat + std::fabs(current - idle) / rate) {
    callNumbers("set_extruder_temperature", {double(t), idle});
    reheat = m_Time + d - heat;
  } else {
    // In a shorter gap the tool cools for one half and heats for the other. With the same numbers
    // and a gap of 40 s it goes to 200 - 40 * 2 / 2 = 160 and reheats after 20 s. The idle
    // temperature remains the lower bound.
    callNumbers("set_extruder_temperature", {double(t), std::max(idle, target - d * rate / 2.0f)});
    reheat = m_Time + d / 2.0f;
  }
  m_ReheatQueue.push(Reheat{reheat, t, target});
}

// Walks the paths in printing order and adds up their estimated times until one uses the extruder.
// The result is 0 when the very first path does. Retracts, primes and waits are not counted. A
// negative path index starts at the layer's first path.
std::pair<float, int> GCode::timeUntilNextUse(int extruder, int layer, int pathIndex) const
{
  float time = 0.0f;
  for (size_t l = size_t(layer); l < m_Layers.size(); ++l) {
    const std::vector<Path::Ptr> &paths = m_Layers[l]->m_Paths;
    for (size_t p = l == size_t(layer) ? size_t(std::max(pathIndex, 0)) : 0; p < paths.size(); ++p) {
      const Path &path = *paths[p];
      if (path.m_Tool == extruder) {
        return {time, int(l)};
      }
      const float speed = feedrateForPath(int(l), path);
      // A path without a positive speed adds no time, which avoids a division by zero.
      if (speed > 0.0f) {
        time += float(pathLength(path)) / speed;
      }
    }
  }
  return {-1.0f, -1};
}

float GCode::feedrateForPath(int layer, const Path &path) const
{
  float speed = kindSpeed(layer, path);
  const int tool = path.m_Tool;
  // A travel path's tool was not range-checked by listExtruders, so it is tested before it indexes
  // the settings.
  if (tool >= 0 && tool < MAX_EXTRUDERS) {
    const float q = m_Metrics->max_volumetric_flow_mm3_sec[tool];
    const float thickness = float(m_Layers[size_t(layer)]->thickness());
    const float nozzle = m_Metrics->nozzle_diameter_mm[tool];
    // The flow is taken as thickness times nozzle width times speed. With 0.2 mm, 0.4 mm and 150
    // mm/s that is 12 mm^3/s; a limit of 8 lowers the speed to 8 / 0.08 = 100 mm/s. A limit of 0
    // means none.
    if (q != 0.0f && q < thickness * nozzle * speed) {
      speed = q / (nozzle * thickness);
    }
  }
  return speed;
}

// The type is a set of flags and the first match wins, so the order of the tests is a rule: a path
// flagged both cover and perimeter gets the cover speed. Travel comes first and keeps its speed on
// layer 0, where the other kinds share the first layer's speed.
float GCode::kindSpeed(int layer, const Path &path) const
{
  const float m = path.m_SpeedMultiplier;
  const int type = path.m_Type;
  float speed;
  if ((type & PathType::e_Travel) != 0) {
    speed = m_Metrics->travel_speed_mm_per_sec * m;
  } else if (layer == 0) {
    speed = settingAt(m_FirstLayerSpeed, layer) * m;
  } else {
    const EnumerableSettings::NfoPtr *setting = nullptr;
    if ((type & PathType::e_Cover) != 0) {
      setting = &m_CoverSpeed;
    } else if ((type & (PathType::e_Infill | PathType::e_GapFill | PathType::e_Shell)) != 0) {
      setting = &m_PrintSpeed;
    } else if ((type & PathType::e_Bridge) != 0) {
      setting = &m_PerimeterSpeed;
    } else if ((type & PathType::e_Support) != 0) {
      setting = m_SupportSpeed.isNull() ? &m_PrintSpeed : &m_SupportSpeed;
    } else if ((type & (PathType::e_Raft | PathType::e_Brim | PathType::e_Shield | PathType::e_Tower |
                        PathType::e_Ironing)) != 0) {
      setting = &m_PrintSpeed;
    } else if ((type & PathType::e_Perimeter) != 0) {
      setting = &m_PerimeterSpeed;
    }
    // A kind that matches none of the tests runs at 1 mm/s times its multiplier.
    speed = (setting != nullptr ? settingAt(*setting, layer) : 1.0f) * m;
  }
  return speed;
}

// Sends the reheats whose time has passed, earliest first, as Reheat's reversed comparison puts
// the earliest on top. With entries for 55 s and 90 s and m_Time at 60, the first is sent and the
// second stays queued.
void GCode::issueDueReheats()
{
  while (!m_ReheatQueue.empty() && m_Time > m_ReheatQueue.top().time) {
    // Copied before pop, which destroys the element that top refers to.
    const Reheat r = m_ReheatQueue.top();
    m_ReheatQueue.pop();
    callNumbers("set_extruder_temperature", {double(r.extruder), r.temperature});
  }
}
