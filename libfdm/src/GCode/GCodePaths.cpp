// GCode: the paths of one layer through printer.lua: extruder changes,
// travels (lifted above the print when asked), retraction and priming,
// feedrates, the extrusion of every move, spiral ramps, the gap where closed
// loops meet, the fan per segment, the path and vertex globals, the time
// estimate and the flow dampener of mixing paths.
#include "GCode/GCode.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "Cadmo/Errors/Fatal.h"

#include "MetricsFDM.h"

using Cadmo::Errors::Fatal;


namespace {

float distance(const v2f &a, const v2f &b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

v2f lerp(const v2f &a, const v2f &b, float t) { return v2f(a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t); }

bool isTravel(const Path &p) { return (p.m_Type & PathType::e_Travel) != 0; }

// When this is false, the path writers publish one empty vertex_attributes table for the whole
// path instead of refilling a table at every vertex.
bool hasPerVertexAttributes(const Path &p)
{
  return !p.m_Flow.empty() || !p.m_ZOffset.empty() || !p.m_SlopeA.empty() || !p.m_SlopeB.empty() ||
         !p.m_SlopeC.empty() || !p.m_PerVertexAttribs.empty();
}

// One move of a segment: its end and the filament added to (or withheld
// from) its normal amount.
struct Move
{
  v2f to;
  // Millimetres of filament: positive gives back what the flow dampener held, negative withholds.
  // It is added to the amount that flow and distance call for, so a move can feed even where its
  // normal amount is zero.
  double extra;
};

} // namespace

// What one layer call carries from path to path.
struct GCode::LayerCursor
{
  v2f position;
  // The height from which the next travel starts. An extrusion path leaves the height of its last
  // segment here, so a travel after a path with z offsets or a ramp starts where the nozzle really
  // is.
  double baseZ;
  bool microMixing;
};

// z is floored before anything else, so the bounds check, m_LastZ and the script all see the same
// number. writeExtrusionPath compares floored heights with m_LastZ to find moves that go nowhere,
// which works only while every move stores its height in this form.
void GCode::callMoveXYZ(double x, double y, double z)
{
  z = floored(z);
  checkMoveCoordinates("move_xyz", x, y, z);
  m_LastZ = z;
  callNumbers("move_xyz", {x, y, z});
}

// Like callMoveXYZ, with e as the extruder's running total rather than the amount of this one
// move.
void GCode::callMoveXYZE(double x, double y, double z, double e)
{
  z = floored(z);
  checkMoveCoordinates("move_xyze", x, y, z);
  m_LastZ = z;
  callNumbers("move_xyze", {x, y, z, e});
}

void GCode::setPathGlobals(const Path &path, double length)
{
  lua_State *L = s_LuaState;
  const int t = path.m_Type;
  setCachedNumber("path_flow_multiplier", path.m_FlowMultiplier);
  setCachedNumber("path_speed_multiplier", path.m_SpeedMultiplier);
  // The names are literals in a static table, so their addresses stay the same from path to path.
  // pushName finds its cached Lua strings by address and depends on that.
  static const std::pair<const char *, int> kinds[] = {
      {"path_is_perimeter", PathType::e_Perimeter}, {"path_is_outer_perimeter", PathType::e_Visible},
      {"path_is_shell", PathType::e_Shell},         {"path_is_infill", PathType::e_Infill},
      {"path_is_brim", PathType::e_Brim},           {"path_is_raft", PathType::e_Raft},
      {"path_is_shield", PathType::e_Shield},       {"path_is_tower", PathType::e_Tower},
      {"path_is_support", PathType::e_Support},     {"path_is_bridge", PathType::e_Bridge},
      {"path_is_travel", PathType::e_Travel},       {"path_is_cover", PathType::e_Cover},
      {"path_is_ironing", PathType::e_Ironing},     {"path_is_gapfill", PathType::e_GapFill}};
  // The kinds are bits, so several of these globals can be true for one path. Each is written for
  // every path, false included, or a value from the path before would linger.
  for (const auto &[name, flag] : kinds) {
    setCachedBool(name, (t & flag) != 0);
  }
  setCachedNumber("path_length", length);
  m_PathAttributeNames.clear();
  path.pathAttributeNames(m_PathAttributeNames);
  // The global's name goes on the stack before its table, because the closing lua_rawset takes the
  // key below the value. Inside the loop the table sits at -3, under one key and one number.
  pushName("path_attributes");
  lua_createtable(L, 0, int(m_PathAttributeNames.size()));
  for (const std::string &name : m_PathAttributeNames) {
    double value = 0.0;
    path.pathAttributeValue(path.pathAttributeIndex(name), value);
    // Looked up by content and not by address: the vector of names is refilled for every path, so
    // the addresses of its strings identify nothing.
    pushText(name);
    lua_pushnumber(L, value);
    lua_rawset(L, -3);
  }
  lua_rawset(L, LUA_GLOBALSINDEX);
}

// Publishes the attributes of one outline vertex. The same Lua table is refilled each time, so a
// script that keeps a reference to it sees the values change with the next vertex.
void GCode::setVertexAttributes(const Path &path, int vertex)
{
  lua_State *L = s_LuaState;
  // One table per path, refilled for each of its vertices: the names, their
  // Lua strings and their indices are looked up once.
  if (m_VertexPath != &path || m_VertexTable == LUA_NOREF) {
    // Releases the registry references of the former path before new ones are taken. Without this
    // they would pile up in the registry with every path.
    forgetVertexTable();
    m_VertexPath = &path;
    path.perVertexAttributeNames(m_VertexNames);
    m_VertexIndices.clear();
    for (const std::string &name : m_VertexNames) {
      m_VertexIndices.push_back(path.perVertexAttributeIndex(name));
      lua_pushlstring(L, name.data(), name.size());
      m_VertexNameRefs.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
    }
    lua_createtable(L, 0, int(m_VertexNames.size()));
    m_VertexTable = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  pushName("vertex_attributes");
  // The global is assigned again at each vertex even though the table is the same one, since
  // setEmptyGlobalTable or the script may have put another value under that name in between.
  lua_rawgeti(L, LUA_REGISTRYINDEX, m_VertexTable);
  for (size_t i = 0; i < m_VertexNames.size(); ++i) {
    double value = 0.0;
    path.perVertexAttributeValue(m_VertexIndices[i], vertex, value);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_VertexNameRefs[i]);
    lua_pushnumber(L, value);
    lua_rawset(L, -3);
  }
  lua_rawset(L, LUA_GLOBALSINDEX);
}

// Gives the script a new empty table, so that indexing it yields nil. With the global itself nil,
// the same access would raise a Lua error.
void GCode::setEmptyGlobalTable(const char *name)
{
  pushName(name);
  lua_newtable(s_LuaState);
  lua_rawset(s_LuaState, LUA_GLOBALSINDEX);
}

// Walks the layer's paths in order: change the extruder if needed, publish the path's globals,
// travel to its first vertex when the nozzle is not there, then write the path. The cursor carries
// the nozzle's position and height from one path to the next, so the order of the paths matters. A
// layer without paths returns before touching any state.
void GCode::writeLayerPaths(int layer)
{
  const Layer &l = *m_Layers[size_t(layer)];
  if (l.m_Paths.empty()) {
    return;
  }
  m_CurrentPos = v2f(FLT_MAX);
  // The length of every path of the layer, measured once.
  m_LengthsLayer = layer;
  m_LayerLengths.resize(l.m_Paths.size());
  for (size_t i = 0; i < l.m_Paths.size(); ++i) {
    m_LayerLengths[i] = pathLength(*l.m_Paths[i]);
  }

  LayerCursor cursor;
  cursor.microMixing = !m_MixingField.isNull() && m_MixingField->isField() && m_Metrics->canUseMicroMixing() &&
                       mixCount(m_CurrentTool) > 1;
  // Without a previous layer, or with one that ended in no path or an empty outline, the nozzle is
  // taken to stand at the machine's origin.
  cursor.position = v2f(0.0f);
  if (layer > 0) {
    const Layer &previous = *m_Layers[size_t(layer) - 1];
    if (!previous.m_Paths.empty() && !previous.m_Paths.back()->m_Outline.empty()) {
      cursor.position = toMachineXY(previous.m_Paths.back()->m_Outline.back());
    }
  }
  const bool spiral = spiralLayer(layer);
  cursor.baseZ = m_Metrics->curved_slicing ? m_LastZ : m_CurrentZ;
  forgetVertexTable();
  // With m_CurrentZ at 0.4 and a thickness of 0.2 the ramp starts from 0.2, the height that
  // writeExtrusionPath gives for a path length of zero.
  if (!m_Metrics->curved_slicing && (m_SpiralState == 1 || m_SpiralState == 2)) {
    // The spiral climbs through the layer from its bottom.
    cursor.baseZ = m_CurrentZ - l.thickness();
  }
  setEmptyGlobalTable("vertex_attributes");
  setEmptyGlobalTable("path_attributes");

  const float travelSpeed = m_Metrics->travel_speed_mm_per_sec;
  // The travels after a spiral's last path leave it for the layer above: on
  // its last pass they are written as on a flat layer (retracted as their
  // type says), so that the nozzle does not cross to the next path feeding.
  size_t lastPrinted = l.m_Paths.size();
  // A value still equal to the number of paths means that the layer prints nothing. The test for
  // leaving checks this before it compares indices.
  for (size_t i = 0; i < l.m_Paths.size(); ++i) {
    if (!isTravel(*l.m_Paths[i])) {
      lastPrinted = i;
    }
  }
  for (size_t i = 0; i < l.m_Paths.size(); ++i) {
    const Path &path = *l.m_Paths[i];
    const bool leaving = spiral && m_SpiralState == 3 && lastPrinted < l.m_Paths.size() && i > lastPrinted;
    if (path.m_Outline.empty()) {
      throw Fatal("[GCode] layer %d: path %d has no vertices", layer, int(i));
    }
    const int tool = path.m_Tool;
    if (tool >= MAX_EXTRUDERS) {
      throw Fatal("[GCode] layer %d: path %d uses extruder %d, outside 0 to %d", layer, int(i), tool,
                  MAX_EXTRUDERS - 1);
    }
    // A negative tool keeps the current extruder. The swap comes before the path's globals and
    // moves, and is given the position where the last path ended.
    if (tool >= 0 && tool != m_CurrentTool) {
      swapExtruder(layer, int(i), tool, cursor.position[0], cursor.position[1],
                   m_Metrics->curved_slicing ? m_LastZ : m_CurrentZ);
    }
    issueDueReheats();
    setPathGlobals(path, m_LayerLengths[i]);

    const v2f first = toMachineXY(path.m_Outline.front());
    const float gap = distance(cursor.position, first);
    // A spiral is entered by a travel at its start, at the height its ramp
    // starts from; it then climbs without travelling.
    if (gap > m_Metrics->xy_mm_per_int && (!spiral || leaving || (m_SpiralState == 1 && !isTravel(path)))) {
      const int nozzleTool = tool >= 0 ? tool : m_CurrentTool;
      // With a 0.4 mm nozzle, only gaps above 1.6 mm retract the filament. Tower paths do not
      // retract here, whatever the gap.
      if (gap > 4.0f * m_Metrics->nozzle_diameter_mm[nozzleTool] && (path.m_Type & PathType::e_Tower) == 0) {
        callRetract();
      }
      callNumbers("set_feedrate", {double(travelSpeed) * 60.0});
      // A path's own z offsets count from the layer's height, not from where the last path ended.
      const double z = path.m_ZOffset.empty() ? cursor.baseZ : m_CurrentZ + path.m_ZOffset.front();
      callMoveXYZ(first[0], first[1], z);
      m_Time += gap / travelSpeed;
      m_TravelTime += gap / travelSpeed;
    }
    // Set even when no move was written, so that the first segment is measured from the path's own
    // first vertex and not from the leftover gap.
    cursor.position = first;
    // Both path writers start their loops at vertex 1, so the attributes of vertex 0 have to be
    // published here.
    if (path.m_FromPlugin) {
      setVertexAttributes(path, 0);
    }
    if (isTravel(path)) {
      if (!spiral || leaving) {
        writeTravelPath(layer, path, m_LayerLengths[i], cursor);
      }
    } else {
      writeExtrusionPath(layer, int(i), path, cursor);
    }
  }
  m_CurrentPos = cursor.position;
}

// With the Lua state gone the references went with it, so only the fields are reset. With the
// state open, each reference is given back to the registry first.
void GCode::forgetVertexTable()
{
  if (s_LuaState != nullptr) {
    if (m_VertexTable != LUA_NOREF) {
      luaL_unref(s_LuaState, LUA_REGISTRYINDEX, m_VertexTable);
    }
    for (int reference : m_VertexNameRefs) {
      luaL_unref(s_LuaState, LUA_REGISTRYINDEX, reference);
    }
  }
  m_VertexNameRefs.clear();
  m_VertexTable = LUA_NOREF;
  m_VertexPath = nullptr;
}

// Writes a travel from its second vertex on; the caller has already brought the nozzle to the
// first. A lifted travel rises at 45 degrees, cruises and descends at 45 degrees, and the corners
// of that profile are inserted wherever they fall within the outline's segments.
void GCode::writeTravelPath(int layer, const Path &path, double length, LayerCursor &cursor)
{
  (void)layer;
  const int t = m_CurrentTool;
  if ((path.m_Type & PathType::e_PrimeAtStart) != 0) {
    callPrime();
  } else if (m_Metrics->filament_priming_mm[t] != 0.0f && (path.m_Type & PathType::e_NoRetract) == 0) {
    callRetract();
  }
  const double travelFeed = double(m_Metrics->travel_speed_mm_per_sec) * 60.0;
  callNumbers("set_feedrate", {travelFeed});

  const float c = float(length);
  // The height is capped at half the travel, and a travel is lifted only when longer than twice
  // the height, so short ones stay flat. With a lift of 0.5 mm, a travel of 0.8 mm gives h = 0.4
  // and 0.8 > 0.8 fails; one of 10 mm gives h = 0.5 and is lifted.
  const float h = std::min(c / 2.0f, m_Metrics->enable_z_lift ? m_Metrics->z_lift_mm : m_Metrics->extruder_swap_zlift_mm);
  const double liftFeed =
      m_Metrics->z_lift_speed_mm_per_sec != 0.0f ? double(m_Metrics->z_lift_speed_mm_per_sec) * 60.0 : travelFeed;
  const bool lifted = (path.m_Type & PathType::e_TravelAbove) != 0 && c > 2.0f * h;
  const double b = cursor.baseZ;
  // With micro mixing the last path may have ended at a height of its own within the layer, so the
  // descent aims at the layer's height instead of returning to the starting one.
  const double bEnd = cursor.microMixing ? (m_Metrics->curved_slicing ? m_LastZ : m_CurrentZ) : b;
  const bool perVertex = hasPerVertexAttributes(path);
  if (!perVertex) {
    setEmptyGlobalTable("vertex_attributes");
  }

  // The three tests below are separate ifs, not a chain, so one segment can pass through all the
  // stages. A single segment of 10 mm with h = 0.5 becomes three moves: to 0.5 mm along at b +
  // 0.5, to 9.5 mm at the same height, then to the end at bEnd.
  int state = 0; // 0 rising, 1 cruising, 2 descending
  float s0 = 0.0f;
  // The time of every move at the feedrate written for it.
  double feed = travelFeed;
  const auto setFeed = [&](double value) {
    callNumbers("set_feedrate", {value});
    feed = value;
  };
  const auto moveTo = [&](const v2f &p, double z) {
    // Measured from the cursor, which the previous piece has already advanced, so a split segment
    // is not timed twice. A move of 30 mm at 9000 mm/min takes 0.2 s.
    const float seconds = float(double(distance(cursor.position, p)) / feed * 60.0);
    callMoveXYZ(p[0], p[1], z);
    m_Time += seconds;
    m_TravelTime += seconds;
    cursor.position = p;
  };
  const std::vector<v2i> &outline = path.m_Outline;
  for (size_t k = 1; k < outline.size(); ++k) {
    const v2f v = toMachineXY(outline[k]);
    const v2f start = cursor.position;
    const float d = distance(start, v);
    const float s1 = s0 + d;
    if (perVertex) {
      setVertexAttributes(path, int(k));
    }
    double z = b;
    // A path's own offsets take the place of the lift.
    if (!path.m_ZOffset.empty()) {
      z = m_CurrentZ + path.m_ZOffset[k];
    } else if (lifted) {
      // Uses the start saved before any move of this segment, since moveTo changes the cursor. A
      // segment without length returns its end and avoids a division by zero.
      const auto along = [&](float s) { return d > 0.0f ? lerp(start, v, (s - s0) / d) : v; };
      if (state == 0) {
        setFeed(liftFeed);
        if (h < s1) {
          moveTo(along(h), b + h);
          state = 1;
        } else {
          z = b + s1;
        }
      }
      if (state == 1) {
        setFeed(travelFeed);
        if (c - s1 < h) {
          moveTo(along(c - h), b + h);
          state = 2;
        } else {
          z = b + h;
        }
      }
      if (state == 2) {
        setFeed(liftFeed);
        z = bEnd + (c - s1);
      }
    }
    moveTo(v, z);
    s0 = s1;
  }
}

// Finds by halving the point between outer and inner that lies gap away from start. Outer must be
// farther from start than gap and inner nearer. The 64 rounds bound the search when the tolerance
// is finer than the floats can resolve.
v2f GCode::cycleGapPoint(v2f outer, v2f inner, const v2f &start, float gap) const
{
  if (distance(outer, inner) == 0.0f) {
    return inner;
  }
  const float tolerance = m_Metrics->xy_mm_per_int;
  v2f middle = inner;
  for (int i = 0; i < 64; ++i) {
    middle = lerp(outer, inner, 0.5f);
    const float off = distance(middle, start) - gap;
    if (std::fabs(off) <= tolerance) {
      break;
    }
    if (off > 0.0f) {
      outer = middle;
    } else {
      inner = middle;
    }
  }
  return middle;
}

// The extruded length of the layer's paths from index 'first' on, walking by
// 'step' (-1 back, +1 forward), capped at 'cap': travels no longer than three
// nozzle diameters are stepped over, a longer one ends the run.
float GCode::extrusionRun(int layer, int first, int step, float cap) const
{
  const std::vector<Path::Ptr> &paths = m_Layers[size_t(layer)]->m_Paths;
  float sum = 0.0f;
  for (int j = first; j >= 0 && size_t(j) < paths.size(); j += step) {
    const Path &p = *paths[size_t(j)];
    const float length = float(layerPathLength(layer, size_t(j)));
    if (isTravel(p)) {
      const int tool = p.m_Tool >= 0 && p.m_Tool < MAX_EXTRUDERS ? p.m_Tool : m_CurrentTool;
      // A short hop such as 1 mm with a 0.4 mm nozzle (limit 1.2 mm) does not interrupt the flow,
      // so the run goes on and the hop adds nothing to the sum.
      if (length <= 3.0f * m_Metrics->nozzle_diameter_mm[tool]) {
        continue;
      }
      break;
    }
    sum += length;
    if (sum > cap) {
      return cap;
    }
  }
  return std::min(cap, sum);
}

// Prepares the extruder (mixing ratios, dampener, priming), cuts the gap of a closed loop, then
// turns each segment into one to three moves with their height, flow, feedrate and filament. The
// filament that the dampener holds back lives in m_EDampener per extruder and passes from this
// path to later ones.
void GCode::writeExtrusionPath(int layer, int pathIndex, const Path &path, LayerCursor &cursor)
{
  const Layer &l = *m_Layers[size_t(layer)];
  const int t = m_CurrentTool;
  // A negative tool causes no swap in writeLayerPaths, so a print path without an extruder reaches
  // this point and is refused.
  if (path.m_Tool != t) {
    throw Fatal("[GCode] layer %d: print path %d has no extruder", layer, pathIndex);
  }
  const double F = double(feedrateForPath(layer, path)) * 60.0;

  if (!cursor.microMixing) {
    // The extruder's ratio setting, looked up by name once per run.
    if (m_MixRatioSettings.empty()) {
      m_MixRatioSettings.resize(MAX_EXTRUDERS);
      m_MixRatioLooked.assign(MAX_EXTRUDERS, false);
    }
    if (!m_MixRatioLooked[size_t(t)]) {
      m_MixRatioSettings[size_t(t)] = m_Metrics->findSettingData("extruder_mix_ratios_" + std::to_string(t));
      m_MixRatioLooked[size_t(t)] = true;
    }
    const EnumerableSettings::NfoPtr &nfo = m_MixRatioSettings[size_t(t)];
    if (!nfo.isNull() && nfo->isPerLayer()) {
      Path::t_Ratios r;
      EnumerableSettings::ratiosAtHeight(r, l.middleZ(), nfo);
      callSetMixingRatios(t, r);
    }
  }

  // Flow dampener zones.
  const float N = float(layerPathLength(layer, size_t(pathIndex)));
  const float Ls = m_Metrics->flow_dampener_path_length_start_mm;
  const float Le = m_Metrics->flow_dampener_path_length_end_mm;
  const float ED = m_Metrics->flow_dampener_e_length_mm;
  float a = 0.0f, b = 0.0f, Ew = 0.0f;
  if (path.m_HasRatios) {
    // B is the length printed before this path and A the length from its start on, itself
    // included. a is the part of the path within Ls of the run's start, b the part within Le of
    // its end, and Ew the filament to be held back when the path ends. With Ls 5, Le 10, ED 1, a
    // 0.4 mm nozzle and a lone path of 30 mm, R is 16.2, a is 5, b is 10 and Ew is 1. A lone path
    // of 12 mm is shorter than R and is not dampened.
    const float R = 3.0f * m_Metrics->nozzle_diameter_mm[t] + Ls + Le;
    const float B = extrusionRun(layer, pathIndex - 1, -1, R);
    const float A = extrusionRun(layer, pathIndex, 1, R + N);
    a = B <= Ls ? std::min(Ls - B, N) : 0.0f;
    if (Le >= A - N) {
      b = std::min(Le - (A - N), N);
      Ew = (std::max(Le - A, 0.0f) + b) * (ED / Le);
    }
    if (R > A + B) {
      a = b = Ew = 0.0f;
    }
  }
  // A reference, so that each change below is kept for the next path of this extruder.
  float &H = m_EDampener[size_t(t)];
  if (std::fabs(H) > 1e-6f) {
    bool ratiosDiffer = false;
    for (int c = 0; c < Path::t_Ratios::e_Size; ++c) {
      ratiosDiffer = ratiosDiffer || path.m_Ratios[c] != m_MixingRatios[size_t(t)][c];
    }
    // The filament still held back cannot be given back along this path when its ratios differ,
    // when it has none, or when there is no start zone. callMoveE has to come before
    // callSetMixingRatios, while the old ratios are still in m_MixingRatios.
    if ((cursor.microMixing && ratiosDiffer) || !path.m_HasRatios || (Ls == 0.0f && b < N)) {
      callMoveE();
    }
  }
  if (cursor.microMixing) {
    callSetMixingRatios(t, path.m_Ratios);
  }

  callPrime();
  // Follows callPrime, because lastFeed below starts from F and a later set_feedrate is written
  // only when the value changes.
  callNumbers("set_feedrate", {F});
  callNumbers("extruder_start", {});

  // The machine points of the path, the last one possibly cut back.
  std::vector<v2f> &points = m_Points;
  points.resize(path.m_Outline.size());
  for (size_t k = 0; k < points.size(); ++k) {
    points[k] = toMachineXY(path.m_Outline[k]);
  }
  size_t lastKept = points.size() - 1;
  if (path.m_Cyclic && !spiralLayer(layer) && points.size() >= 3) {
    // A negative setting means a third of the nozzle: about 0.133 mm for a 0.4 mm nozzle.
    const float g = m_Metrics->cycle_gap_mm >= 0.0f ? m_Metrics->cycle_gap_mm : m_Metrics->nozzle_diameter_mm[t] / 3.0f;
    const v2f S = points.front();
    // A loop that does not close on itself is printed whole.
    if (distance(points.back(), S) < 1e-3f) {
      // Walks back from the vertex before the last to the first one farther than the gap from the
      // start. The segment after it is cut where it comes within the gap, and the vertices beyond
      // are dropped. If no vertex is that far away, the loop is printed whole.
      for (size_t k = points.size() - 1; k-- > 0;) {
        if (distance(points[k], S) > g) {
          points[k + 1] = cycleGapPoint(points[k], points[k + 1], S, g);
          lastKept = k + 1;
          break;
        }
      }
    }
  }

  const float thickness = float(l.thickness());
  const float nozzle = m_Metrics->nozzle_diameter_mm[t];
  const float filamentRadius = m_Metrics->filament_diameter_mm[t] / 2.0f;
  // Millimetres of filament per millimetre of path at a flow of 1: the line's cross-section over
  // the filament's. For a layer of 0.2, a nozzle of 0.4 and a filament of 1.75 mm this is 0.08 /
  // 2.405, about 0.033.
  const double eScale = double(thickness) * nozzle / (M_PI * double(filamentRadius) * filamentRadius);
  const bool alternate = m_Metrics->alternate_brushes && layer != 0 && l.m_BrushesAlternate;
  const float lower = m_PrintSpeed->rawptr_min != nullptr ? *static_cast<const float *>(m_PrintSpeed->rawptr_min) : 1.0f;
  const float upper = cursor.microMixing ? m_Metrics->print_speed_microlayers_mm_per_sec
                      : m_PrintSpeed->rawptr_max != nullptr ? *static_cast<const float *>(m_PrintSpeed->rawptr_max)
                                                            : 10000.0f;
  // An exponent of 0 makes the speed factor 1, so a perimeter with scarf joints keeps its speed
  // while its flow varies.
  const float exponent = (m_Metrics->gen_scarf_joints && (path.m_Type & PathType::e_Perimeter) != 0)
                             ? 0.0f
                             : m_Metrics->path_width_speed_adjustment_exponent;
  // No extruding move is faster than the printer's speed for the path's kind,
  // nor extrudes more than the extruder's volumetric limit at its flow.
  const double ceiling = double(kindSpeed(layer, path)) * 60.0;
  const float maxFlow = m_Metrics->max_volumetric_flow_mm3_sec[t];
  const bool ironing = (path.m_Type & PathType::e_Ironing) != 0;
  const float ironingFeed = ironing ? settingAt(m_PrintSpeed, layer) * path.m_SpeedMultiplier * 60.0f : 0.0f;
  const bool bridge = (path.m_Type & PathType::e_Bridge) != 0;
  // Filament given back or held back per millimetre of path. A zone of zero length gets a rate of
  // 0 instead of a division by zero.
  const float rs = Ls > 0.0f ? ED / Ls : 0.0f;
  const float re = Le > 0.0f ? ED / Le : 0.0f;
  const bool perVertex = hasPerVertexAttributes(path);
  if (!perVertex) {
    setEmptyGlobalTable("vertex_attributes");
  }

  double lastFeed = F;
  float s = 0.0f;
  // At most three moves a segment: the dampener's split before and after.
  Move moves[3];
  size_t moveCount = 0;
  // The speed factor of the last flow (the same flow gives the same factor).
  float powFlow = -1.0f;
  double powFactor = 0.0;
  for (size_t k = 1; k <= lastKept; ++k) {
    const v2f start = cursor.position;
    const v2f v = points[k];
    const float d = distance(start, v);
    const float s0 = s;
    s += d;
    if (perVertex) {
      setVertexAttributes(path, int(k));
    }
    setPathFanSpeed(layer != 0, layer, bridge, start, v);

    double o = 0.0;
    if (!path.m_ZOffset.empty()) {
      o = path.m_ZOffset[k];
    } else if (m_SpiralState == 1 || m_SpiralState == 2) {
      // Climbs evenly from one thickness below the layer's height up to it: with a thickness of
      // 0.2, halfway along the path gives -0.1.
      o = -double(thickness) * (1.0 - double(N > 0.0f ? s / N : 1.0f));
    }

    float w = alternate ? 2.0f : 1.0f;
    w *= path.m_FlowMultiplier;
    if (!path.m_Flow.empty()) {
      w *= path.m_Flow[k];
    }
    const float interp = N > 0.0f ? s / N : 1.0f;
    // A spiral's first pass grows from no flow to full flow while it climbs, and its last pass
    // fades out again at constant height. Together they leave no step at either end.
    if (m_SpiralState == 1) {
      w *= std::min(interp, 1.0f);
    } else if (m_SpiralState == 3) {
      w *= std::max(1.0f - interp, 0.0f);
    }
    // Written as a negation so that a flow that is not a number is refused too; a plain w < 0
    // would let it through.
    if (!(w >= 0.0f)) {
      throw Fatal("[GCode] layer %d: path %d has a negative flow", layer, pathIndex);
    }

    double f;
    if (m_SpiralState == 1 || m_SpiralState == 3) {
      f = F;
    } else {
      // More flow means a slower move: without alternating brushes, a flow of 2 and an exponent of
      // 1 halve an F of 3000 to 1500 mm/min. At flows of 0.1 and below the power could grow
      // without useful bound, so fixed speeds are used.
      if (w > 0.1f) {
        if (w != powFlow) {
          powFlow = w;
          powFactor = std::pow(double((alternate ? 0.5f : 1.0f) / w), double(exponent));
        }
        const double scaled = F * powFactor;
        f = std::min(double(upper) * 60.0, std::max(double(lower) * 60.0, scaled));
      } else if (w <= 0.0f) {
        // A move without flow is a travel: never beyond the travel speed.
        f = cursor.microMixing ? std::min(double(upper), double(m_Metrics->travel_speed_mm_per_sec)) * 60.0
                               : double(m_Metrics->travel_speed_mm_per_sec) * path.m_SpeedMultiplier * 60.0;
      } else {
        f = double(upper) * 60.0;
      }
      if (ironing) {
        f = ironingFeed;
      }
    }
    // Applied last, so it also bounds ironing and spiral ramps. With a limit of 10 mm3/s, a flow
    // of 1, a layer of 0.2 and a nozzle of 0.4 the move may run at 125 mm/s, or 7500 mm/min.
    if (w > 0.0f) {
      double limit = ceiling;
      if (maxFlow > 0.0f) {
        limit = std::min(limit, double(maxFlow) / (double(w) * thickness * nozzle) * 60.0);
      }
      f = std::min(f, limit);
    }
    if (f != lastFeed) {
      callNumbers("set_feedrate", {f});
      lastFeed = f;
    }

    // The dampener's adjustment of this segment.
    moves[0] = Move{v, 0.0};
    moveCount = 1;
    // Near the start of a run the held filament is given back at rs per millimetre. With H = 1, rs
    // = 0.2 and a segment of 20 mm, e is 4, so the segment splits at a quarter: the first 5 mm
    // carry the extra 1 and the rest feeds normally.
    if (a > 0.0f && H > 0.0f && a > s0) {
      const float e = d * rs;
      if (H < e) {
        moves[1] = moves[0];
        moves[0] = Move{lerp(start, v, e > 0.0f ? H / e : 0.0f), double(H)};
        moveCount = 2;
        H = 0.0f;
      } else {
        moves[0].extra += e;
        H -= e;
      }
    }
    // Near the end of a run filament is held back until H reaches Ew. With H = 0, Ew = 1, re = 0.1
    // and a segment of 30 mm, e is 3 and the fraction 2/3: 20 mm feed normally and the last 10 mm
    // withhold 1.
    if (b > 0.0f && H < ED && b > N - s) {
      float e = d * re;
      if (Ew < e + H) {
        const float fraction = std::clamp(1.0f - Ew / (e + H), 0.0f, 1.0f);
        // The last move so far is copied up one slot to become the withholding part, and its old
        // slot then ends at the split point. A segment already split at the run's start thus
        // becomes three moves.
        moves[moveCount] = moves[moveCount - 1];
        moves[moveCount - 1] = Move{lerp(start, v, fraction), 0.0};
        ++moveCount;
        e = Ew - H;
      }
      H += e;
      moves[moveCount - 1].extra -= e;
    }
    if (H < -1e-6f) {
      throw Fatal("[GCode] layer %d: the flow dampener of path %d withheld a negative amount", layer, pathIndex);
    }

    const double z = m_CurrentZ + o;
    for (size_t m = 0; m < moveCount; ++m) {
      const Move &move = moves[m];
      // A segment moved whole is the distance measured above.
      const float md = moveCount == 1 ? d : distance(cursor.position, move.to);
      const double dE = double(w) * eScale * md + move.extra;
      const float seconds = f > 0.0 ? float(md / f * 60.0) : 0.0f;
      if (w < 1e-6f && move.extra == 0.0) {
        // A move that feeds nothing (a millionth of a line's flow is what a
        // ramp's rounding leaves at its end) is a travel; one that stays
        // where the nozzle stands is no move at all.
        if (md > 0.0f || floored(z) != m_LastZ) {
          callMoveXYZ(move.to[0], move.to[1], z);
        }
        m_TravelTime += seconds;
      } else if (md == 0.0f && move.extra == 0.0 && floored(z) == m_LastZ) {
        // Standing still feeds nothing either (a vertex doubled where the
        // flow of a path changes): no move at all.
      } else {
        // The total has to grow before the call, since move_xyze is given the extruder's position
        // after the move.
        m_E[size_t(t)] += dE;
        m_FilamentLength[size_t(t)] += dE;
        callMoveXYZE(move.to[0], move.to[1], z, m_E[size_t(t)]);
      }
      m_Time += seconds;
      cursor.position = move.to;
    }
    // Keeps the height reached, so that a travel after this path starts from there.
    cursor.baseZ = z;
  }
  callNumbers("extruder_stop", {});
}

// Picks the fan's percentage for one segment and calls the script only when it differs from the
// last one sent. On the first layer, unless the fan is enabled for it, the value stays 0 and is
// sent as such.
void GCode::setPathFanSpeed(bool notFirstLayer, int layer, bool bridge, const v2f &from, const v2f &to)
{
  if (!m_Metrics->enable_fan) {
    return;
  }
  float v = 0.0f;
  if (notFirstLayer || m_Metrics->enable_fan_first_layer) {
    if (bridge) {
      v = m_Metrics->fan_speed_percent_on_bridges;
    } else if (!m_FanSpeedSetting.isNull() && m_FanSpeedSetting->isField()) {
      const ParameterNfo &nfo = *m_FanSpeedSetting.operator->();
      const float z = float(m_Layers[size_t(layer)]->middleZ());
      const auto sample = [&](const v2f &p) {
        // Shifts machine coordinates to model coordinates, as the gcode_to_model globals describe
        // for the script, because the field's box is given in the model's space.
        const float model[3] = {
            p[0] + m_PartOffset[0] - m_Metrics->bed_size_x_mm / 2.0f + m_GridOrigin[0],
            p[1] + m_PartOffset[1] - m_Metrics->bed_size_y_mm / 2.0f + m_GridOrigin[1], z};
        const uint32_t sizes[3] = {nfo.field.xsize, nfo.field.ysize, nfo.field.zsize};
        size_t index[3];
        for (int c = 0; c < 3; ++c) {
          const float extent = nfo.field_box.maxs[c] - nfo.field_box.mins[c];
          float cell = std::floor((model[c] - nfo.field_box.mins[c]) * float(sizes[c]) / extent);
          // A box without extent divides by zero; the first cell is used then, as a value that is
          // not finite cannot be turned into an index.
          if (!std::isfinite(cell)) {
            cell = 0.0f;
          }
          // Points outside the box take the nearest cell at its border.
          index[c] = size_t(std::clamp(cell, 0.0f, float(sizes[c]) - 1.0f));
        }
        const size_t at = index[0] + size_t(sizes[0]) * (index[1] + size_t(sizes[1]) * index[2]);
        return float(nfo.field.voxels[at][0]) / 255.0f;
      };
      // The mean of the segment's two ends: voxels of 255 and 0 give 50 percent.
      v = (sample(from) + sample(to)) / 2.0f * 100.0f;
    } else {
      v = settingAt(m_FanSpeedSetting, layer);
    }
    // A value of -1 or less, or one that is not a number, leaves the fan as it is.
    if (!(v > -1.0f)) {
      return;
    }
  }
  if (v == m_FanSpeed) {
    return;
  }
  m_FanSpeed = v;
  callNumbers("set_fan_speed", {v});
}
