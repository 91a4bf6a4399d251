// Settings files apply all or nothing: a value refused part way through a Lua
// or XML file (not finite, not a number, none of a selection's choices) names
// the file and the line, and leaves every setting as it was, also those the
// file gave before it. A file that does not run names its line too.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "Cadmo/Errors/Fatal.h"
#include "EnumerableSettings.h"
#include "SettingsTestHelpers.h"

using settings_test::fatalOf;
using settings_test::quietly;
using settings_test::writeFile;

namespace {

struct Registry
{
  EnumerableSettings s;
  float layer = 0.2f, layerMin = 0.005f, layerMax = 5.0f, speed = 50.0f;
  float nozzles[2] = {0.4f, 0.4f}, nozzleMin = 0.001f;
  int32_t shells = 2, pattern = 1;
  Registry()
  {
    s.addFloatSetting(&layer, &layerMin, &layerMax, "z_layer_height_mm", "", "Layers", "", 0, {}, 0,
                      KorvanInterface::EnumerableSettingsInterface::e_CanBePerLayer)
        ->must_be_positive = true;
    s.addFloatSetting(&speed, "print_speed_mm_per_sec", "", "Speed", "", 0);
    for (int i = 0; i < 2; ++i) {
      s.addFloatSetting(&nozzles[i], &nozzleMin, nullptr, "nozzle_diameter_mm_" + std::to_string(i), "",
                        "Extruder", "", 0)
          ->must_be_positive = true;
    }
    s.addIntSetting(&shells, nullptr, nullptr, "num_shells", "", "Shells", "", 0);
    s.addSelectSetting(&pattern, {"zigzag", "grid", "cubic"}, nullptr, nullptr, "infill_pattern", "", "Infill", "", 0);
  }
  // Every setting's display text and per-layer values.
  std::map<std::string, std::string> state() const
  {
    std::map<std::string, std::string> texts;
    for (const auto &[name, nfo] : s.settingsMap()) {
      std::string keys;
      for (const auto &[z, v] : nfo->key_values) {
        keys += " " + std::to_string(z) + ":" + std::to_string(v);
      }
      texts[name] = s.valueToString(name) + keys;
    }
    return texts;
  }
};

} // namespace

TEST(SettingsFilesAllOrNothing, ARefusedValueNamesItsLineAndChangesNoSetting)
{
  settings_test::ScratchFolder here("SettingsFilesAllOrNothing_Refused");
  const struct
  {
    const char *file;
    const char *text;
    const char *message;
  } cases[] = {
    {"nan.lua", "print_speed_mm_per_sec = 49\ninfill_pattern = 'cubic'\nz_layer_height_mm = 0/0\n",
     "nan.lua:3: [settings] setting 'z_layer_height_mm' must be a finite number, not nan"},
    {"choice.lua", "print_speed_mm_per_sec = 49\ninfill_pattern = 'hexagons'\nnum_shells = 5\n",
     "choice.lua:2: [settings] string 'hexagons' is not a valid value for setting 'infill_pattern'; valid "
     "values: 'zigzag', 'grid' or 'cubic'"},
    {"number.lua", "print_speed_mm_per_sec = 49\ninfill_pattern = 2\n",
     "number.lua:2: [settings] string '2' is not a valid value for setting 'infill_pattern'"},
    // A group line gives every member its value: refused for all of them.
    {"group.lua", "num_shells = 4\nlocal x = 1\nnozzle_diameter_mm = -x\n",
     "group.lua:3: [settings] setting 'nozzle_diameter_mm_0' must be above 0, not -1 (its minimum is 0.001)"},
    // Assigned twice: which value the file means is not clear.
    {"twice.lua", "z_layer_height_mm = 0.3\nprint_speed_mm_per_sec = 49\nz_layer_height_mm = 0\n",
     "twice.lua:3: [settings] setting 'z_layer_height_mm' is given twice, on lines 1 and 3"},
    // XML applies its elements from the last one: the refused one comes first.
    {"nan.xml", "<z_layer_height_mm value=\"nan\"/>\n<print_speed_mm_per_sec value=\"49\"/>\n",
     "nan.xml:1: [settings] setting 'z_layer_height_mm' must be a finite number, not nan"},
    {"fast.xml", "<root>\n  <print_speed_mm_per_sec value=\"fast\"/>\n  <num_shells value=\"5\"/>\n</root>\n",
     "fast.xml:2: [settings] setting 'print_speed_mm_per_sec' must be a number, not 'fast'"},
    {"huge.xml", "<num_shells value=\"1e999\"/>\n<print_speed_mm_per_sec value=\"49\"/>\n",
     "huge.xml:1: [settings] setting 'num_shells' must be a finite number, not 1e999"},
    {"choice.xml", "<infill_pattern value=\"hexagons\"/>\n<print_speed_mm_per_sec value=\"49\"/>\n",
     "choice.xml:1: [settings] string 'hexagons' is not a valid value for setting 'infill_pattern'; valid "
     "values: 'zigzag', 'grid' or 'cubic'"},
    {"layers.xml",
     "<z_layer_height_mm value=\"0.2\" num_key_values=\"1\" key_values:000:key=\"0\" key_values:000:value=\"0\"/>\n"
     "<print_speed_mm_per_sec value=\"49\"/>\n",
     "layers.xml:1: [settings] setting 'z_layer_height_mm' must be above 0, not 0"},
  };
  for (const auto &c : cases) {
    Registry r;
    r.s.findSettingData("z_layer_height_mm")->key_values = {{0.0, 0.25}, {10.0, 0.3}};
    const auto before = r.state();
    writeFile(c.file, c.text);
    const std::string message = fatalOf([&] { r.s.loadSettings(c.file); });
    EXPECT_EQ(message.substr(0, std::string(c.message).size()), c.message) << c.file;
    EXPECT_EQ(r.state(), before) << c.file;
    // Checking only: the same refusal (choices apart, which depend on what
    // else is loaded), and nothing changed.
    const bool choice = std::string(c.message).find("is not a valid value") != std::string::npos;
    EXPECT_EQ(fatalOf([&] { r.s.checkSettingsFile(c.file); }), choice ? "<no error>" : message) << c.file;
    EXPECT_EQ(r.state(), before) << c.file;
  }
}

TEST(SettingsFilesAllOrNothing, CheckingAGoodFileChangesNothingAndLoadingAppliesIt)
{
  settings_test::ScratchFolder here("SettingsFilesAllOrNothing_Check");
  for (const char *file : {"good.lua", "good.xml"}) {
    Registry r;
    writeFile(file, std::string(file) == "good.lua"
                        ? "print_speed_mm_per_sec = 49\ninfill_pattern = 'cubic'\nnozzle_diameter_mm = 0.6\n"
                        : "<print_speed_mm_per_sec value=\"49\"/><infill_pattern value=\"cubic\"/>"
                          "<nozzle_diameter_mm_1 value=\"0.6\"/>");
    const auto before = r.state();
    bool loaded = false;
    quietly([&] { loaded = r.s.checkSettingsFile(file); });
    EXPECT_TRUE(loaded) << file;
    EXPECT_EQ(r.state(), before) << file;
    quietly([&] { loaded = r.s.loadSettingsOrThrow(file); });
    EXPECT_TRUE(loaded) << file;
    EXPECT_EQ(r.speed, 49.0f) << file;
    EXPECT_EQ(r.pattern, 2) << file;
    EXPECT_FLOAT_EQ(r.nozzles[1], 0.6f) << file;
  }
  // A choice that depends on what else is loaded is not checked.
  Registry r;
  writeFile("other.lua", "infill_pattern = 'hexagons'\nprint_speed_mm_per_sec = 49\n");
  bool checked = false;
  quietly([&] { checked = r.s.checkSettingsFile("other.lua"); });
  EXPECT_TRUE(checked);
  EXPECT_EQ(r.speed, 50.0f);
}

TEST(SettingsFilesAllOrNothing, AFileThatDoesNotRunNamesItsLine)
{
  settings_test::ScratchFolder here("SettingsFilesAllOrNothing_DoesNotRun");
  Registry r;
  writeFile("syntax.lua", "print_speed_mm_per_sec = 49\nz_layer_height_mm = 0.3\nnum_shells = = 2\n");
  writeFile("error.lua", "print_speed_mm_per_sec = 49\n\nlocal x = nil + 1\n");
  writeFile("broken.xml", "<print_speed_mm_per_sec value=\"49\"/>\n<num_shells value=\"2\"\n");
  const auto before = r.state();
  EXPECT_EQ(fatalOf([&] { r.s.loadSettingsOrThrow("syntax.lua"); }).rfind("[settings] syntax.lua:3: ", 0), 0u);
  EXPECT_EQ(fatalOf([&] { r.s.loadSettingsOrThrow("error.lua"); }).rfind("[settings] error.lua:3: ", 0), 0u);
  EXPECT_EQ(fatalOf([&] { r.s.loadSettingsOrThrow("broken.xml"); }).rfind("[settings] broken.xml: line ", 0), 0u);
  EXPECT_EQ(r.state(), before);
  // A missing file is no error here: false, as loadSettings answers.
  bool loaded = true;
  quietly([&] { loaded = r.s.loadSettingsOrThrow("missing.lua"); });
  EXPECT_FALSE(loaded);
  quietly([&] { loaded = r.s.loadSettingsOrThrow("missing.xml"); });
  EXPECT_FALSE(loaded);
}
