// The checks of a number given to a setting: refusals (not finite, not above 0
// where it must be), the clamp notice naming the bound used, the text of an
// unknown name, and the same checks through the settings files, which name
// the file (and the line, for XML).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "Cadmo/Errors/Fatal.h"
#include "EnumerableSettings.h"
#include "SettingValueCheck.h"
#include "SettingsTestHelpers.h"

using settings_test::quietly;
using settings_test::writeFile;

namespace {

struct CheckedRegistry
{
  EnumerableSettings s;
  float nozzle = 0.4f, nozzleMin = 0.001f;
  float height = 0.2f, heightMin = 0.005f, heightMax = 5.0f;
  float free = 1.0f;
  int32_t shells = 2, shellsMin = 0, shellsMax = 10;
  int32_t printer = 0, infill = 0;
  CheckedRegistry()
  {
    s.addSelectSetting(&printer, {"Generic", "GenericDual", "Ultimaker2"}, nullptr, nullptr, "printer", "", "C", "",
                       0);
    std::vector<std::string> many;
    for (const char *name : {"Automatic", "Progressive", "Cubic", "Polyfoam", "Phasor", "Optizor"}) {
      many.push_back(name);
    }
    for (int k = 0; k < 10; ++k) {
      many.push_back("custom" + std::to_string(k));
    }
    s.addSelectSetting(&infill, many, nullptr, nullptr, "infill_type_0", "", "C", "", 0);
    s.addFloatSetting(&nozzle, &nozzleMin, nullptr, "nozzle_diameter_mm_0", "", "C", "", 0)->must_be_positive = true;
    s.addFloatSetting(&height, &heightMin, &heightMax, "z_layer_height_mm", "", "C", "", 0)->must_be_positive =
        true;
    s.addFloatSetting(&free, nullptr, nullptr, "free", "", "C", "", 0);
    s.addIntSetting(&shells, &shellsMin, &shellsMax, "num_shells_0", "", "C", "", 0);
  }
  const ParameterNfo &nfo(const char *name) { return *s.findSettingData(name); }
};

std::string fatalOf(const std::function<void()> &f)
{
  std::string message = "<no error>";
  quietly([&] {
    try {
      f();
    } catch (const Cadmo::Errors::Fatal &e) {
      message = e.message();
    }
  });
  return message;
}

} // namespace

TEST(SettingValueCheck, RefusesWhatIsNotFiniteOrNotAboveZeroWhereItMustBe)
{
  CheckedRegistry r;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(SettingValueCheck::refusal(r.nfo("free"), nan), "setting 'free' must be a finite number, not nan");
  EXPECT_EQ(SettingValueCheck::refusal(r.nfo("free"), -inf), "setting 'free' must be a finite number, not -inf");
  EXPECT_EQ(SettingValueCheck::refusal(r.nfo("num_shells_0"), inf),
            "setting 'num_shells_0' must be a finite number, not inf");
  // Zero and below are fine for a setting that needs no positive value.
  EXPECT_EQ(SettingValueCheck::refusal(r.nfo("free"), 0.0), "");
  EXPECT_EQ(SettingValueCheck::refusal(r.nfo("free"), -3.0), "");
  EXPECT_EQ(SettingValueCheck::refusal(r.nfo("nozzle_diameter_mm_0"), 0.0),
            "setting 'nozzle_diameter_mm_0' must be above 0, not 0 (its minimum is 0.001)");
  EXPECT_EQ(SettingValueCheck::refusal(r.nfo("z_layer_height_mm"), -0.2),
            "setting 'z_layer_height_mm' must be above 0, not -0.2 (its minimum is 0.005)");
  EXPECT_EQ(SettingValueCheck::refusal(r.nfo("z_layer_height_mm"), 1e-6), "");
}

TEST(SettingValueCheck, AClampNamesTheValueAndTheBoundUsed)
{
  CheckedRegistry r;
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("z_layer_height_mm"), 1e-6f),
            "setting 'z_layer_height_mm': 1e-06 is below the minimum 0.005, which is used");
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("z_layer_height_mm"), 7.0f),
            "setting 'z_layer_height_mm': 7 is above the maximum 5, which is used");
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("z_layer_height_mm"), 0.005f), "");
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("z_layer_height_mm"), 5.0f), "");
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("num_shells_0"), int32_t(-3)),
            "setting 'num_shells_0': -3 is below the minimum 0, which is used");
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("num_shells_0"), int32_t(11)),
            "setting 'num_shells_0': 11 is above the maximum 10, which is used");
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("free"), 1e30f), "");
  // A value of another type than the setting's is no clamp of it.
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("num_shells_0"), 99.0f), "");
}

TEST(SettingValueCheck, PerLayerPairsOfFilesNeedAFiniteHeightAndAnAcceptedValue)
{
  CheckedRegistry r;
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(SettingValueCheck::keyValueRefusal(r.nfo("free"), inf, 1.0),
            "per-layer height of setting 'free' must be a finite number");
  EXPECT_EQ(SettingValueCheck::keyValueRefusal(r.nfo("free"), -inf, 1.0),
            "per-layer height of setting 'free' must be a finite number");
  EXPECT_EQ(SettingValueCheck::keyValueRefusal(r.nfo("free"), 2.0, inf), "setting 'free' must be a finite number, not inf");
  EXPECT_EQ(SettingValueCheck::keyValueRefusal(r.nfo("nozzle_diameter_mm_0"), 2.0, 0.0),
            SettingValueCheck::refusal(r.nfo("nozzle_diameter_mm_0"), 0.0));
  EXPECT_EQ(SettingValueCheck::keyValueRefusal(r.nfo("free"), 2.0, -1.0), "");
}

TEST(SettingValueCheck, FilesRefuseWhatPythonRefuses)
{
  CheckedRegistry r;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(SettingValueCheck::fileRefusal(r.nfo("free"), nan), "setting 'free' must be a finite number, not nan");
  // Beyond the 32-bit float range a float setting would hold an infinity.
  EXPECT_EQ(SettingValueCheck::fileRefusal(r.nfo("free"), 1e300), "setting 'free' must be a finite number, not inf");
  EXPECT_EQ(SettingValueCheck::fileRefusal(r.nfo("free"), -1.0), "");
  EXPECT_EQ(SettingValueCheck::fileRefusal(r.nfo("num_shells_0"), 2.5),
            "setting 'num_shells_0' takes whole numbers, not 2.5");
  EXPECT_EQ(SettingValueCheck::fileRefusal(r.nfo("nozzle_diameter_mm_0"), 0.0),
            SettingValueCheck::refusal(r.nfo("nozzle_diameter_mm_0"), 0.0));
  // 2^40 for an int setting: clamped, and the notice names the number given.
  EXPECT_EQ(SettingValueCheck::fileNumberNotice(r.nfo("num_shells_0"), 1099511627776.0),
            "setting 'num_shells_0': 1.09951e+12 is above the maximum 10, which is used");
}

TEST(SettingValueCheck, XmlValueTextsOfTheWrongKindAreRefused)
{
  CheckedRegistry r;
  bool flag = false;
  r.s.addBoolSetting(&flag, "flag", "", "C", "", 0);
  const struct
  {
    const char *setting, *text, *expected;
  } texts[] = {
    {"free", " 0.5 ", ""},
    {"free", "0.2mm", "setting 'free' must be a number, not '0.2mm'"},
    {"free", "fast", "setting 'free' must be a number, not 'fast'"},
    {"free", "", "setting 'free' must be a number, not ''"},
    {"free", "nan", "setting 'free' must be a finite number, not nan"},
    {"free", "1e999", "setting 'free' must be a finite number, not 1e999"},
    {"num_shells_0", "3", ""},
    {"num_shells_0", "2.5", "setting 'num_shells_0' takes whole numbers, not 2.5"},
    {"num_shells_0", "1e3", "setting 'num_shells_0' takes whole numbers, not 1e3"},
    {"flag", "True", ""},
    {"flag", "0", ""},
    {"flag", "maybe", "setting 'flag' must be True or False, not 'maybe'"},
    {"printer", "Ultimaker2", ""},
  };
  for (const auto &t : texts) {
    EXPECT_EQ(SettingValueCheck::textRefusal(r.nfo(t.setting), t.text), t.expected) << t.setting << " " << t.text;
  }
}

TEST(SettingValueCheck, LuaFilesRefuseValuesOfTheWrongKindWithTheirLine)
{
  settings_test::ScratchFolder here("SettingValueCheck_LuaKinds");
  CheckedRegistry r;
  const struct
  {
    const char *line, *expected;
  } cases[] = {
    {"free = \"fast\"", "setting 'free' must be a number, not the string 'fast'"},
    {"free = \"2\"", "setting 'free' must be a number, not the string '2'"},
    {"free = {}", "setting 'free' must be a number, not a table"},
    {"num_shells_0 = true", "setting 'num_shells_0' must be a whole number, not true"},
    {"num_shells_0 = 0/0", "setting 'num_shells_0' must be a finite number, not nan"},
    {"printer = {}", "setting 'printer' must be the text of one of its choices, not a table"},
    {"printer = \"Generc\"", "string 'Generc' is not a valid value for setting 'printer'"},
  };
  for (const auto &c : cases) {
    writeFile("kind.lua", std::string("free = 7\n") + c.line + "\n");
    const std::string message = fatalOf([&] { r.s.loadSettings("kind.lua"); });
    EXPECT_EQ(message.find(std::string("kind.lua:2: [settings] ") + c.expected), 0u) << message;
    EXPECT_EQ(r.free, 1.0f) << c.line;
    EXPECT_EQ(r.shells, 2) << c.line;
  }
}

TEST(SettingValueCheck, AChoiceThatIsNoneOfTheValidValuesSaysWhichAreValid)
{
  CheckedRegistry r;
  const struct
  {
    const char *setting, *text, *expected;
  } texts[] = {
    {"printer", "Generc",
     "string 'Generc' is not a valid value for setting 'printer'; valid values: 'Generic', 'GenericDual' or "
     "'Ultimaker2'"},
    {"printer", "", "string '' is not a valid value for setting 'printer'; valid values: 'Generic', 'GenericDual' or "
                    "'Ultimaker2'"},
    // A long list: the nearest choices and the range of the list.
    {"infill_type_0", "Cubik",
     "string 'Cubik' is not a valid value for setting 'infill_type_0'; did you mean 'Cubic'? (16 valid values, "
     "'Automatic' to 'custom9')"},
    {"infill_type_0", "NoSuchPattern",
     "string 'NoSuchPattern' is not a valid value for setting 'infill_type_0' (16 valid values, 'Automatic' to "
     "'custom9')"},
  };
  for (const auto &c : texts) {
    EXPECT_EQ(SettingValueCheck::notAChoice(r.nfo(c.setting), c.text), c.expected);
  }
  EXPECT_EQ(SettingValueCheck::choiceIndexRefusal(r.nfo("printer"), 2.0), "");
  EXPECT_EQ(SettingValueCheck::choiceIndexRefusal(r.nfo("printer"), 0.0), "");
  EXPECT_EQ(SettingValueCheck::choiceIndexRefusal(r.nfo("infill_type_0"), 99.0),
            "99 is not a valid value for setting 'infill_type_0': its choices are numbered 0 to 15 ('Automatic' to "
            "'custom9')");
  for (double v : {-1.0, 3.0, 0.5, std::nan("")}) {
    EXPECT_NE(SettingValueCheck::choiceIndexRefusal(r.nfo("printer"), v), "") << v;
  }
}

TEST(SettingValueCheck, AnUnknownNameSuggestsTheNearestNames)
{
  CheckedRegistry r;
  EXPECT_EQ(SettingValueCheck::unknownName(r.s, "z_layer_hieght_mm"),
            "unknown setting 'z_layer_hieght_mm'; did you mean 'z_layer_height_mm'?");
  EXPECT_EQ(SettingValueCheck::unknownName(r.s, "qqqqqqqqqqqq"), "unknown setting 'qqqqqqqqqqqq'");
}

TEST(SettingValueCheck, SettingsFilesRefuseAValueAndSayWhere)
{
  settings_test::ScratchFolder here("SettingValueCheck_SettingsFiles");
  CheckedRegistry r;
  writeFile("zero.xml", "<settings>\n  <free value=\"2\"/>\n  <nozzle_diameter_mm_0 value=\"0\"/>\n</settings>\n");
  EXPECT_EQ(fatalOf([&] { r.s.loadSettings("zero.xml"); }),
            "zero.xml:3: [settings] setting 'nozzle_diameter_mm_0' must be above 0, not 0 (its minimum is 0.001)");
  EXPECT_EQ(r.nozzle, 0.4f);
  writeFile("inf.lua", "z_layer_height_mm = 1/0\n");
  EXPECT_EQ(fatalOf([&] { r.s.loadSettings("inf.lua"); }),
            "inf.lua:1: [settings] setting 'z_layer_height_mm' must be a finite number, not inf");
  writeFile("layers.xml", "<settings>\n  <z_layer_height_mm value=\"0.2\" num_key_values=\"1\" "
                          "key_values:000:key=\"0\" key_values:000:value=\"0\"/>\n</settings>\n");
  EXPECT_NE(fatalOf([&] { r.s.loadSettings("layers.xml"); }).find("layers.xml:2: [settings] setting "
                                                                   "'z_layer_height_mm' must be above 0"),
            std::string::npos);
  writeFile("zero.lua", "free = 2\nnozzle_diameter_mm_0 = -0.4\n");
  EXPECT_EQ(fatalOf([&] { r.s.loadSettings("zero.lua"); }),
            "zero.lua:2: [settings] setting 'nozzle_diameter_mm_0' must be above 0, not -0.4 (its minimum is 0.001)");
  EXPECT_EQ(r.nozzle, 0.4f);

  // Other settings keep what the file says.
  writeFile("free.xml", "<settings>\n  <free value=\"-1\"/>\n</settings>\n");
  EXPECT_EQ(fatalOf([&] { r.s.loadSettings("free.xml"); }), "<no error>");
  EXPECT_EQ(r.free, -1.0f);

  // A clamp loads, reported with the file and line on the error stream.
  writeFile("tiny.xml", "<settings>\n  <z_layer_height_mm value=\"0.000001\"/>\n</settings>\n");
  const std::string err = quietly([&] { EXPECT_TRUE(r.s.loadSettings("tiny.xml")); });
  EXPECT_NE(err.find("[settings] tiny.xml:2: setting 'z_layer_height_mm': 1e-06 is below the minimum 0.005, which is used\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(r.height, 0.005f);
}
