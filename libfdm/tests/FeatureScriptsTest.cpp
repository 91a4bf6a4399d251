// Printer feature scripts: the features state and its functions, settings
// and bounds read back from script globals, and the order in which features,
// profiles and materials apply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "Cadmo/Errors/Fatal.h"
#include "PrinterTestHelpers.h"

using namespace printer_test;
using NfoPtr = EnumerableSettings::NfoPtr;

namespace {

float floatCell(const void *cell) { return *static_cast<const float *>(cell); }
int32_t intCell(const void *cell) { return *static_cast<const int32_t *>(cell); }

class FeatureScriptsTest : public ::testing::Test
{
protected:
  // A printer "A" with the given features and one profile and one material
  // (empty unless given), selected and loaded.
  std::unique_ptr<MetricsFDM> load(const std::string &features, const std::string &profile = "",
                                   const std::string &material = "")
  {
    m_Scratch.addPrinter("A", features);
    m_Scratch.addProfile("A", "profiles", "p.lua", "P", profile);
    m_Scratch.addProfile("A", "materials", "m.lua", "M", material);
    auto m = m_Scratch.makeMetrics();
    m->selectPrinter("A");
    return m;
  }
  // Runs a script in a features state of 'm'.
  bool run(MetricsFDM &m, const std::string &script)
  {
    const std::string path = (m_Scratch.folder() / "script.lua").string();
    {
      std::ofstream out(path);
      out << script;
    }
    lua_State *L = m.newFeaturesLuaState();
    const bool ok = m.executeSettingsFromScript(L, path);
    m.closeFeaturesLuaState(L);
    EXPECT_EQ(L, nullptr);
    return ok;
  }

  PrinterScratch m_Scratch{"features"};
};

TEST_F(FeatureScriptsTest, FeaturesSetTheDependentValues)
{
  CapturedStreams streams;
  const auto m = load("extruder_count=2 bed_size_x_mm=200 bed_size_y_mm=100 add_setting(\"my_knob\",\"My knob\",0,2)");

  EXPECT_EQ(m->m_ExtruderIndexRange[1], 1);
  for (const char *name : {"extruder_0", "infill_extruder_255", "brim_extruder", "raft_extruder"}) {
    EXPECT_EQ(intCell(m->findSettingData(name)->rawptr_max), 1) << name;
  }
  EXPECT_TRUE(m->m_MultiMaterial);
  const NfoPtr mixing = m->findSettingData("micro_mixing_field");
  EXPECT_EQ(mixing->num_values, 2);
  EXPECT_EQ(mixing->field_weights[0][0], 0.5f);
  EXPECT_EQ(mixing->field_weights[0][1], 0.5f);
  EXPECT_EQ(mixing->field_weights[0][2], 0.0f);
  EXPECT_EQ(m->m_PrintBed[0], -100.0f);
  EXPECT_EQ(m->m_PrintBed[1], 100.0f);
  EXPECT_EQ(m->m_PrintBed[2], -50.0f);
  EXPECT_EQ(m->m_PrintBed[3], 50.0f);

  const NfoPtr knob = m->findSettingData("my_knob");
  ASSERT_FALSE(knob.isNull());
  EXPECT_EQ(knob->category, "Custom");
  EXPECT_EQ(knob->type, EnumerableSettings::e_Float);
  EXPECT_EQ(floatCell(knob->rawptr), 0.0f);
  EXPECT_EQ(floatCell(knob->rawptr_min), 0.0f);
  EXPECT_EQ(floatCell(knob->rawptr_max), 2.0f);
  EXPECT_EQ(knob->description, "");
  EXPECT_EQ(knob->flags, uint32_t(EnumerableSettings::e_CanBePerLayer));
  EXPECT_TRUE(knob->is_custom);
  EXPECT_FALSE(knob->visibility);
  EXPECT_NE(streams.err().find("[add_setting] no tooltip provided for custom setting.\n"), std::string::npos);

  m->setDefaults();
  EXPECT_FALSE(m->hasSetting("my_knob"));
  EXPECT_EQ(m->categoriesMap().count("Custom"), 0u);
  // Until the features run again the extruder index keeps its bound.
  EXPECT_EQ(m->m_ExtruderIndexRange[1], 1);
  EXPECT_TRUE(m->applyPrinterDefaults());
  EXPECT_TRUE(m->hasSetting("my_knob"));
}

TEST_F(FeatureScriptsTest, SingleExtruderAndMixingExtruder)
{
  CapturedStreams streams;
  auto m = load("extruder_count = 1");
  EXPECT_FALSE(m->m_MultiMaterial);
  EXPECT_EQ(m->m_ExtruderIndexRange[1], 0);
  EXPECT_EQ(m->findSettingData("micro_mixing_field")->num_values, 1);

  // One extruder mixing three filaments.
  m_Scratch.addPrinter("A", "extruder_count = 1\nextruder_mix_count_0 = 3\n");
  EXPECT_TRUE(m->applyPrinterDefaults());
  EXPECT_TRUE(m->m_MultiMaterial);
  const NfoPtr mixing = m->findSettingData("micro_mixing_field");
  EXPECT_EQ(mixing->num_values, 3);
  EXPECT_FLOAT_EQ(mixing->field_weights[0][2], 1.0f / 3.0f);
  EXPECT_EQ(mixing->field_weights[0][3], 0.0f);
}

TEST_F(FeatureScriptsTest, DeclaringSettings)
{
  CapturedStreams streams;
  const auto m = load("");
  ASSERT_TRUE(run(*m, "add_setting('a', 'A', 1, 3, 'tip', 1.5)\n"
                      "add_setting('b', 'B', 1, 3, 'tip', 'two')\n"
                      "add_checkbox_setting('c', 'C')\n"
                      "add_checkbox_setting('d', 'D', 'tip', true)\n"
                      "add_checkbox_setting('e', 'E', 'tip', 1)\n"
                      "add_setting('bed_size_x_mm', 'Bed', 0, 1, 'tip')\n"
                      "add_setting('a', 'Again', 5, 9, 'tip')\n"
                      "print('shown', 'not shown')\n"
                      "a = 2.5\n"));
  EXPECT_EQ(floatCell(m->findSettingData("a")->rawptr), 2.5f); // read back after the script
  EXPECT_EQ(floatCell(m->findSettingData("a")->rawptr_max), 3.0f);
  EXPECT_EQ(m->findSettingData("a")->description, "tip");
  EXPECT_EQ(floatCell(m->findSettingData("b")->rawptr), 1.0f);
  EXPECT_FALSE(*static_cast<bool *>(m->findSettingData("c")->rawptr));
  EXPECT_TRUE(*static_cast<bool *>(m->findSettingData("d")->rawptr));
  EXPECT_FALSE(*static_cast<bool *>(m->findSettingData("e")->rawptr));
  EXPECT_EQ(m->findSettingData("c")->rawptr_min, nullptr);
  EXPECT_EQ(m->findSettingData("b")->order, m->findSettingData("a")->order + 1);
  EXPECT_EQ(m->findSettingData("e")->order, m->findSettingData("a")->order + 4);
  EXPECT_EQ(m->findSettingData("bed_size_x_mm")->category, "Printer");

  const std::string err = streams.err();
  EXPECT_NE(err.find("[add_setting] warning: setting 'bed_size_x_mm' already exists.\n"), std::string::npos);
  EXPECT_NE(err.find("[add_setting] warning: setting 'a' already exists.\n"), std::string::npos);
  EXPECT_NE(err.find("[lua] shown\n"), std::string::npos);
  EXPECT_EQ(err.find("not shown"), std::string::npos);
  EXPECT_NE(err.find("[add_setting] no tooltip provided for custom setting.\n"), std::string::npos);
}

TEST_F(FeatureScriptsTest, ScriptErrors)
{
  CapturedStreams streams;
  const auto m = load("bed_size_x_mm = 210");
  // A broken profile: its message, a failed application, the features stay.
  m_Scratch.write("A/profiles/p.lua", "bed_size_y_mm = 190\nx = = 1\n");
  EXPECT_FALSE(m->applySelectedProfile());
  EXPECT_EQ(m->bed_size_x_mm, 210.0f);

  EXPECT_FALSE(run(*m, "add_setting('x', 'X', 'low', 1)"));
  EXPECT_FALSE(run(*m, "add_checkbox_setting('y')"));
  EXPECT_FALSE(m->hasSetting("x"));

  // A setting of index 0 without its siblings: the reading stops.
  float lone = 0.0f;
  m->addFloatSetting(&lone, "lone_knob_0", "Lone", "Brush_0", "", 99);
  EXPECT_FALSE(run(*m, "lone_knob = 4"));
  EXPECT_EQ(lone, 4.0f);
  m->removeSetting("lone_knob_0");

  const std::string err = streams.err();
  EXPECT_NE(err.find("p.lua:2:"), std::string::npos);
  EXPECT_NE(err.find("bad argument #3 to 'add_setting'"), std::string::npos);
  EXPECT_NE(err.find("bad argument #2 to 'add_checkbox_setting'"), std::string::npos);
  // The cause after the script's name, without an internal tag.
  EXPECT_NE(err.find((m_Scratch.folder() / "script.lua").string() + ": Invalid pointer !"), std::string::npos) << err;
  EXPECT_EQ(err.find("executeSettingsFromScript"), std::string::npos) << err;
}

TEST_F(FeatureScriptsTest, HostileScripts)
{
  CapturedStreams streams;
  const auto m = load("");
  // A strict globals table: reading the settings back runs none of it.
  EXPECT_TRUE(run(*m, "print_speed_mm_per_sec = 44\n"
                      "setmetatable(_G, { __index = function(_, k) error('undefined ' .. k) end,\n"
                      "                   __newindex = function(_, k) error('read-only ' .. k) end })\n"));
  EXPECT_EQ(m->print_speed_mm_per_sec, 44.0f);
  // Neither writing the settings as globals nor reading them back does (a
  // state of each: the exported per-extruder tables are no script's values).
  for (const bool exporting : {true, false}) {
    lua_State *L = m->newFeaturesLuaState();
    ASSERT_EQ(luaL_dostring(L, "setmetatable(_G, { __index = function() error('strict') end,\n"
                               "                   __newindex = function() error('strict') end })"),
              0);
    if (exporting) {
      m->exportSettingsToLua(L);
    } else {
      m->readSettingsFromLua(L);
    }
    m->closeFeaturesLuaState(L);
  }
  EXPECT_EQ(m->print_speed_mm_per_sec, 44.0f);
  // No script object has a finaliser (one would run outside any protected
  // call or instruction limit).
  EXPECT_FALSE(run(*m, "local p = newproxy(true)\n"));
  // Endless and binary scripts are stopped, also when they catch the error.
  EXPECT_FALSE(run(*m, "while true do end"));
  EXPECT_FALSE(run(*m, "while true do pcall(function() while true do end end) end"));
  EXPECT_FALSE(run(*m, "local f = coroutine.wrap(function() while true do end end)\nwhile true do pcall(f) end"));
  EXPECT_FALSE(run(*m, "coroutine.wrap(function()\n"
                       "  while true do pcall(function() while true do end end) end\n"
                       "end)()"));
  EXPECT_FALSE(run(*m, std::string("\x1bLua") + std::string(20, '\0')));
  // Scripts get a bounded amount of memory.
  EXPECT_FALSE(run(*m, "local s = 'x'\nfor i = 1, 40 do s = s .. s end"));
  const std::string err = streams.err();
  EXPECT_NE(err.find("script runs too long"), std::string::npos);
  EXPECT_NE(err.find("precompiled scripts are not accepted"), std::string::npos);
  EXPECT_NE(err.find("attempt to call global 'newproxy'"), std::string::npos);
  EXPECT_NE(err.find("not enough memory"), std::string::npos);
}

TEST_F(FeatureScriptsTest, ProfileGlobals)
{
  CapturedStreams streams;
  const auto m = load("", "print_speed_mm_per_sec=55.5 print_speed_mm_per_sec_max=120 infill_percentage=15 "
                          "infill_percentage_2=40 ironing_type=\"Contour parallel\" min_layer_time_method=\"Nope\"");
  const NfoPtr speed = m->findSettingData("print_speed_mm_per_sec");
  speed->key_values = {{0.0, 10.0}, {5.0, 20.0}};
  ASSERT_TRUE(m->applySelectedProfile());
  EXPECT_EQ(m->print_speed_mm_per_sec, 55.5f);
  EXPECT_EQ(floatCell(speed->rawptr_max), 120.0f);
  EXPECT_TRUE(speed->key_values.empty());
  for (int i : {0, 1, 3, 255}) {
    EXPECT_EQ(m->brush(i).infill_percentage, 15.0f) << i;
  }
  EXPECT_EQ(m->brush(2).infill_percentage, 40.0f);
  for (int i : {0, 2, 255}) {
    EXPECT_EQ(m->brushes[size_t(i)].ironing_type, 1) << i;
  }
  EXPECT_EQ(m->min_layer_time_method, 0);
  streams.finish();

  // One script: the message once.
  CapturedStreams one;
  EXPECT_TRUE(run(*m, "min_layer_time_method = 'Nope'\nmin_layer_time_method_max = 3\n"));
  const std::string message = "Selection 'Nope' for parameter 'min_layer_time_method' does not exist!\n";
  const size_t first = one.err().find(message);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(one.err().find(message, first + 1), std::string::npos);
}

TEST_F(FeatureScriptsTest, GlobalTypesAndIndexedNames)
{
  CapturedStreams streams;
  const auto m = load("");
  ASSERT_TRUE(run(*m, "infill_extruder = 1.7\n"
                      "max_volumetric_flow_mm3_sec = 5\n"
                      "max_volumetric_flow_mm3_sec_3 = 7\n"
                      "ironing_type = 'Nope'\n"
                      "num_shells = 2\n"
                      "num_shells_1 = 3\n"
                      "gen_bridges = false\n"
                      "z_layer_height_mm = '0.25'\n"));
  EXPECT_EQ(m->brushes[0].infill_extruder, 1);
  EXPECT_EQ(m->brushes[255].infill_extruder, 1);
  EXPECT_FALSE(m->brushes[0].enable_ironing);
  EXPECT_EQ(m->max_volumetric_flow_mm3_sec[0], 0.0f);
  EXPECT_EQ(m->max_volumetric_flow_mm3_sec[3], 7.0f);
  EXPECT_EQ(m->brushes[0].ironing_type, 0);
  EXPECT_EQ(m->brushes[0].num_shells, 2);
  EXPECT_EQ(m->brushes[1].num_shells, 3);
  EXPECT_FALSE(m->gen_bridges);
  EXPECT_EQ(m->z_layer_height_mm, 0.25f);
  EXPECT_EQ(streams.err().find("Selection 'Nope'"), std::string::npos);
}

TEST_F(FeatureScriptsTest, BoundsNeverReachOtherSettings)
{
  CapturedStreams streams;
  const auto m = load("");
  const auto minOf = [&](const char *n) { return m->findSettingData(n)->rawptr_min; };
  const auto maxOf = [&](const char *n) { return m->findSettingData(n)->rawptr_max; };
  m->extruder_temp_degree_c[4] = 215.0f;
  m->raft_layers = 3;
  ASSERT_TRUE(run(*m, "travel_speed_mm_per_sec_max = 300\n"
                      "idle_extruder_temp_degree_c_max = 500\n"
                      "raft_top_layers_max = 9\n"
                      "tower_side_x_mm_min = 5\n"
                      "infill_percentage_max = 50\n"
                      "curved_magic_number_min = 7\n"
                      "flow_multiplier_max = 1.5\n"));

  // A bound that several settings share stays shared.
  EXPECT_EQ(floatCell(maxOf("z_lift_speed_mm_per_sec")), 300.0f);
  EXPECT_EQ(maxOf("z_lift_speed_mm_per_sec"), maxOf("travel_speed_mm_per_sec"));
  EXPECT_EQ(floatCell(maxOf("raft_flow_multiplier")), 1.5f);
  // Bounds that are other settings' values follow them and are not written.
  EXPECT_EQ(m->extruder_temp_degree_c[4], 215.0f);
  EXPECT_EQ(maxOf("idle_extruder_temp_degree_c_4"), &m->extruder_temp_degree_c[4]);
  EXPECT_EQ(m->raft_layers, 3);
  std::string told;
  for (const std::string &warning : m->takeLoadWarnings()) {
    told += warning + "\n";
  }
  EXPECT_NE(told.find("script.lua:2: 'idle_extruder_temp_degree_c_max' ignored"), std::string::npos) << told;
  EXPECT_NE(told.find("script.lua:3: 'raft_top_layers_max' ignored"), std::string::npos) << told;
  // Shared constants are never written: the setting gets a bound of its own.
  EXPECT_EQ(floatCell(minOf("tower_side_x_mm")), 5.0f);
  EXPECT_EQ(floatCell(minOf("bed_size_x_mm")), 0.0f);
  EXPECT_EQ(m->m_BoundFloat0, 0.0f);
  EXPECT_EQ(intCell(minOf("curved_magic_number")), 7);
  EXPECT_EQ(intCell(minOf("raft_layers")), 0);
  EXPECT_EQ(m->m_BoundInt0, 0);
  // ... one for all the brushes of a per-brush setting.
  EXPECT_EQ(floatCell(maxOf("infill_percentage_0")), 50.0f);
  EXPECT_EQ(maxOf("infill_percentage_0"), maxOf("infill_percentage_255"));
  EXPECT_EQ(floatCell(maxOf("phasor_infill_iso_0")), 100.0f);
  EXPECT_EQ(m->m_Bounds.percent_max, 100.0f);

  // Values written afterwards are clamped by the bound of their own.
  m->setValueFromString("infill_percentage_7", "80", false);
  EXPECT_EQ(m->brush(7).infill_percentage, 50.0f);
  m->setValueFromString("tower_side_x_mm", "1", false);
  EXPECT_EQ(m->tower_side_x_mm, 5.0f);
}

// The mix count of an extruder is the number of components of its ratios,
// which hold five: no script or settings file makes it more (or less than 1).
TEST_F(FeatureScriptsTest, MixCountsStayWithinTheRatios)
{
  CapturedStreams streams;
  const auto m = load("");
  ASSERT_TRUE(run(*m, "extruder_mix_count = 100\nextruder_mix_count_1 = -3\nextruder_mix_count_max = 50\n"
                      "extruder_mix_count_min = -2\n"));
  EXPECT_EQ(*m->m_MixCountCells[0], 5);
  EXPECT_EQ(*m->m_MixCountCells[1], 1);
  EXPECT_EQ(*m->m_MixCountCells[63], 5);
  EXPECT_EQ(m->valueToString("extruder_mix_ratios_0"), "(1,0,0,0,0)");
  EXPECT_EQ(m->valueToString("extruder_mix_ratios_1"), "(1)");
  const NfoPtr count = m->findSettingData("extruder_mix_count_0");
  EXPECT_EQ(intCell(count->rawptr_max), 5);
  EXPECT_EQ(intCell(count->rawptr_min), 1);
  m->setValueFromString("extruder_mix_count_2", "40", false);
  EXPECT_EQ(*m->m_MixCountCells[2], 5);

  // A settings file naming more components than the ratios hold.
  m->updateListSize();
  const std::string file = (m_Scratch.folder() / "mixing.lua").string();
  {
    std::ofstream out(file);
    out << "extruder_mix_count_0 = 100\nextruder_mix_ratios_0 = {";
    for (int k = 0; k < 100; ++k) {
      out << (k > 0 ? "," : "") << "0.25";
    }
    out << "}\n";
  }
  EXPECT_TRUE(m->loadSettings(file));
  EXPECT_EQ(*m->m_MixCountCells[0], 5);
  EXPECT_EQ(m->valueToString("extruder_mix_ratios_0"), "(0.25,0.25,0.25,0.25,0.25)");
  EXPECT_EQ(m->valueToString("extruder_mix_ratios_1"), "(1)");
}

TEST_F(FeatureScriptsTest, FeaturesThenProfileThenMaterial)
{
  CapturedStreams streams;
  const auto m = load("print_speed_mm_per_sec = 30\nbed_temp_degree_c = 50\nfan_speed_percent = 10\n",
                      "print_speed_mm_per_sec = 45\nbed_temp_degree_c = 55\n", "bed_temp_degree_c = 70\n");
  EXPECT_EQ(m->print_speed_mm_per_sec, 45.0f);
  EXPECT_EQ(m->bed_temp_degree_c, 70.0f);
  EXPECT_EQ(m->fan_speed_percent, 10.0f);

  // A material over the current values; a profile over fresh defaults.
  m->print_speed_mm_per_sec = 99.0f;
  m->travel_speed_mm_per_sec = 99.0f;
  EXPECT_TRUE(m->applySelectedMaterial());
  EXPECT_EQ(m->print_speed_mm_per_sec, 30.0f);
  EXPECT_EQ(m->travel_speed_mm_per_sec, 99.0f);
  EXPECT_TRUE(m->applySelectedProfile());
  EXPECT_EQ(m->travel_speed_mm_per_sec, 120.0f);
  EXPECT_EQ(m->bed_temp_degree_c, 70.0f);
}

} // namespace

namespace {

// A value a printer's script gives, and the start of the refusal that
// follows the file and line of its assignment.
struct RefusedScriptValue
{
  const char *name;
  const char *script; // its second line (or a later one) is refused
  int line;
  const char *refusal;
};

class RefusedScriptValuesTest : public ::testing::TestWithParam<RefusedScriptValue>
{
protected:
  PrinterScratch m_Scratch{"refused-values"};
};

// Selecting a printer whose features.lua gives a value the settings refuse
// fails, naming the file and line; the run never gets to it.
TEST_P(RefusedScriptValuesTest, SelectionFailsNamingTheFileAndLine)
{
  const RefusedScriptValue &c = GetParam();
  CapturedStreams streams;
  m_Scratch.addPrinter("A", "bed_circular = false\n" + std::string(c.script));
  m_Scratch.addPrinter("B", "bed_size_x_mm = 200\n");
  const auto m = m_Scratch.makeMetrics();
  m->selectPrinter("B");
  const std::string features = (m_Scratch.printersFolder() / "A" / "features.lua").string();
  const std::string expected = "error loading printer profile A: " + features +
                               (c.line > 0 ? ":" + std::to_string(c.line) : std::string()) + ": [settings] " +
                               c.refusal;
  EXPECT_EQ(fatalOf([&] { m->selectPrinter("A"); }), expected);
  // Nothing is produced for it: runs are refused with the same message.
  EXPECT_TRUE(m->m_PrinterLoadFailed);
  EXPECT_EQ(fatalOf([&] { m->requireLoadedPrinter(); }), expected);
  m->selectPrinter("B");
  EXPECT_FALSE(m->m_PrinterLoadFailed);
}

const RefusedScriptValue s_RefusedScriptValues[] = {
    {"NanBed", "bed_size_x_mm = 0/0\n", 2, "setting 'bed_size_x_mm' must be a finite number, not nan"},
    {"NegativeNozzle", "nozzle_diameter_mm = -1\n", 2,
     "setting 'nozzle_diameter_mm_0' must be above 0, not -1 (its minimum is 0.001)"},
    {"InfiniteLayer", "z_layer_height_mm = 1e999\n", 2, "setting 'z_layer_height_mm' must be a finite number, not inf"},
    {"LayerBeyondFloats", "z_layer_height_mm = 1e39\n", 2,
     "setting 'z_layer_height_mm' must be a finite number, not 1e+39 (beyond the range of 32-bit floats)"},
    {"NanTemperature", "extruder_temp_degree_c = 0/0\n", 2,
     "setting 'extruder_temp_degree_c_0' must be a finite number, not nan"},
    {"NegativeInfiniteSpeed", "print_speed_mm_per_sec = -1/0\n", 2,
     "setting 'print_speed_mm_per_sec' must be a finite number, not -inf"},
    {"WordForANumber", "bed_size_x_mm = 'wide'\n", 2,
     "setting 'bed_size_x_mm' must be a number, not the string 'wide'"},
    {"NumberForTrueOrFalse", "enable_fan = 1\n", 2, "setting 'enable_fan' must be true or false, not the number 1"},
    {"TableForAText", "bed_start_code_areas = {}\n", 2, "setting 'bed_start_code_areas' must be a text, not a table"},
    {"NanCount", "extruder_count = 0/0\n", 2, "setting 'extruder_count' must be a finite number, not nan"},
    {"InfiniteBound", "travel_speed_mm_per_sec_max = 1/0\n", 2,
     "bound 'travel_speed_mm_per_sec_max' of setting 'travel_speed_mm_per_sec' must be a finite number, not inf"},
    {"WordForABound", "nozzle_diameter_mm_min = 'small'\n", 2,
     "bound 'nozzle_diameter_mm_min' of setting 'nozzle_diameter_mm_0' must be a number, not the string 'small'"},
    // The last of several assignments, also one a function makes.
    {"LastAssignment", "bed_size_y_mm = 200\nlocal function broken()\n  bed_size_y_mm = 0/0\nend\nbroken()\n", 4,
     "setting 'bed_size_y_mm' must be a finite number, not nan"},
    {"InACoroutine", "coroutine.wrap(function()\n  z_layer_height_mm = -1\nend)()\n", 3,
     "setting 'z_layer_height_mm' must be above 0, not -1 (its minimum is 0.005)"},
    // Set past the globals' metatable: the line is not known (never an earlier one's).
    {"SetRaw", "bed_size_y_mm = 200\nrawset(_G, 'bed_size_y_mm', 0/0)\n", 0,
     "setting 'bed_size_y_mm' must be a finite number, not nan"},
    {"UnderAMetatableOfItsOwn", "bed_size_y_mm = 200\nsetmetatable(_G, {})\nbed_size_y_mm = 0/0\n", 0,
     "setting 'bed_size_y_mm' must be a finite number, not nan"},
};

INSTANTIATE_TEST_SUITE_P(FeatureScripts, RefusedScriptValuesTest, ::testing::ValuesIn(s_RefusedScriptValues),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FeatureScriptsTest, AProfileValueRefusedNamesTheProfile)
{
  CapturedStreams streams;
  m_Scratch.addPrinter("A", "bed_size_x_mm = 200\n");
  m_Scratch.addProfile("A", "profiles", "p.lua", "P", "print_speed_mm_per_sec = 40\nz_layer_height_mm = 0/0\n");
  m_Scratch.addProfile("A", "materials", "m.lua", "M");
  auto m = m_Scratch.makeMetrics();
  const std::string profile = (m_Scratch.printersFolder() / "A" / "profiles" / "p.lua").string();
  EXPECT_EQ(fatalOf([&] { m->selectPrinter("A"); }),
            "error loading printer profile A: " + profile +
                ":3: [settings] setting 'z_layer_height_mm' must be a finite number, not nan");
}

TEST_F(FeatureScriptsTest, BedSizesAreHeldToTheLargestBedWithANotice)
{
  CapturedStreams streams;
  const auto m = load("bed_circular = false\nbed_size_x_mm = 1e30\nbed_size_y_mm_max = 1e30\nbed_size_y_mm = 20000\n"
                      "print_speed_mm_per_sec = 900\n");
  EXPECT_EQ(m->bed_size_x_mm, 10000.0f);
  EXPECT_EQ(m->bed_size_y_mm, 10000.0f);
  // A value within its range is taken as it is, without a word.
  EXPECT_EQ(m->print_speed_mm_per_sec, 900.0f);
  const std::string features = (m_Scratch.printersFolder() / "A" / "features.lua").string();
  // Told once, though the features run at the listing and at each selection,
  // as load warnings (a UserWarning in Python, a printed line from Lua).
  m->selectPrinter("A");
  EXPECT_EQ(m->takeLoadWarnings(),
            (std::vector<std::string>{
                "[settings] " + features + ":2: setting 'bed_size_x_mm': 1e+30 is above the maximum 10000, which is used",
                "[settings] " + features + ":3: 'bed_size_y_mm_max' ignored: beds are at most 10000 mm on each side.",
                "[settings] " + features + ":4: setting 'bed_size_y_mm': 20000 is above the maximum 10000, which is used"}));
  EXPECT_EQ(streams.err().find("is above the maximum"), std::string::npos) << streams.err();
}

// A script's value beyond its setting's range is held to it, with the notice
// naming the file and line, as from every other source: no temperature, feed
// rate or nozzle of the G-code lies beyond the printer's range unsaid. A
// script that means more moves the bound itself; an extruder index, whose
// range follows the extruder count once the scripts have run, is kept.
TEST_F(FeatureScriptsTest, AValueBeyondItsRangeIsHeldToItWithANotice)
{
  CapturedStreams streams;
  const auto m = load("extruder_count = 2\nbrim_extruder = 1\nextruder_temp_degree_c = 900\n"
                      "bed_temp_degree_c = 500\ntravel_speed_mm_per_sec = 90000\nnozzle_diameter_mm = 1e-30\n"
                      "chamber_temp_degree_c_max = 400\nchamber_temp_degree_c = 350\n");
  EXPECT_EQ(m->extruder_temp_degree_c[0], 600.0f);
  EXPECT_EQ(m->extruder_temp_degree_c[1], 600.0f);
  EXPECT_EQ(m->bed_temp_degree_c, 300.0f);
  EXPECT_EQ(m->travel_speed_mm_per_sec, 10000.0f);
  EXPECT_EQ(m->nozzle_diameter_mm[0], 0.001f);
  EXPECT_EQ(m->chamber_temp_degree_c, 350.0f);
  EXPECT_EQ(m->brim_extruder, 1);
  const std::string features = (m_Scratch.printersFolder() / "A" / "features.lua").string();
  std::string told;
  for (const std::string &warning : m->takeLoadWarnings()) {
    told += warning + "\n";
  }
  for (const std::string &notice :
       {features + ":3: setting 'extruder_temp_degree_c_0': 900 is above the maximum 600, which is used",
        features + ":4: setting 'bed_temp_degree_c': 500 is above the maximum 300, which is used",
        features + ":5: setting 'travel_speed_mm_per_sec': 90000 is above the maximum 10000, which is used",
        features + ":6: setting 'nozzle_diameter_mm_0': 1e-30 is below the minimum 0.001, which is used"}) {
    EXPECT_NE(told.find("[settings] " + notice + "\n"), std::string::npos) << notice << "\n" << told;
  }
  EXPECT_EQ(told.find("chamber_temp_degree_c'"), std::string::npos) << told;
  EXPECT_EQ(told.find("brim_extruder'"), std::string::npos) << told;
}

// A name no setting has in a printer's script: one warning with the file,
// the line and the nearest names; the names a script may give besides the
// settings' (bounds, groups, display names) pass without a word.
TEST_F(FeatureScriptsTest, ANameNoSettingHasIsWarnedWithTheNearestNames)
{
  CapturedStreams streams;
  const auto m = load("bed_size_yy_mm = 300\nnozzle_diameter_mm = 0.4\nnozzle_diameter_mm_max = 2\n"
                      "bed_size_x_mm_min = 10\nname_en = 'A'\nlocal helper = 3\nfunction twice(x) return 2 * x end\n"
                      "my_table = {}\n");
  const std::string features = (m_Scratch.printersFolder() / "A" / "features.lua").string();
  m->selectPrinter("A");
  const std::vector<std::string> warnings = m->takeLoadWarnings();
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_EQ(warnings[0].rfind("[settings] " + features + ":1: unknown setting 'bed_size_yy_mm'; did you mean '", 0),
            0u)
      << warnings[0];
  EXPECT_NE(warnings[0].find("'bed_size_y_mm'"), std::string::npos) << warnings[0];
}

} // namespace
