// Settings handed to the G-code writer: the Lua state of the printer's
// scripts with the settings unchanged, the settings as Lua globals and tables,
// and the settings listing of the G-code file.
#include <gtest/gtest.h>

#include <sstream>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "Cadmo/Errors/Fatal.h"
#include "PrinterTestHelpers.h"

using namespace printer_test;

namespace {

// The value of a Lua expression in the state, as text ("nil" for nil).
std::string eval(lua_State *L, const std::string &expression)
{
  // Both ways out restore this height, so evaluating leaves the caller's stack as it was.
  const int top = lua_gettop(L);
  // tostring turns nil and booleans into text too. An expression that fails to compile or run
  // comes back as "error: ..." instead of stopping the test, so the failed comparison shows the
  // Lua message.
  if (luaL_dostring(L, ("return tostring(" + expression + ")").c_str()) != 0) {
    // Copied before lua_settop, because Lua guarantees the pointer only while the string is on the
    // stack.
    std::string error = lua_tostring(L, -1);
    lua_settop(L, top);
    return "error: " + error;
  }
  std::string text = lua_tostring(L, -1);
  lua_settop(L, top);
  return text;
}

// Files whose name starts with "__tmp_" below 'folder'.
std::vector<std::string> temporaryFiles(const std::filesystem::path &folder)
{
  std::vector<std::string> found;
  std::error_code ec;
  // With the error code a missing folder gives the end iterator instead of an exception, so the
  // result is then an empty list. A failing increment ends the loop the same way.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Searching backwards from position 0 can match only at the start of the name.
    if (it->path().filename().string().rfind("__tmp_", 0) == 0) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

// Runs each test against a scratch printer "A" with one profile and one material, and with TMPDIR
// pointing into the scratch folder so that leftover temporary files can be found. The scripts set
// marker globals such as profile_ran, which tell the tests which of them ran in a given Lua state.
class SettingsExportTest : public ::testing::Test
{
protected:
  SettingsExportTest()
  {
    // The old value is copied into m_OldTmp before setenv, which may invalidate the pointer from
    // getenv. m_HadTmp keeps an unset variable apart from an empty one.
    const char *tmp = std::getenv("TMPDIR");
    m_HadTmp = tmp != nullptr;
    m_OldTmp = m_HadTmp ? tmp : "";
    std::filesystem::create_directories(tmpFolder());
    ::setenv("TMPDIR", tmpFolder().c_str(), 1);

    m_Scratch.addPrinter("A", "function features_helper() return 7 end\n"
                              "filament_diameter_mm = 1.75\n"
                              "add_setting('my_knob', 'My knob', 0, 2, 'A knob')\n");
    // profile_ran is a plain Lua global, not a setting, so it shows up only in a state that ran
    // this script.
    m_Scratch.addProfile("A", "profiles", "p.lua", "P",
                         "profile_ran = true\nprint_speed_mm_per_sec = 55\n"
                         "infill_percentage = 20\ninfill_percentage_2 = 40\n");
    m_Scratch.addProfile("A", "materials", "m.lua", "M", "material_ran = true\nbed_temp_degree_c = 65\n");
  }
  ~SettingsExportTest() override
  {
    // The environment belongs to the whole process; left alone, later tests would get a TMPDIR
    // inside this scratch folder.
    if (m_HadTmp) {
      ::setenv("TMPDIR", m_OldTmp.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  std::filesystem::path tmpFolder() const { return m_Scratch.folder() / "tmp"; }

  // Selecting the printer runs its scripts, so the settings start with their values, such as a
  // print speed of 55.
  std::unique_ptr<MetricsFDM> load()
  {
    auto m = m_Scratch.makeMetrics();
    m->selectPrinter("A");
    return m;
  }

  PrinterScratch m_Scratch{"export"};
  bool m_HadTmp = false;
  std::string m_OldTmp;
};

TEST_F(SettingsExportTest, OutputStateKeepsTheSettings)
{
  CapturedStreams streams;
  const auto m = load();
  EXPECT_EQ(m->settingsFileName(), "settings_A.lua");
  // The starting value must differ from the 33 set next; otherwise a reload that let the profile's
  // 55 through would go unnoticed.
  ASSERT_EQ(m->print_speed_mm_per_sec, 55.0f);
  m->print_speed_mm_per_sec = 33.0f;
  m->bed_temp_degree_c = 20.0f;
  m->brush(2).infill_percentage = 41.0f;

  // The caller owns the returned state and closes it with lua_close.
  lua_State *L = m->reloadSettingsForOutput();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(m->print_speed_mm_per_sec, 33.0f);
  EXPECT_EQ(m->bed_temp_degree_c, 20.0f);
  EXPECT_EQ(m->brush(2).infill_percentage, 41.0f);
  EXPECT_TRUE(m->hasSetting("my_knob"));
  // The state holds what the scripts defined.
  EXPECT_EQ(eval(L, "features_helper()"), "7");
  EXPECT_EQ(eval(L, "profile_ran"), "true");
  EXPECT_EQ(eval(L, "material_ran"), "true");
  EXPECT_EQ(eval(L, "max_number_brushes"), "256");
  lua_close(L);

  EXPECT_TRUE(temporaryFiles(m_Scratch.folder()).empty());
  // The folder was created empty and TMPDIR points to it, so a file of any name left behind is
  // caught, not only the "__tmp_" ones.
  EXPECT_TRUE(std::filesystem::is_empty(tmpFolder()));
  // Declared again, alike, while registered: kept without a warning.
  EXPECT_EQ(streams.err().find("already exists"), std::string::npos) << streams.err();
}

TEST_F(SettingsExportTest, EachOutputReadsTheScriptsAndTheSettingsAgain)
{
  CapturedStreams streams;
  const auto m = load();
  m->print_speed_mm_per_sec = 33.0f;
  lua_State *L = m->reloadSettingsForOutput();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(eval(L, "profile_ran"), "true");
  lua_close(L);

  // The profile edited on disk and a setting changed between two outputs:
  // the second sees both.
  m_Scratch.write("A/profiles/p.lua", "profile_ran = 'again'\nprint_speed_mm_per_sec = 80\n");
  // Differs from both the 33 of the first output and the 80 in the edited profile, so the checks
  // below can tell which source won.
  m->print_speed_mm_per_sec = 44.0f;
  L = m->reloadSettingsForOutput();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(eval(L, "profile_ran"), "again");
  EXPECT_EQ(m->print_speed_mm_per_sec, 44.0f);
  // The script assigned 80 in this state; after the export the global reads 44, the value held by
  // the settings.
  m->exportSettingsToLua(L);
  EXPECT_EQ(eval(L, "print_speed_mm_per_sec"), "44");
  lua_close(L);
}

TEST_F(SettingsExportTest, OutputStateOutlivingTheSettings)
{
  CapturedStreams streams;
  auto m = load();
  lua_State *L = m->reloadSettingsForOutput();
  ASSERT_NE(L, nullptr);
  // Destroys the settings while the Lua state lives on, with the declaring functions still
  // registered in it.
  m.reset();
  // Its declaring functions find no settings any more.
  EXPECT_EQ(luaL_dostring(L, "add_setting('late', 'Late', 0, 1, 'tip')"), 0);
  // A result of 0 means the call raised no Lua error; the problem is only reported on the error
  // stream.
  EXPECT_EQ(luaL_dostring(L, "add_checkbox_setting('later', 'Later', 'tip')"), 0);
  lua_close(L);
  const std::string err = streams.err();
  EXPECT_NE(err.find("[add_setting] internal error.\n"), std::string::npos);
  EXPECT_NE(err.find("[add_checkbox_setting] internal error.\n"), std::string::npos);
}

TEST_F(SettingsExportTest, CustomProfileRunsTheFeaturesOnly)
{
  CapturedStreams streams;
  const auto m = load();
  // After this call the reload runs the features script but neither the profile nor the material,
  // so their markers are nil.
  m->updateListSize();
  lua_State *L = m->reloadSettingsForOutput();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(eval(L, "features_helper()"), "7");
  EXPECT_EQ(eval(L, "profile_ran"), "nil");
  EXPECT_EQ(eval(L, "material_ran"), "nil");
  lua_close(L);
}

TEST_F(SettingsExportTest, FailuresRestoreTheSettings)
{
  CapturedStreams streams;
  const auto m = load();
  m->print_speed_mm_per_sec = 33.0f;

  // A failing script: no state, and what it assigned is undone.
  m_Scratch.write("A/profiles/p.lua", "print_speed_mm_per_sec = 80\nerror('broken profile')\n");
  // The script assigns 80 before it fails, so the 33 checked next shows that the value was put
  // back. With a null result there is nothing to close.
  EXPECT_EQ(m->reloadSettingsForOutput(), nullptr);
  EXPECT_EQ(m->print_speed_mm_per_sec, 33.0f);
  EXPECT_TRUE(temporaryFiles(m_Scratch.folder()).empty());

  // The settings are kept in memory: no temporary folder is needed, and
  // what the script assigned is undone all the same.
  m_Scratch.write("A/profiles/p.lua", "print_speed_mm_per_sec = 80\n");
  ::setenv("TMPDIR", (m_Scratch.folder() / "no" / "such" / "folder").c_str(), 1);
  lua_State *kept = m->reloadSettingsForOutput();
  EXPECT_NE(kept, nullptr);
  if (kept != nullptr) {
    lua_close(kept);
  }
  EXPECT_EQ(m->print_speed_mm_per_sec, 33.0f);
  ::setenv("TMPDIR", tmpFolder().c_str(), 1);

  // A read-only printers folder does not matter.
  std::filesystem::permissions(m_Scratch.printersFolder(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  lua_State *L = m->reloadSettingsForOutput();
  // EXPECT and not ASSERT: the test must go on to give the folder its write permission back, which
  // the steps below and the cleanup rely on.
  EXPECT_NE(L, nullptr);
  if (L != nullptr) {
    lua_close(L);
  }
  std::filesystem::permissions(m_Scratch.printersFolder(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);

  // Without the printers folder there is no state.
  std::filesystem::rename(m_Scratch.printersFolder(), m_Scratch.folder() / "moved");
  EXPECT_EQ(m->reloadSettingsForOutput(), nullptr);
  // Moved back so that the scratch folder has its usual layout again when the fixture is
  // destroyed.
  std::filesystem::rename(m_Scratch.folder() / "moved", m_Scratch.printersFolder());
  EXPECT_NE(streams.err().find("broken profile"), std::string::npos);
  EXPECT_NE(streams.err().find("Cannot find path for /korvan-printers/fff"), std::string::npos);
}

TEST_F(SettingsExportTest, SettingsAsLuaGlobals)
{
  CapturedStreams streams;
  const auto m = load();
  m->filament_diameter_mm[1] = 2.85f;
  m->gen_bridges = true;
  m->enable_z_lift = false;
  lua_State *L = luaL_newstate();
  // A bare state that ran no printer script, so the setting globals below can come only from the
  // export. The standard libraries supply the tostring, type and math.abs used by the expressions.
  luaL_openlibs(L);
  m->exportSettingsToLua(L);
  EXPECT_EQ(eval(L, "filament_diameter_mm[0]"), "1.75");
  // 2.85 has no exact float value, and widened to a Lua number it differs slightly from the
  // literal, hence the tolerance. 1.75 is exact and can be compared as text.
  EXPECT_EQ(eval(L, "math.abs(filament_diameter_mm[1] - 2.85) < 1e-6"), "true");
  // Tables start at index 0 and end at 63. Each element also exists as a global with its index as
  // suffix, as the next two checks show.
  EXPECT_EQ(eval(L, "filament_diameter_mm[64]"), "nil");
  EXPECT_EQ(eval(L, "filament_diameter_mm[0] == filament_diameter_mm_0"), "true");
  EXPECT_EQ(eval(L, "extruder_temp_degree_c[63] == extruder_temp_degree_c_63"), "true");
  EXPECT_EQ(eval(L, "type(retract_mm_per_sec)"), "table");
  EXPECT_EQ(eval(L, "gen_bridges == true"), "true");
  // A setting that is off is exported as false, not left undefined, which would read "nil".
  EXPECT_EQ(eval(L, "enable_z_lift"), "false");
  EXPECT_EQ(eval(L, "type(extruder_count)"), "number");
  EXPECT_EQ(eval(L, "infill_percentage_2"), "40");
  EXPECT_EQ(eval(L, "my_knob"), "0");
  // Selections, strings, tuples and fields get no global.
  EXPECT_EQ(eval(L, "printer"), "nil");
  EXPECT_EQ(eval(L, "extruder_mix_ratios_0"), "nil");
  lua_close(L);
}

TEST_F(SettingsExportTest, SettingsAsText)
{
  CapturedStreams streams;
  const auto m = load();
  m->bed_size_z_mm = 1000000.0f;
  std::ostringstream out;
  // Lists brushes 0 and 2 and extruder 1; settings of other brushes and extruders must not appear.
  m->writeSettingsAsText({0, 2}, {1}, out);
  const std::string text = out.str();
  // Searching with a line break in front matches whole names from the start of a line. The size of
  // 1000000 appears as 1e+06 because default stream formatting keeps six significant digits.
  for (const char *line : {"infill_percentage_2 : \t40\n", "infill_percentage_0 : \t20\n",
                           "nozzle_diameter_mm_1 : \t0.4\n", "gen_bridges : \tTrue\n", "bed_size_z_mm : \t1e+06\n",
                           "my_knob : \t0\n", "printer : \tA\n", "extruder_mix_ratios_1 : \t(1)\n"}) {
    EXPECT_NE(text.find(std::string("\n") + line), std::string::npos) << line;
  }
  for (const char *absent : {"infill_percentage_1 : ", "num_shells_3 : ", "nozzle_diameter_mm_0 : ",
                             "extruder_temp_degree_c_2 : "}) {
    EXPECT_EQ(text.find(std::string("\n") + absent), std::string::npos) << absent;
  }
  for (const char *category : {"Brush_1", "Brush_3", "Extruder_0", "Extruder_2"}) {
    // Goes through all settings registered for the unlisted brushes and extruders, so settings
    // added later are covered without a change here.
    for (const auto &[name, nfo] : m->categoriesMap().at(category)) {
      EXPECT_EQ(text.find("\n" + name + " : "), std::string::npos) << name;
    }
  }
  // Ascending byte order of the names.
  EXPECT_LT(text.find("\nbed_size_x_mm : "), text.find("\nbed_size_y_mm : "));
}

} // namespace
