// The printers shipped in the repository's "data/korvan-printers/fff": their
// scripts parse, every printer loads cleanly with each profile and material,
// the scripts assign only settings, and the G-code callbacks of printer.lua,
// driven the way the G-code writer drives them, write conventional G-code.
#include "Cadmo/CppHelpers/NumberText.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "PrinterTestHelpers.h"
#include "StartCodeAreas.h"

using namespace printer_test;

namespace {

const std::vector<std::string> &shippedPrinters()
{
  static const std::vector<std::string> names = {"Generic", "GenericDual", "Ultimaker2"};
  return names;
}

std::filesystem::path shippedPrinter(const std::string &name)
{
  return shippedAssets() / "korvan-printers" / "fff" / name;
}

std::vector<std::filesystem::path> shippedScripts()
{
  std::vector<std::filesystem::path> scripts;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(shippedAssets() / "korvan-printers")) {
    if (entry.path().extension() == ".lua") {
      scripts.push_back(entry.path());
    }
  }
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

// Messages that must not appear while a shipped printer loads.
const char *const s_Complaints[] = {"arning", "rror", "annot", "not exist", "No (", "ignored", "[add_setting]",
                                    "Selection '"};

class ShippedPrintersTest : public ::testing::Test
{
protected:
  std::unique_ptr<MetricsFDM> makeMetrics() const
  {
    return std::make_unique<MetricsFDM>("en", "korvan_settings.txt", "test", shippedAssets().string());
  }
  // Scratch home for the user's files; the shipped tree is read only.
  PrinterScratch m_Home{"shipped"};
};

// Whether an executable 'program' is in one of the folders of PATH (an empty
// entry is the current folder), as the shell finds it.
bool onPath(const std::string &program)
{
  const char *path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  for (size_t start = 0;;) {
    const size_t end = folders.find(':', start);
    const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) {
      return true;
    }
    if (end == std::string::npos) {
      return false;
    }
    start = end + 1;
  }
}

TEST_F(ShippedPrintersTest, ScriptsParse)
{
  ASSERT_TRUE(onPath("luac5.1")) << "luac5.1 (Debian package lua5.1) is needed";
  const auto scripts = shippedScripts();
  EXPECT_GE(scripts.size(), 3u * 5u);
  for (const auto &script : scripts) {
    const std::string command = "luac5.1 -p '" + script.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << script;
  }
}

// Both scripts of a printer also run where no library is open (the check for
// a wait function runs them so); features.lua then lacks its functions too.
TEST_F(ShippedPrintersTest, ScriptsRunWithoutLibraries)
{
  for (const std::string &printer : shippedPrinters()) {
    lua_State *L = luaL_newstate();
    for (const char *script : {"features.lua", "printer.lua"}) {
      const std::string path = (shippedPrinter(printer) / script).string();
      EXPECT_EQ(luaL_dofile(L, path.c_str()), 0) << path << ": " << lua_tostring(L, -1);
      lua_settop(L, 0);
    }
    lua_getglobal(L, "move_xyze");
    EXPECT_TRUE(lua_isfunction(L, -1)) << printer;
    lua_close(L);
  }
}

TEST_F(ShippedPrintersTest, EveryPrinterLoadsCleanly)
{
  CapturedStreams construction(true);
  const auto m = makeMetrics();
  std::vector<std::string> names;
  for (const auto &p : m->m_Printers) {
    names.push_back(p.name);
  }
  EXPECT_EQ(names, shippedPrinters());
  // The printer the slicer service selects when no printer was used before.
  EXPECT_NE(m->findPrinter("Ultimaker2"), -1);
  // The repository's data folder holds no infillers: leave their messages out.
  std::string constructionErr;
  {
    std::istringstream lines(construction.err());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find("korvan-infillers") == std::string::npos) {
        constructionErr += line + "\n";
      }
    }
  }
  for (const char *complaint : s_Complaints) {
    EXPECT_EQ(constructionErr.find(complaint), std::string::npos) << complaint << "\n" << constructionErr;
  }

  for (const std::string &printer : shippedPrinters()) {
    CapturedStreams streams;
    m->selectPrinter(printer);
    EXPECT_FALSE(m->m_PrinterLoadFailed) << printer;
    EXPECT_GE(m->m_Profiles.size(), 2u) << printer;
    EXPECT_GE(m->m_Materials.size(), 2u) << printer;
    for (const auto *list : {&m->m_Profiles, &m->m_Materials}) {
      for (const auto &entry : *list) {
        EXPECT_FALSE(entry.name.empty()) << entry.file;
      }
    }
    for (int profile = 0; profile < int(m->m_Profiles.size()); ++profile) {
      for (int material = 0; material < int(m->m_Materials.size()); ++material) {
        m->m_SelectedProfile = profile;
        m->m_SelectedMaterial = material;
        EXPECT_TRUE(m->loadPrinter()) << printer << " " << profile << " " << material;
      }
    }
    // The custom profile: no file yet, so the defaults and the features.
    m->m_SelectedProfile = 0;
    m->m_SelectedMaterial = 0;
    EXPECT_TRUE(m->loadPrinter());
    const std::string err = streams.err();
    for (const char *complaint : s_Complaints) {
      EXPECT_EQ(err.find(complaint), std::string::npos) << printer << ": " << complaint << "\n" << err;
    }
  }
}

TEST_F(ShippedPrintersTest, PrinterValues)
{
  CapturedStreams streams;
  const auto m = makeMetrics();
  const auto waitOffered = [&] {
    const auto &choices = m->findSettingData("min_layer_time_method")->selections;
    return std::find(choices.begin(), choices.end(), "Function 'wait'") != choices.end();
  };

  m->selectPrinter("Generic");
  EXPECT_EQ(m->extruder_count, 1);
  EXPECT_EQ(m->nozzle_diameter_mm[0], 0.4f);
  EXPECT_EQ(m->filament_diameter_mm[0], 1.75f);
  EXPECT_FALSE(m->m_MultiMaterial);
  EXPECT_EQ(m->m_ExtruderIndexRange[1], 0);
  EXPECT_EQ(m->m_PrintBed[1], 110.0f);
  EXPECT_GT(m->filament_priming_mm[0], 0.0f);
  EXPECT_TRUE(m->hasSetting("auto_bed_leveling"));
  EXPECT_TRUE(waitOffered());

  m->selectPrinter("GenericDual");
  EXPECT_EQ(m->extruder_count, 2);
  EXPECT_TRUE(m->m_MultiMaterial);
  EXPECT_EQ(m->m_ExtruderIndexRange[1], 1);
  EXPECT_EQ(m->nozzle_diameter_mm[1], 0.4f);
  EXPECT_EQ(m->filament_diameter_mm[1], 1.75f);
  EXPECT_EQ(m->findSettingData("micro_mixing_field")->num_values, 2);
  EXPECT_TRUE(m->hasSetting("tool_change_dwell_sec"));
  EXPECT_FALSE(m->hasSetting("auto_bed_leveling"));
  EXPECT_FALSE(waitOffered());

  m->selectPrinter("Ultimaker2");
  EXPECT_EQ(m->extruder_count, 1);
  EXPECT_EQ(m->nozzle_diameter_mm[0], 0.4f);
  EXPECT_EQ(m->filament_diameter_mm[0], 2.85f);
  EXPECT_FALSE(m->m_MultiMaterial);
}

TEST_F(ShippedPrintersTest, ScriptsAssignOnlySettings)
{
  CapturedStreams streams;
  const auto m = makeMetrics();
  const auto isSetting = [&](const std::string &name) {
    for (const char *suffix : {"", "_min", "_max"}) {
      const std::string s = suffix;
      if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
        const std::string base = name.substr(0, name.size() - s.size());
        if (m->hasSetting(base) || m->hasSetting(base + "_0")) {
          return true;
        }
      }
    }
    return false;
  };
  for (const std::string &printer : shippedPrinters()) {
    m->selectPrinter(printer); // declares the printer's own settings
    std::vector<std::filesystem::path> scripts = {shippedPrinter(printer) / "features.lua"};
    for (const char *kind : {"profiles", "materials"}) {
      for (const auto &entry : std::filesystem::directory_iterator(shippedPrinter(printer) / kind)) {
        scripts.push_back(entry.path());
      }
    }
    for (const auto &script : scripts) {
      lua_State *L = luaL_newstate();
      luaL_openlibs(L);
      std::set<std::string> before;
      lua_pushnil(L);
      while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        before.insert(lua_tostring(L, -2));
        lua_pop(L, 1);
      }
      ASSERT_EQ(luaL_dofile(L, script.c_str()), 0) << lua_tostring(L, -1);
      const bool profile = script.parent_path().filename() != printer;
      bool named = false;
      lua_pushnil(L);
      while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        const std::string name = lua_tostring(L, -2);
        lua_pop(L, 1);
        if (before.count(name) != 0) {
          continue;
        }
        if (name.rfind("name_", 0) == 0) {
          named = named || name == "name_en";
          continue;
        }
        EXPECT_TRUE(isSetting(name)) << script << ": " << name;
      }
      EXPECT_EQ(named, profile) << script;
      lua_close(L);
    }
  }
}

// ---------------------------------------------------------------------------
// Driving printer.lua

// The host functions the G-code writer gives printer.lua.
int hostOutput(lua_State *L)
{
  std::string *out = *static_cast<std::string **>(lua_touserdata(L, lua_upvalueindex(1)));
  size_t n = 0;
  const char *s = luaL_checklstring(L, 1, &n);
  out->append(s, n);
  out->push_back('\n');
  return 0;
}

template <int Digits> int hostFormat(lua_State *L)
{
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%0.*f", Digits, luaL_checknumber(L, 1));
  lua_pushstring(L, buffer);
  return 1;
}

void setTable(lua_State *L, const char *name, const std::vector<double> &values)
{
  lua_createtable(L, int(values.size()), 1);
  for (size_t i = 0; i < values.size(); ++i) {
    lua_pushnumber(L, values[i]);
    lua_rawseti(L, -2, int(i));
  }
  lua_setglobal(L, name);
}

class PrinterDriver
{
public:
  PrinterDriver(MetricsFDM &m, const std::string &printer, std::vector<int> extruders)
      : m_Extruders(std::move(extruders))
  {
    m.selectPrinter(printer);
    L = m.reloadSettingsForOutput();
    if (L == nullptr) {
      ADD_FAILURE() << "no state for " << printer;
      return;
    }
    luaL_openlibs(L);
    m.exportSettingsToLua(L);
    lua_pushlightuserdata(L, &m_Target);
    lua_pushcclosure(L, hostOutput, 1);
    lua_setglobal(L, "output");
    lua_register(L, "f", hostFormat<3>);
    lua_register(L, "ff", hostFormat<6>);
    lua_register(L, "fff", hostFormat<9>);
    lua_pushstring(L, "Korvan");
    lua_setglobal(L, "slicer_name");
    lua_pushstring(L, "test");
    lua_setglobal(L, "slicer_version");
    lua_pushstring(L, printer.c_str());
    lua_setglobal(L, "printer_name");
    lua_pushnumber(L, double(m_Extruders.size()));
    lua_setglobal(L, "number_of_extruders");
    lua_pushnumber(L, 0.4);
    lua_setglobal(L, "extent_z");
    std::vector<double> used(m_Extruders.begin(), m_Extruders.end());
    setTable(L, "extruders", used);
    const std::string script = (shippedPrinter(printer) / "printer.lua").string();
    if (luaL_dofile(L, script.c_str()) != 0) {
      ADD_FAILURE() << lua_tostring(L, -1);
    }
    for (int e = 0; e < 64; ++e) {
      m_E[e] = 0.0;
    }
  }
  ~PrinterDriver()
  {
    if (L != nullptr) {
      lua_close(L);
    }
  }

  bool ready() const { return L != nullptr; }

  // Calls a callback with numbers (text arguments as strings); returns its
  // number result when 'results' is 1.
  double call(const char *name, std::initializer_list<double> args, int results = 0)
  {
    lua_getglobal(L, name);
    for (double a : args) {
      lua_pushnumber(L, a);
    }
    if (lua_pcall(L, int(args.size()), results, 0) != 0) {
      ADD_FAILURE() << name << ": " << lua_tostring(L, -1);
      lua_pop(L, 1);
      return 0.0;
    }
    double r = 0.0;
    if (results == 1) {
      EXPECT_TRUE(lua_isnumber(L, -1)) << name << " returns no number";
      r = lua_tonumber(L, -1);
      lua_pop(L, 1);
    }
    return r;
  }
  void callText(const char *name, const std::string &text)
  {
    lua_getglobal(L, name);
    lua_pushstring(L, text.c_str());
    if (lua_pcall(L, 1, 0, 0) != 0) {
      ADD_FAILURE() << name << ": " << lua_tostring(L, -1);
      lua_pop(L, 1);
    }
  }
  void setNumber(const char *name, double v)
  {
    lua_pushnumber(L, v);
    lua_setglobal(L, name);
  }
  bool defines(const char *name)
  {
    lua_getglobal(L, name);
    const bool f = lua_isfunction(L, -1);
    lua_pop(L, 1);
    return f;
  }

  void retract(int t) { m_E[t] = call("retract", {double(t), m_E[t]}, 1); }
  void prime(int t) { m_E[t] = call("prime", {double(t), m_E[t]}, 1); }
  void extrude(int t, double x, double y, double z, double length)
  {
    m_E[t] += length;
    call("move_xyze", {x, y, z, m_E[t]});
  }

  // A two-layer print the way the writer emits it; the head and foot are
  // written after the body, as the writer does.
  void print(MetricsFDM &m)
  {
    const double travel = m.travel_speed_mm_per_sec * 60;
    m_Target = &m_Body;
    for (size_t i = 1; i < m_Extruders.size(); ++i) {
      const int t = m_Extruders[i];
      call("select_extruder", {double(t)});
      retract(t);
      call("set_extruder_temperature", {double(t), m.idle_extruder_temp_degree_c[t]});
    }
    const int first = m_Extruders[0];
    call("select_extruder", {double(first)});

    // Layer 0.
    setNumber("layer_id", 0);
    call("set_fan_speed", {0});
    call("set_feedrate", {travel});
    call("layer_start", {0.2});
    call("move_xyz", {10, 10, 0.2});
    call("set_feedrate", {m.first_layer_print_speed_mm_per_sec * 60});
    call("extruder_start", {});
    extrude(first, 30, 10, 0.2, 1.0);
    extrude(first, 30, 30, 0.2, 1.0);
    call("extruder_stop", {});
    if (m_Extruders.size() > 1) {
      const int other = m_Extruders[1];
      call("set_extruder_temperature", {double(first), m.idle_extruder_temp_degree_c[first]});
      retract(first);
      call("set_feedrate", {travel});
      call("swap_extruder", {double(first), double(other), 30, 30, 0.2});
      call("set_and_wait_extruder_temperature", {double(other), m.extruder_temp_degree_c[other]});
      call("move_xyz", {30, 30, 0.2});
      call("move_xyz", {40, 40, 0.2});
      prime(other);
      call("set_feedrate", {m.first_layer_print_speed_mm_per_sec * 60});
      call("extruder_start", {});
      extrude(other, 50, 40, 0.2, 0.5);
      call("extruder_stop", {});
      retract(other);
      call("set_feedrate", {travel});
      call("swap_extruder", {double(other), double(first), 50, 40, 0.2});
      call("set_and_wait_extruder_temperature", {double(first), m.extruder_temp_degree_c[first]});
      call("move_xyz", {50, 40, 0.2});
    } else {
      retract(first);
    }
    call("layer_stop", {});
    call("progress", {0});

    // Layer 1.
    setNumber("layer_id", 1);
    call("set_fan_speed", {100});
    call("set_feedrate", {travel});
    call("layer_start", {0.4});
    call("move_xyz", {10, 10, 0.4});
    prime(first);
    call("set_feedrate", {m.print_speed_mm_per_sec * 60});
    call("extruder_start", {});
    extrude(first, 30, 10, 0.4, 0.8);
    m_E[first] += 0.01;
    call("move_e", {m_E[first]});
    call("extruder_stop", {});
    retract(first);
    if (defines("wait")) {
      call("wait", {3, 30, 10, 0.4});
    }
    prime(first);
    extrude(first, 30, 30, 0.4, 0.8);
    retract(first);
    call("layer_stop", {});
    call("progress", {50});

    // The file's head and foot.
    std::vector<double> lengths(64, 0.0);
    for (int t : m_Extruders) {
      lengths[size_t(t)] = m_E[t];
    }
    setTable(L, "filament_tot_length_mm", lengths);
    setNumber("time_sec", 125);
    m_Target = &m_Head;
    call("header", {});
    call("set_feedrate", {travel});
    callText("comment", "<Korvan Dec  2 2024 10:00:00>");
    callText("comment", "z_layer_height_mm : \t0.2");
    m_Target = &m_Foot;
    call("footer", {});
  }

  std::string file() const { return m_Head + m_Body + m_Foot; }
  const std::string &head() const { return m_Head; }
  const std::string &body() const { return m_Body; }
  double e(int t) const { return m_E[t]; }

private:
  lua_State *L = nullptr;
  std::vector<int> m_Extruders;
  double m_E[64];
  std::string *m_Target = nullptr;
  std::string m_Head, m_Body, m_Foot;
};

// What a firmware makes of the file: positions, extrusion per tool, modes.
struct Machine
{
  bool relativeE = false;
  int tool = 0;
  std::map<char, double> pos;
  std::map<int, double> e; // absolute: the E axis; relative: filament pushed per tool
  bool homed = false, heated = false, feedrateSet = false;
  int retractions = 0; // filament pulled back without moving
  double extrusionZ = -1.0;
  std::vector<std::string> problems;
  // What the nozzle left on the bed: every extruding move (a purge in place
  // included), and every move level below 1 mm once something was extruded
  // (a wipe through the purge), as x0, y0, x1, y1 and the height it reaches:
  // the nozzle's, or for filament pushed out in place the height of the
  // dome its volume heaps (2/3 pi r^3), when that is higher.
  std::vector<std::array<double, 5>> marks;
  // The cross-section of the filament (mm^2) by tool, for the volume of a
  // purge in place.
  std::map<int, double> filamentArea;

  void run(const std::string &text)
  {
    static const std::regex command(R"(^([GMT])(\d+)((?: [A-Z](?:-?\d+(?:\.\d+)?)?)*)(?: ;.*)?$)");
    static const std::regex word(R"( ([A-Z])(-?\d+(?:\.\d+)?)?)");
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty() || line[0] == ';') {
        continue;
      }
      std::smatch m;
      if (!std::regex_match(line, m, command)) {
        problems.push_back("not a command: " + line);
        continue;
      }
      const char letter = m[1].str()[0];
      const int code = std::stoi(m[2].str());
      std::map<char, double> words;
      const std::string rest = m[3].str();
      for (auto it = std::sregex_iterator(rest.begin(), rest.end(), word); it != std::sregex_iterator(); ++it) {
        words[(*it)[1].str()[0]] = (*it)[2].matched ? Cadmo::CppHelpers::parseNumber((*it)[2].str().c_str()) : 0.0;
      }
      execute(letter, code, words, line);
    }
  }

  void execute(char letter, int code, std::map<char, double> &w, const std::string &line)
  {
    if (letter == 'T') {
      tool = code;
    } else if (letter == 'M') {
      if (code == 82) {
        relativeE = false;
      } else if (code == 83) {
        relativeE = true;
      } else if (code == 109 || code == 190) {
        heated = true;
      }
    } else if (code == 28) {
      homed = true;
    } else if (code == 92 && w.count('E')) {
      e[tool] = w['E'];
    } else if (code == 0 || code == 1) {
      if (w.count('F')) {
        feedrateSet = true;
      }
      const std::array<double, 3> from = {pos['X'], pos['Y'], pos['Z']};
      for (char axis : {'X', 'Y', 'Z'}) {
        if (w.count(axis)) {
          pos[axis] = w[axis];
        }
      }
      const bool pushed = w.count('E') && (relativeE ? w['E'] > 0.0 : w['E'] > e[tool]);
      const bool wipe = !marks.empty() && from[2] == pos['Z'] && pos['Z'] < 1.0;
      if (pushed || wipe) {
        double z = std::max(from[2], pos['Z']);
        const bool inPlace = from[0] == pos['X'] && from[1] == pos['Y'];
        if (pushed && inPlace) {
          const double volume = (relativeE ? w['E'] : w['E'] - e[tool]) * filamentArea[tool];
          z = std::max(z, std::cbrt(3.0 * volume / (2.0 * M_PI)));
        }
        marks.push_back({from[0], from[1], pos['X'], pos['Y'], z});
      }
      if (w.count('E')) {
        const double before = e[tool];
        e[tool] = relativeE ? before + w['E'] : w['E'];
        const bool moves = w.count('X') || w.count('Y');
        if (!moves && e[tool] < before) {
          ++retractions;
        }
        if (moves && e[tool] > before) {
          if (!homed || !heated) {
            problems.push_back("extrusion before homing and heating: " + line);
          }
          if (!feedrateSet) {
            problems.push_back("extrusion without a feedrate: " + line);
          }
          extrusionZ = pos['Z'];
        }
      }
    }
  }
};

// Drives every shipped printer's printer.lua through the two-layer print of
// PrinterDriver (one extruder; both on GenericDual) and hands the driver and
// the extruders used to 'check'.
template <typename Check> void driveEveryPrinter(MetricsFDM &m, Check check)
{
  struct Case
  {
    std::string printer;
    std::vector<int> extruders;
  };
  const Case cases[] = {{"Generic", {0}}, {"Ultimaker2", {0}}, {"GenericDual", {0, 1}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.printer);
    PrinterDriver driver(m, c.printer, c.extruders);
    ASSERT_TRUE(driver.ready());
    driver.print(m);
    check(driver, c.extruders);
  }
}

TEST_F(ShippedPrintersTest, CallbacksWriteConventionalGCode)
{
  CapturedStreams streams;
  const auto m = makeMetrics();
  driveEveryPrinter(*m, [&](PrinterDriver &driver, const std::vector<int> &extruders) {
    const std::string file = driver.file();
    EXPECT_EQ(file.find("nan"), std::string::npos);
    EXPECT_EQ(file.find("inf"), std::string::npos);
    for (const char *expected : {"G28", "G90", "M140 S", "M190 S", "; <Korvan Dec  2 2024 10:00:00>",
                                 "; z_layer_height_mm : \t0.2", "M107", "M106 S255", "M84", "M73 P50"}) {
      EXPECT_NE(file.find(expected), std::string::npos) << expected;
    }
    EXPECT_NE(file.find(extruders.size() > 1 ? "M104 T1 S0" : "M104 S0"), std::string::npos);

    // Run the body on its own after the head: the extrusion per tool must be
    // what the slicer computed.
    Machine machine;
    Machine atBodyStart;
    atBodyStart.run(file.substr(0, file.find(driver.body())));
    machine = atBodyStart;
    machine.problems.clear();
    machine.run(driver.body());
    EXPECT_TRUE(machine.problems.empty()) << machine.problems.front();
    for (int t : extruders) {
      const double pushed = machine.e[t] - atBodyStart.e[t];
      EXPECT_NEAR(pushed, driver.e(t), 1e-5) << "tool " << t;
    }
    EXPECT_NEAR(machine.extrusionZ, 0.4, 1e-9);
    // Every retraction the slicer asks for reaches the machine.
    EXPECT_EQ(machine.retractions, extruders.size() > 1 ? 5 : 3);
    // Positions stay absolute throughout; temperatures are set and awaited.
    EXPECT_EQ(file.find("G91"), std::string::npos);
    for (const char *expected : {"M104 ", "M109 "}) {
      EXPECT_NE(file.find(expected), std::string::npos) << expected;
    }
    EXPECT_EQ(machine.relativeE, extruders.size() > 1);

    // The whole file, head and foot included, is made of commands a firmware
    // reads.
    Machine whole;
    whole.run(file);
    EXPECT_TRUE(whole.problems.empty()) << whole.problems.front();
    if (extruders.size() > 1) {
      EXPECT_NE(file.find("T1\n"), std::string::npos);
      EXPECT_NE(file.find("M109 T1 S"), std::string::npos);
    }
  });
}

TEST_F(ShippedPrintersTest, StartCodeDrawsOnlyInsideItsDeclaredAreas)
{
  // Every printer's start code draws on the bed; everything it leaves there,
  // with the bead around it (a nozzle's width on each side), lies inside one
  // of the areas its features declare, reaching no higher than that area
  // says (a blob pushed out in place as high as the dome of its volume).
  CapturedStreams streams;
  const auto m = makeMetrics();
  driveEveryPrinter(*m, [&](PrinterDriver &driver, const std::vector<int> &) {
    const std::vector<StartCodeArea> areas = parseStartCodeAreas(m->bed_start_code_areas);
    EXPECT_FALSE(areas.empty());
    EXPECT_EQ(m->bed_start_code_front_mm, 0.0f);
    Machine machine;
    for (int t = 0; t < 2; ++t) {
      machine.filamentArea[t] = M_PI * std::pow(m->filament_diameter_mm[t] / 2.0, 2.0);
    }
    machine.run(driver.head());
    ASSERT_FALSE(machine.marks.empty());
    const double bead = m->nozzle_diameter_mm[0];
    for (const auto &[x0, y0, x1, y1, z] : machine.marks) {
      bool inside = false;
      for (const StartCodeArea &a : areas) {
        const auto within = [&](double x, double y) {
          return x - bead >= a.xMin && x + bead <= a.xMax && y - bead >= a.yMin && y + bead <= a.yMax;
        };
        inside = inside || (within(x0, y0) && within(x1, y1) && z <= a.z + 1e-9);
      }
      EXPECT_TRUE(inside) << "(" << x0 << ", " << y0 << ") - (" << x1 << ", " << y1 << ") at z " << z;
    }
  });
}

} // namespace
