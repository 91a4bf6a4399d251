// GCode: writes the layers of a processed print as a G-code text file through
// the callbacks of the selected printer's "printer.lua". The writer computes
// positions (machine millimetres), extrusion (millimetres of filament),
// feedrates (mm/min), temperatures (degrees Celsius), fan speeds (percent) and
// times (seconds); printer.lua turns them into text with `output`.
//
// Driven by `begin` once, then `step` until it returns false (one layer per
// call). Layers go to a body file first (a temporary made for this writer
// alone); after the last one the final file
// (header, build comment, thumbnails, settings, body, footer) is written
// through Cadmo::System::File::rewrite: assembled beside the file the output's
// links lead to and renamed over it, or written straight into a device or a
// pipe. The Lua state and the output stream are process-wide: one writer at a
// time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Cadmo/Image/Image.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"
#include "Cadmo/System/TemporaryFile.h"

#include "EnumerableSettings.h"
#include "Layer.h"

class MetricsFDM;
struct lua_State;

class GCode
{
public:
  static constexpr int MAX_EXTRUDERS = 64;
  using t_Thumbnail = Cadmo::Memory::Pointer::AutoPtr<Cadmo::Image::ImageRGB>;

  // A pending reheat: at time (seconds on the m_Time scale) set the extruder
  // to the temperature. The earliest request comes first.
  struct Reheat
  {
    float time;
    int extruder;
    float temperature;
    bool operator<(const Reheat &o) const { return time > o.time; }
  };

  // layers: at least one. partOffset: centre of the print's extent in grid mm
  // minus the bed part offsets; gridOrigin: model x, y of the grid's origin.
  // layerCount -1 writes every layer from firstLayer on. A second writer while
  // one is active raises Fatal.
  GCode(const std::vector<Layer::Ptr> &layers, MetricsFDM *metrics, const v2f &partOffset, const v2f &gridOrigin,
        const std::set<int> &brushes, uint64_t firstLayer, int layerCount, bool allowIO,
        const t_Thumbnail &smallThumbnail, const t_Thumbnail &largeThumbnail);
  ~GCode();
  GCode(const GCode &) = delete;
  GCode &operator=(const GCode &) = delete;

  // Prepares the writing; false after printing the reason (nothing is left
  // behind then), which `failure` keeps.
  bool begin(const std::string &fileName);
  // Why the last `begin` failed (a callback's name, file, line and message);
  // empty when it did not fail on an error.
  const std::string &failure() const { return m_Failure; }
  // Writes the next layer; false once the file is complete. A fatal error is
  // printed, everything is cleaned up and the error is thrown on.
  bool step();
  // Ends the writing: output closed, Lua state closed, body file removed.
  void close();
  // The threads of the writer's per-layer measurements: 0 (the default) for
  // one per processor the process may use. The file is the same on any number.
  void setThreads(unsigned threads) { m_Threads = threads; }
  // While set, a failure of begin or step is not printed: the caller tells it.
  void setFailureToldByCaller(bool toldByCaller) { m_FailureToldByCaller = toldByCaller; }

  // ---- the process-wide state ----
  static lua_State *s_LuaState;
  static std::ofstream *s_Output;
  static std::string s_ProfilePath;
  // True while a writer exists.
  static bool s_Active;

  // ---- machine geometry ----
  v2f toMachineXY(const v2i &p) const;
  double pathLength(const Path &path) const;
  // pathLength of the layer's path at 'index', measured once per layer while
  // the layer is written.
  double layerPathLength(int layer, size_t index) const;

  // ---- Lua environment ----
  void setupLua(const std::string &fileName);
  void setGeometryGlobals();
  // Pushes the global function 'name' and returns true; when it is not a
  // function pushes nothing and raises Fatal if required, else returns false.
  bool getProfileFunction(const char *name, bool required);
  // Pushes the global function 'name'; when it is missing raises Fatal with
  // 'need' (what in the settings or the print calls for it).
  void requireProfileFunction(const char *name, const std::string &need);
  // Pushes the text as a Lua string made once per Lua state (no hashing of
  // the text on every move); for names the writer uses again and again.
  void pushName(const char *name);
  // The global 'name' set to a number or a boolean, through pushName.
  void setCachedNumber(const char *name, double value);
  void setCachedBool(const char *name, bool value);
  // Calls the function pushed under its 'nargs' arguments, under the script
  // limits. On a Lua error raises Fatal naming the callback,
  // with Lua's message (file and line). The stack returns to what it was
  // below the function, except 'nresults' results left on success.
  bool callProtected(const char *name, int nargs, int nresults);
  // Calls the callback with number arguments; an optional callback that is
  // missing is skipped (false). The numbers pass checkCallbackNumbers first.
  bool callNumbers(const char *name, std::initializer_list<double> args, bool required = true);
  // The writer's last guard on the numbers it gives the profile: each finite,
  // a temperature (of set_extruder_temperature and
  // set_and_wait_extruder_temperature) from 0 to its extruder's setting's
  // maximum, a feed rate (set_feedrate, mm/min) above 0 and at most the
  // fastest speed a setting allows at the largest speed multiplier. Fatal
  // naming the callback (and the setting) otherwise: the writing fails.
  void checkCallbackNumbers(const char *name, std::initializer_list<double> args);
  // The coordinates of a move (of 'name', move_xyz, move_xyze or
  // swap_extruder) lie within the largest bed's size of the origin (10000 mm,
  // MetricsAM::Bounds::bed_size_max) on every axis: Fatal naming the callback
  // and the bound otherwise. A number that is not finite passes on to
  // checkCallbackNumbers.
  void checkMoveCoordinates(const char *name, double x, double y, double z) const;
  void callText(const char *name, const std::string &text);

  // ---- layer frame, extruders, temperatures ----
  void setLayerGlobals(int layer);
  void layerStart(int layer);
  void layerStop(int layer);
  void setLayerFanSpeed(int layer);
  void callSelectExtruder(int extruder);
  void swapExtruder(int layer, int pathIndex, int extruder, float x, float y, double z);
  void callRetract();
  void callPrime();
  void callFilamentMove(const char *function, float mmPerSec);
  void callMoveE();
  void callSetMixingRatios(int extruder, const Path::t_Ratios &ratios);
  void callSetExtruderTemperature(int layer, int pathIndex);
  // (seconds, layer) until the extruder's next path from that path on; (-1, -1) when none.
  std::pair<float, int> timeUntilNextUse(int extruder, int layer, int pathIndex) const;
  // Print speed of a path by its kind, mm/s, within the extruder's
  // volumetric flow limit.
  float feedrateForPath(int layer, const Path &path) const;
  // The printer's speed setting for the path's kind at the layer (times the
  // path's speed multiplier), mm/s: the ceiling of its extruding moves.
  float kindSpeed(int layer, const Path &path) const;
  // The layer is written as part of a spiral: its spiral flag is set and it
  // is not the first written layer (that one lies on the bed and is printed
  // flat, so that no spiral ramp starts below the first layer's height).
  bool spiralLayer(int layer) const;
  void issueDueReheats();

  // ---- path emission ----
  void writeLayerPaths(int layer);
  void setPathFanSpeed(bool notFirstLayer, int layer, bool bridge, const v2f &from, const v2f &to);
  // Moves never go below m_ZFloor: the height a move to 'z' is sent to.
  double floored(double z) const { return std::max(z, m_ZFloor); }
  void callMoveXYZ(double x, double y, double z);
  void callMoveXYZE(double x, double y, double z, double e);
  v2f cycleGapPoint(v2f outer, v2f inner, const v2f &start, float gap) const;

  // ---- flow dampener ----
  float extrusionRun(int layer, int first, int step, float cap) const;

  // ---- the writer's state ----
  MetricsFDM *m_Metrics;
  // The largest feed rate (mm/min) checkCallbackNumbers lets through; 0
  // until the first feed rate is checked.
  double m_FeedLimit = 0.0;
  std::vector<int> m_Extruders;
  int m_CurrentTool = 0;
  std::set<int> m_Brushes;
  std::vector<bool> m_Retracted;
  std::vector<double> m_E;
  std::vector<double> m_FilamentLength;
  std::vector<float> m_EDampener;
  std::vector<Path::t_Ratios> m_MixingRatios;
  v2f m_BoxMin, m_BoxMax;
  v2f m_CurrentPos;
  float m_Time = 0.0f;
  float m_TravelTime = 0.0f;
  float m_PrimeRetractTime = 0.0f;
  float m_LayerStartTime = 0.0f;
  double m_ZBase = 0.0;
  double m_CurrentZ = 0.0;
  double m_LastZ = 0.0;
  // The lowest height a move is sent to: the first written layer's height
  // (that layer lies on the bed, and nothing printed later lies lower; the
  // micro-layers of a colour-mixing first layer are raised to it), or 0 under
  // curved slicing.
  double m_ZFloor = 0.0;
  float m_FanSpeed = 0.0f;
  std::priority_queue<Reheat> m_ReheatQueue;
  v2f m_GridOrigin;
  v2f m_PartOffset;
  const std::vector<Layer::Ptr> &m_Layers;
  uint64_t m_FirstLayer = 0;
  uint64_t m_LastLayer = 0;
  int m_WritingLayer = -1;
  int m_SpiralState = 0;
  std::string m_FileName;
  std::string m_Failure;
  bool m_FailureToldByCaller = false;
  // The body file of the writing, made by begin: a temporary of its own
  // beside the file the output leads to (in the temporary folder for a device
  // or a pipe), removed by close and after the assembly.
  Cadmo::System::TemporaryFile m_Body;
  std::string m_SavedLocale;
  bool m_AllowIO = false;
  unsigned m_Threads = 0;
  t_Thumbnail m_SmallThumbnail, m_LargeThumbnail;

private:
  void listExtruders();
  void header();
  void printTotals() const;
  void assembleFinalFile();
  void writeThumbnail(const t_Thumbnail &image);
  void writeLayer(int layer);
  void openOutput(const std::string &path);
  void closeOutput();
  void closeLua();
  void writeFinalFile(const std::string &path);
  void makeBodyFile(const std::string &output);
  const std::string &bodyFileName() const { return m_Body.path(); }

  // Travel and extrusion of one path, for writeLayerPaths.
  struct LayerCursor;
  void writeTravelPath(int layer, const Path &path, double length, LayerCursor &cursor);
  void writeExtrusionPath(int layer, int pathIndex, const Path &path, LayerCursor &cursor);
  void setVertexAttributes(const Path &path, int vertex);
  // Drops the table of the vertex attributes of the last path.
  void forgetVertexTable();
  void setPathGlobals(const Path &path, double length);
  // The global 'name' set to a new empty table.
  void setEmptyGlobalTable(const char *name);
  // The names of the path attributes of the path being written.
  std::vector<std::string> m_PathAttributeNames;

  float settingAt(const EnumerableSettings::NfoPtr &nfo, int layer) const;
  // The extruder's temperature setting at the layer, degrees Celsius.
  float extruderTemperatureAt(int extruder, int layer) const;
  int mixCount(int extruder) const;

  // The table of the per-vertex attributes of the path being written (a
  // reference in the Lua registry, LUA_NOREF when none), its names and their
  // indices in the path.
  const Path *m_VertexPath = nullptr;
  int m_VertexTable = -2;
  std::vector<std::string> m_VertexNames;
  std::vector<int> m_VertexIndices;
  // The Lua strings of m_VertexNames (references in the Lua registry).
  std::vector<int> m_VertexNameRefs;

  // The strings of pushName: the address of the text, the text as it was and
  // its Lua string (a reference in the Lua registry), in a table of open
  // addressing by the address. Emptied when the Lua state is closed.
  struct CachedName
  {
    const char *address = nullptr;
    std::string text;
    int reference = -2;
  };
  std::vector<CachedName> m_Names = std::vector<CachedName>(256);
  // The same for texts that are not literals of the writer (the names of
  // path attributes), by the text.
  std::unordered_map<std::string, int> m_Texts;
  void pushText(const std::string &text);
  void forgetNames();

  // The layer being written and the lengths of its paths.
  int m_LengthsLayer = -1;
  std::vector<double> m_LayerLengths;
  // The machine points of the path being extruded.
  std::vector<v2f> m_Points;

  // Per extruder: its "extruder_temp_degree_c_" setting, once looked up
  // (empty until then).
  mutable std::vector<EnumerableSettings::NfoPtr> m_TemperatureSettings;

  // Settings looked up once.
  EnumerableSettings::NfoPtr m_PrintSpeed, m_PerimeterSpeed, m_CoverSpeed, m_SupportSpeed, m_FirstLayerSpeed,
      m_FanSpeedSetting, m_MinLayerTime, m_MixingField;
  // Per extruder: its "extruder_mix_ratios_" setting (empty when there is
  // none), once looked up.
  std::vector<EnumerableSettings::NfoPtr> m_MixRatioSettings;
  std::vector<bool> m_MixRatioLooked;
  // Settings that vary per layer and have per-layer values, in name order.
  std::vector<EnumerableSettings::NfoPtr> m_PerLayerSettings;
};
