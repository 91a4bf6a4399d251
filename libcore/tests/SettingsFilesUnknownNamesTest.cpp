// Names in settings files that no setting has: one warning each with the
// file, the line and the nearest names; the Lua reader hands such globals
// back as lines, which a save can write after the settings and a later load
// reads again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EnumerableSettings.h"
#include "SettingsTestHelpers.h"

using settings_test::quietly;
using settings_test::readFile;
using settings_test::writeFile;

namespace {

struct Registry
{
  EnumerableSettings s;
  float layer = 0.2f, speed = 50.0f, temps[2] = {200.0f, 210.0f};
  Registry()
  {
    s.addFloatSetting(&layer, "z_layer_height_mm", "", "Layers", "", 0);
    s.addFloatSetting(&speed, "print_speed_mm_per_sec", "", "Speed", "", 0);
    for (int i = 0; i < 2; ++i) {
      s.addFloatSetting(&temps[i], "extruder_temp_degree_c_" + std::to_string(i), "", "Extruder_" + std::to_string(i),
                        "", 0);
    }
  }
};

struct UnknownNameCase
{
  const char *name;
  const char *file;
  const char *text;
  // The warnings, in order, each after "[settings] <file>:".
  std::vector<std::string> warnings;
  // The lines kept of a Lua file.
  std::vector<std::string> kept;
};

class UnknownNamesTest : public ::testing::TestWithParam<UnknownNameCase>
{
};

TEST_P(UnknownNamesTest, EachIsOneWarningWithItsLineAndTheNearestNames)
{
  const UnknownNameCase &c = GetParam();
  settings_test::ScratchFolder here(std::string("UnknownNames_") + c.name);
  Registry r;
  writeFile(c.file, c.text);
  std::vector<std::string> kept;
  quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow(c.file, &kept)); });
  std::vector<std::string> expected;
  for (const std::string &w : c.warnings) {
    expected.push_back("[settings] " + std::string(c.file) + ":" + w);
  }
  EXPECT_EQ(r.s.takeLoadWarnings(), expected);
  EXPECT_EQ(kept, c.kept);
  // The known names are read as ever.
  EXPECT_FLOAT_EQ(r.speed, 40.0f);
}

const UnknownNameCase s_UnknownNames[] = {
    {"LuaMisspelling", "misspelt.lua", "print_speed_mm_per_sec = 40\nz_layer_hieght_mm = 0.3\n",
     {"2: unknown setting 'z_layer_hieght_mm'; did you mean 'z_layer_height_mm'?"},
     {"z_layer_hieght_mm = 0.3"}},
    // Groups and the overhang data are the writer's own names.
    {"LuaWrittenNames", "written.lua",
     "print_speed_mm_per_sec = 40\nextruder_temp_degree_c = 190\noverhang_points_num = 0\n", {}, {}},
    // A plugin's value of any form comes back as it was; a function cannot.
    {"LuaValuesOfEveryKind", "plugin.lua",
     "plugin_knob = {1, 'a\"b\\n', x = true, {0.1}}\nprint_speed_mm_per_sec = 40\nplugin_text = 'say \"hi\"'\n"
     "plugin_helper = function() end\n",
     {"1: unknown setting 'plugin_knob'", "3: unknown setting 'plugin_text'",
      "4: unknown setting 'plugin_helper'"},
     {"plugin_knob = {[1] = 1, [2] = \"a\\\"b\\n\", [3] = {[1] = 0.1, }, [\"x\"] = true, }",
      "plugin_text = \"say \\\"hi\\\"\""}},
    {"XmlMisspelling", "misspelt.xml",
     "<settings>\n<print_speed_mm_per_sec value=\"40\"/>\n<z_layer_hieght_mm value=\"0.3\"/>\n</settings>\n",
     {"3: unknown setting 'z_layer_hieght_mm'; did you mean 'z_layer_height_mm'?"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(SettingsFiles, UnknownNamesTest, ::testing::ValuesIn(s_UnknownNames),
                         [](const auto &info) { return std::string(info.param.name); });

// Many unknown names: the nearest names of the first 20, the rest counted.
TEST(SettingsFilesUnknownNames, PastTwentyTheRestAreCounted)
{
  settings_test::ScratchFolder here("SettingsFilesUnknownNames_PastTwenty");
  Registry r;
  std::string text = "print_speed_mm_per_sec = 40\n";
  for (int k = 0; k < 1000; ++k) {
    text += "unknown_" + std::to_string(1000 + k) + " = " + std::to_string(k) + "\n";
  }
  writeFile("many.lua", text);
  std::vector<std::string> kept;
  quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow("many.lua", &kept)); });
  const std::vector<std::string> warnings = r.s.takeLoadWarnings();
  ASSERT_EQ(warnings.size(), 21u);
  EXPECT_EQ(warnings[0], "[settings] many.lua:2: unknown setting 'unknown_1000'");
  EXPECT_EQ(warnings[20], "[settings] many.lua:22: and 980 more names no setting has, from here on");
  EXPECT_EQ(kept.size(), 1000u);
}

// A table that holds itself, one table so many times over that writing it out
// would not end, or more values than a file may hold (each a constant of the
// chunk that reads it again, which Lua bounds): warned about, not kept.
TEST(SettingsFilesUnknownNames, TablesWithoutAnEndOrTooLargeAreNotKept)
{
  settings_test::ScratchFolder here("SettingsFilesUnknownNames_TablesWithoutAnEnd");
  Registry r;
  writeFile("tables.lua", "looped = {}\nlooped.again = looped\nlocal a = {1}\nfor i = 1, 30 do a = {a, a} end\n"
                          "doubled = a\nlarge = {}\nfor i = 1, 300000 do large[i] = i end\nplain = {1, 2}\n");
  std::vector<std::string> kept;
  quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow("tables.lua", &kept)); });
  EXPECT_EQ(r.s.takeLoadWarnings().size(), 4u);
  EXPECT_EQ(kept, std::vector<std::string>{"plain = {[1] = 1, [2] = 2, }"});
  // What is kept reads back.
  quietly([&] { EXPECT_TRUE(r.s.saveSettingsKeeping("tables.lua", "1.0", kept)); });
  std::vector<std::string> again;
  quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow("tables.lua", &again)); });
  EXPECT_EQ(again, kept);
}

// The lines kept of several files for one (your settings file and the files
// loaded over it) share one count of values: a line that needs more than is
// left is not kept, and what the lines took is taken from the count.
TEST(SettingsFilesUnknownNames, LinesKeptOfSeveralFilesShareOneCountOfValues)
{
  settings_test::ScratchFolder here("SettingsFilesUnknownNames_ShareOneCount");
  Registry r;
  writeFile("first.lua", "one = 1\ntwo = {1, 2}\nthree = 'three'\n");
  size_t left = 3;
  std::vector<std::string> kept;
  quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow("first.lua", &kept, false, &left)); });
  EXPECT_EQ(kept, (std::vector<std::string>{"one = 1", "three = \"three\""}));
  EXPECT_EQ(left, 1u);
  writeFile("second.lua", "four = {4}\nfive = 5\n");
  quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow("second.lua", &kept, false, &left)); });
  EXPECT_EQ(kept, (std::vector<std::string>{"one = 1", "three = \"three\"", "five = 5"}));
  EXPECT_EQ(left, 0u);
}

// Lines kept are written after the settings and read back the same; a name
// that is a setting's by then is not written twice.
TEST(SettingsFilesUnknownNames, KeptLinesAreWrittenBackAndReadTheSame)
{
  settings_test::ScratchFolder here("SettingsFilesUnknownNames_KeptLines");
  Registry r;
  writeFile("yours.lua", "plugin_knob = {1, 'two', {3}}\nplugin_scale = 1e-30\nz_layer_height_mm = 0.25\n");
  std::vector<std::string> kept;
  quietly([&] { r.s.loadSettingsOrThrow("yours.lua", &kept); });
  ASSERT_EQ(kept.size(), 2u);
  r.s.takeLoadWarnings();
  quietly([&] { EXPECT_TRUE(r.s.saveSettingsKeeping("yours.lua", "1.0", kept)); });
  const std::string text = readFile("yours.lua");
  EXPECT_NE(text.find("\n-- Settings this run does not have (of a plugin not loaded now), kept as they were\n" +
                      kept[0] + "\n" + kept[1] + "\n"),
            std::string::npos)
      << text;
  std::vector<std::string> again;
  quietly([&] { r.s.loadSettingsOrThrow("yours.lua", &again); });
  EXPECT_EQ(again, kept);
  EXPECT_FLOAT_EQ(r.layer, 0.25f);

  // The plugin loaded: its setting reads the value, and is written once.
  float scale = 0.0f;
  r.s.addFloatSetting(&scale, "plugin_scale", "", "Plugin", "", 0);
  quietly([&] { r.s.loadSettingsOrThrow("yours.lua", &again); });
  EXPECT_EQ(scale, 1e-30f);
  quietly([&] { EXPECT_TRUE(r.s.saveSettingsKeeping("yours.lua", "1.0", kept)); });
  const std::string written = readFile("yours.lua");
  const size_t first = written.find("plugin_scale = ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(written.find("plugin_scale = ", first + 1), std::string::npos) << written;
  EXPECT_NE(written.find(kept[0]), std::string::npos) << written;
}

} // namespace
