// The gate of a value given to a setting, from every source: refusals (not
// finite, not above 0 where it must be, a text with a control character), the
// clamp notice naming the bound used, per-layer pairs, what differs by source,
// the text of an unknown name, and the same checks through the settings files,
// which name the file and line.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "Cadmo/Errors/Fatal.h"
#include "EnumerableSettings.h"
#include "SettingValueCheck.h"
#include "SettingsTestHelpers.h"

using settings_test::fatalOf;
using settings_test::quietly;
using settings_test::writeFile;
using SettingValueCheck::Source;
using SettingValueCheck::Value;

namespace {

// Passes values to SettingValueCheck::decide and its companion functions and compares the
// resulting texts, for the greater part word for word. CheckedRegistry binds a handful of settings
// with different rules to its own members; a test looks them up by name with nfo and registers
// further ones where it needs them. Many tests are tables of cases, often run once for each
// source. Others write small settings files, load them into the registry and check both the
// message and the values the members hold afterwards.
struct CheckedRegistry
{
  EnumerableSettings s;
  // The settings are registered with the addresses of these members, values and bounds alike, so a
  // test can read a loaded value or change a held one directly. A copy of the struct would not do:
  // its registry would still refer to the members of the first object.
  float nozzle = 0.4f, nozzleMin = 0.001f;
  float height = 0.2f, heightMin = 0.005f, heightMax = 5.0f;
  float free = 1.0f;
  float flow = 1.0f, flowMin = 0.0f, flowMax = 2.0f;
  int32_t shells = 2, shellsMin = 0, shellsMax = 10;
  int32_t printer = 0, infill = 0;
  CheckedRegistry()
  {
    s.addSelectSetting(&printer, {"Generic", "GenericDual", "Ultimaker2"}, nullptr, nullptr, "printer", "", "C", "",
                       0);
    // Six names and ten custom ones make 16 choices, numbered 0 to 15. The length matters to the
    // tests: an invalid text for the three choices of printer is answered with all of them, one
    // for this list with the count and the two ends.
    std::vector<std::string> many;
    for (const char *name : {"Automatic", "Progressive", "Cubic", "Polyfoam", "Phasor", "Optizor"}) {
      many.push_back(name);
    }
    for (int k = 0; k < 10; ++k) {
      many.push_back("custom" + std::to_string(k));
    }
    s.addSelectSetting(&infill, many, nullptr, nullptr, "infill_type_0", "", "C", "", 0);
    // The flag changes what happens at and below 0: a bound alone leads to a clamp, while
    // must_be_positive leads to a refusal. So -0.2 for z_layer_height_mm is refused, but 1e-6 is
    // raised to the minimum. The null maximum leaves the nozzle without an upper bound.
    s.addFloatSetting(&nozzle, &nozzleMin, nullptr, "nozzle_diameter_mm_0", "", "C", "", 0)->must_be_positive = true;
    s.addFloatSetting(&height, &heightMin, &heightMax, "z_layer_height_mm", "", "C", "", 0)->must_be_positive =
        true;
    // With neither bounds nor flags, this setting shows the rules that hold for a float setting as
    // such, for example that -3 passes and infinity does not.
    s.addFloatSetting(&free, nullptr, nullptr, "free", "", "C", "", 0);
    // The minimum is 0 itself, so a flow of 0 is within the range; the flag adds a notice to it
    // and no refusal.
    s.addFloatSetting(&flow, &flowMin, &flowMax, "flow_multiplier_0", "", "C", "", 0)->zero_lays_nothing = true;
    s.addIntSetting(&shells, &shellsMin, &shellsMax, "num_shells_0", "", "C", "", 0);
  }
  // The name must be registered before the call, because the pointer found is dereferenced at
  // once. A test that adds its own setting does so before asking for it here.
  const ParameterNfo &nfo(const char *name) { return *s.findSettingData(name); }
};

} // namespace

TEST(SettingValueCheck, RefusesWhatIsNotFiniteOrNotAboveZeroWhereItMustBe)
{
  CheckedRegistry r;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // An empty expected text means that the value is not refused. The sign is judged on the number
  // as a 32-bit float keeps it: 1e-50 is above 0 as a double but becomes 0 as a float and is
  // refused, while 1e-6 is still positive as a float and passes.
  const struct
  {
    const char *setting;
    double value;
    const char *expected;
  } cases[] = {
    {"free", nan, "setting 'free' must be a finite number, not nan"},
    {"free", -inf, "setting 'free' must be a finite number, not -inf"},
    {"num_shells_0", inf, "setting 'num_shells_0' must be a finite number, not inf"},
    // Finite as given, an infinity as a float setting keeps it.
    {"free", 1e300, "setting 'free' must be a finite number, not 1e+300 (beyond the range of 32-bit floats)"},
    // Zero and below are fine for a setting that needs no positive value.
    {"free", 0.0, ""},
    {"free", -3.0, ""},
    {"nozzle_diameter_mm_0", 0.0, "setting 'nozzle_diameter_mm_0' must be above 0, not 0 (its minimum is 0.001)"},
    {"z_layer_height_mm", -0.2, "setting 'z_layer_height_mm' must be above 0, not -0.2 (its minimum is 0.005)"},
    {"z_layer_height_mm", 1e-6, ""},
    {"z_layer_height_mm", 1e-50,
     "setting 'z_layer_height_mm' must be above 0, not 1e-50 (0 as a 32-bit float) (its minimum is 0.005)"},
  };
  // The same from every source.
  for (Source source : {Source::Python, Source::Scene, Source::File}) {
    for (const auto &c : cases) {
      // Only the refusal is compared. 1e-6 counts as passed here although it is below the minimum
      // of 0.005, since a clamp is told in the notice.
      EXPECT_EQ(SettingValueCheck::decide(r.nfo(c.setting), Value::plain(c.value), source).refusal, c.expected)
          << c.setting << " " << c.value;
    }
  }
}

TEST(SettingValueCheck, AClampNamesTheValueAndTheBoundUsed)
{
  CheckedRegistry r;
  // The value is passed in the setting's own type, hence the f suffixes and the int32_t casts in
  // this test. The text shows short decimals: the bound 0.005f is not exactly 0.005, yet it is
  // printed that way.
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("z_layer_height_mm"), 1e-6f),
            "setting 'z_layer_height_mm': 1e-06 is below the minimum 0.005, which is used");
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("z_layer_height_mm"), 7.0f),
            "setting 'z_layer_height_mm': 7 is above the maximum 5, which is used");
  // The bounds belong to the range: a value equal to the minimum or the maximum is not clamped and
  // gives no notice.
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("z_layer_height_mm"), 0.005f), "");
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("z_layer_height_mm"), 5.0f), "");
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("num_shells_0"), int32_t(-3)),
            "setting 'num_shells_0': -3 is below the minimum 0, which is used");
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("num_shells_0"), int32_t(11)),
            "setting 'num_shells_0': 11 is above the maximum 10, which is used");
  // Null bounds leave nothing to clamp to, however large the value.
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("free"), 1e30f), "");
  // A value of another type than the setting's is no clamp of it.
  EXPECT_EQ(SettingValueCheck::clampNotice(r.nfo("num_shells_0"), 99.0f), "");
}

TEST(SettingValueCheck, AFlowOfZeroIsTakenWithANoticeFromEverySource)
{
  CheckedRegistry r;
  // The shared end of the notices for plain values. What stands before it differs: the setting's
  // name and the 0, or a whole clamp notice followed by a semicolon and the 0.
  const std::string told = " lays no plastic: a run that prints with it is refused";
  for (const Source source : {Source::Python, Source::Scene, Source::File}) {
    // 0 equals the minimum of the flow, so no clamp takes part and the notice comes from the zero
    // rule alone.
    const SettingValueCheck::Decision zero = SettingValueCheck::decide(r.nfo("flow_multiplier_0"), Value::plain(0.0), source);
    EXPECT_FALSE(zero.refused());
    EXPECT_EQ(zero.number, 0.0);
    EXPECT_EQ(zero.notice, "setting 'flow_multiplier_0': 0" + told);
    // Clamped to 0: both are told.
    EXPECT_EQ(SettingValueCheck::decide(r.nfo("flow_multiplier_0"), Value::plain(-1.0), source).notice,
              "setting 'flow_multiplier_0': -1 is below the minimum 0, which is used; 0" + told);
    // A per-layer 0 holds at its height: the notice does not say that every
    // run with it is refused.
    EXPECT_EQ(SettingValueCheck::decide(r.nfo("flow_multiplier_0"), Value::perLayer(2.5, 0.0), source).notice,
              "setting 'flow_multiplier_0': the per-layer value at 2.5 mm, 0, lays no plastic: a run that prints a "
              "layer whose middle gets a flow of 0 is refused");
    // A small flow lays plastic; a free setting at 0 is no flow.
    EXPECT_EQ(SettingValueCheck::decide(r.nfo("flow_multiplier_0"), Value::plain(0.01), source).notice, "");
    EXPECT_EQ(SettingValueCheck::decide(r.nfo("free"), Value::plain(0.0), source).notice, "");
  }
}

TEST(SettingValueCheck, PerLayerPairsPassTheGateOfPlainValues)
{
  CheckedRegistry r;
  bool flag = false;
  // No bounds are given for the bool, yet its per-layer values are held to the range 0 to 1: 0.5
  // passes as it is, and 7 is lowered to 1 with a notice.
  r.s.addBoolSetting(&flag, "flag", "", "C", "", 0);
  const double inf = std::numeric_limits<double>::infinity();
  const struct
  {
    const char *setting;
    double z, value;
    const char *refusal, *notice;
    // Compared only when the pair is not refused, so the 0 in the refused rows has no meaning. A
    // clamped row expects double(0.005f), because the bound is a float: the double 0.005 is a
    // slightly different number and the exact comparison would fail.
    double stored;
  } cases[] = {
    {"free", inf, 1.0, "per-layer height of setting 'free' must be a finite number, not inf", "", 0},
    {"free", -inf, 1.0, "per-layer height of setting 'free' must be a finite number, not -inf", "", 0},
    {"free", 1e39, 1.0,
     "per-layer height of setting 'free' must be a finite number, not 1e+39 (beyond the range of 32-bit floats)", "",
     0},
    {"free", 2.0, inf, "setting 'free' must be a finite number, not inf", "", 0},
    {"free", 2.0, 1e39, "setting 'free' must be a finite number, not 1e+39 (beyond the range of 32-bit floats)", "",
     0},
    {"nozzle_diameter_mm_0", 2.0, 0.0,
     "setting 'nozzle_diameter_mm_0' must be above 0, not 0 (its minimum is 0.001)", "", 0},
    {"free", 2.0, -1.0, "", "", -1.0},
    // Within the range a value keeps its double; outside it is clamped.
    {"z_layer_height_mm", 3.0, 0.25, "", "", 0.25},
    {"z_layer_height_mm", 3.0, 1e-30, "",
     "setting 'z_layer_height_mm': the per-layer value at 3 mm, 1e-30 is below the minimum 0.005, which is used",
     double(0.005f)},
    {"z_layer_height_mm", 3.0, 0.001, "",
     "setting 'z_layer_height_mm': the per-layer value at 3 mm, 0.001 is below the minimum 0.005, which is used",
     double(0.005f)},
    {"z_layer_height_mm", 0.0, 1e6, "",
     "setting 'z_layer_height_mm': the per-layer value at 0 mm, 1e+06 is above the maximum 5, which is used", 5.0},
    // An int's per-layer values are interpolated: they need not be whole.
    {"num_shells_0", 1.0, 2.5, "", "", 2.5},
    {"num_shells_0", 1.0, -4.0, "",
     "setting 'num_shells_0': the per-layer value at 1 mm, -4 is below the minimum 0, which is used", 0.0},
    {"flag", 1.0, 0.5, "", "", 0.5},
    {"flag", 1.0, 7.0, "", "setting 'flag': the per-layer value at 1 mm, 7, is above the maximum 1, which is used",
     1.0},
  };
  for (Source source : {Source::Python, Source::Scene, Source::File}) {
    for (const auto &c : cases) {
      const SettingValueCheck::Decision d =
          SettingValueCheck::decide(r.nfo(c.setting), Value::perLayer(c.z, c.value), source);
      EXPECT_EQ(d.refusal, c.refusal) << c.setting << " " << c.z << " " << c.value;
      EXPECT_EQ(d.notice, c.notice) << c.setting << " " << c.z << " " << c.value;
      if (!d.refused()) {
        EXPECT_EQ(d.number, c.stored) << c.setting << " " << c.value;
        // The height is expected at float precision, unlike the value. The whole heights of these
        // cases are the same in both types, but 0.1 would have to come back as double(0.1f), which
        // is not the double 0.1.
        EXPECT_EQ(d.height, double(float(c.z)));
      }
    }
  }
  // The limit itself is still allowed; a refusal needs a larger count.
  EXPECT_EQ(SettingValueCheck::perLayerCountRefusal(r.nfo("free"), SettingValueCheck::MaxPerLayerEntries), "");
  EXPECT_EQ(SettingValueCheck::perLayerCountRefusal(r.nfo("free"), 300000),
            "setting 'free' takes at most 100000 per-layer values, not 300000");
}

TEST(SettingValueCheck, EachSourceDecidesAsTheOthersButWhereItsRuleSaysOtherwise)
{
  CheckedRegistry r;
  // A scene's fraction is cut toward zero before the bounds are applied. 2.5 becomes 2 and is
  // within the range; -2.9 becomes -2, is then clamped to 0, and the notice therefore speaks of
  // -2. The number 2^40 is whole, so it passes the test for fractions and meets the maximum of 10.
  const struct
  {
    const char *setting;
    double value;
    Source source;
    const char *refusal, *notice;
    double stored;
  } cases[] = {
    // A fraction for an int: truncated from a scene, refused from the others.
    {"num_shells_0", 2.5, Source::Python, "setting 'num_shells_0' takes whole numbers, not 2.5", "", 0},
    {"num_shells_0", 2.5, Source::File, "setting 'num_shells_0' takes whole numbers, not 2.5", "", 0},
    {"num_shells_0", 2.5, Source::Scene, "", "", 2},
    {"num_shells_0", -2.9, Source::Scene, "", "setting 'num_shells_0': -2 is below the minimum 0, which is used", 0},
    // 2^40 for an int: clamped where it has a bound, the notice naming the number given.
    {"num_shells_0", 1099511627776.0, Source::File, "",
     "setting 'num_shells_0': 1.09951e+12 is above the maximum 10, which is used", 10},
    {"num_shells_0", 1099511627776.0, Source::Scene, "",
     "setting 'num_shells_0': 1.09951e+12 is above the maximum 10, which is used", 10},
    {"z_layer_height_mm", 7.0, Source::Python, "",
     "setting 'z_layer_height_mm': 7 is above the maximum 5, which is used", 5},
  };
  for (const auto &c : cases) {
    const SettingValueCheck::Decision d = SettingValueCheck::decide(r.nfo(c.setting), Value::plain(c.value), c.source);
    EXPECT_EQ(d.refusal, c.refusal) << c.setting << " " << c.value << " " << int(c.source);
    EXPECT_EQ(d.notice, c.notice) << c.setting << " " << c.value << " " << int(c.source);
    if (!d.refused()) {
      EXPECT_EQ(d.number, c.stored) << c.setting << " " << c.value << " " << int(c.source);
    }
  }
  // An int setting without bounds refuses what 32 bits do not hold, from every source.
  int32_t seed = 0;
  // With null bounds there is nothing to clamp to. The same 2^40 that num_shells_0 lowers to its
  // maximum of 10 has to be refused here.
  r.s.addIntSetting(&seed, nullptr, nullptr, "seed", "", "C", "", 0);
  for (Source source : {Source::Python, Source::Scene, Source::File}) {
    EXPECT_EQ(SettingValueCheck::decide(r.nfo("seed"), Value::plain(1099511627776.0), source).refusal,
              "setting 'seed' takes whole numbers of 32 bits, not 1.09951e+12");
  }
  // A file's number that the setting holds already is kept, below its minimum too.
  r.height = 0.001f;
  // The number must match what the setting holds as a float, so it is given as double(0.001f); the
  // double 0.001 is not the same number. The decision then carries the keep mark and no clamp
  // notice, although 0.001 is below the minimum of 0.005.
  const SettingValueCheck::Decision kept =
      SettingValueCheck::decide(r.nfo("z_layer_height_mm"), Value::plain(double(0.001f)), Source::File);
  EXPECT_TRUE(kept.keep);
  EXPECT_EQ(kept.notice, "");
  // From Python the same number is clamped even though the setting already holds it.
  EXPECT_EQ(SettingValueCheck::decide(r.nfo("z_layer_height_mm"), Value::plain(double(0.001f)), Source::Python).notice,
            "setting 'z_layer_height_mm': 0.001 is below the minimum 0.005, which is used");
}

TEST(SettingValueCheck, ATextHoldsNoControlCharacterButTheLineFeed)
{
  CheckedRegistry r;
  std::string image;
  r.s.addStringSetting(&image, "image", "", "C", "", 0);
  for (Source source : {Source::Python, Source::Scene, Source::File}) {
    EXPECT_EQ(SettingValueCheck::decide(r.nfo("image"), Value::ofText("a b.png\nsecond line"), source).refusal, "");
    // Bytes are counted from 0, so the carriage return after the y is at byte 1. The message shows
    // it as a backslash and an r, which keeps the control character itself out of the text that is
    // printed.
    EXPECT_EQ(SettingValueCheck::decide(r.nfo("image"), Value::ofText("y\rM104 S300"), source).refusal,
              "setting 'image' takes no control character but the line feed, not 'y\\rM104 S300' (a \\r at byte 1)");
    // These include both ends of the ASCII control range, 0 and 0x1f, and the delete character
    // 0x7f beyond it. The tab is refused as well, although it is ordinary white space. Appending
    // the character to a std::string keeps the zero byte, which a C string would lose.
    for (const char c : {'\0', '\t', '\x01', '\x1b', '\x1f', '\x7f'}) {
      EXPECT_NE(SettingValueCheck::decide(r.nfo("image"), Value::ofText(std::string("a") + c), source).refusal, "")
          << int(c);
    }
  }
  // Through an XML value text too.
  EXPECT_EQ(SettingValueCheck::textRefusal(r.nfo("image"), std::string("a\0b", 3)),
            "setting 'image' takes no control character but the line feed, not 'a\\x00b' (a \\x00 at byte 1)");
  // The last argument says whether a line feed is allowed. With false the one at byte 4 is
  // refused, with true the text of two lines below passes.
  EXPECT_EQ(SettingValueCheck::controlRefusal("the printer's name", "Evil\nM104", false),
            "the printer's name holds a control character (a \\n at byte 4), which would end a line of the G-code: "
            "'Evil\\nM104'");
  EXPECT_EQ(SettingValueCheck::controlRefusal("the value", "two\nlines", true), "");
}

// Past ASCII the same rule: C1 controls and the separators are refused, so
// are bytes of no UTF-8, each named with its byte; other characters pass. A
// selection's text holds none at all, and a text that is none of its choices
// is refused by the character when it breaks the rule.
TEST(SettingValueCheck, TextsAndChoicesPastAsciiFollowTheSameRule)
{
  CheckedRegistry r;
  std::string image;
  int32_t choice = 0;
  r.s.addStringSetting(&image, "image", "", "C", "", 0);
  r.s.addSelectSetting(&choice, {"Generic", "D\xC3\xBCse"}, nullptr, nullptr, "machine", "", "C", "", 0);
  // Positions count bytes, not characters, and name the first byte of the offending one: in the
  // text with U+2028 the a, the line feed and the b take bytes 0 to 2. The allowed line feed is
  // passed over but still shown escaped. The literal with \x9B is split before 2J because a hex
  // escape takes in every hex digit that follows, and the 2 would become part of it.
  const struct
  {
    const char *text, *refusal; // "" when it passes
  } texts[] = {
    {"D\xC3\xBCse \xC3\xB8 \xE6\x97\xA5\xE6\x9C\xAC", ""},
    {"y\xC2\x85M104", "setting 'image' takes no control character but the line feed, not 'y\\u0085M104' (a U+0085 at "
                      "byte 1)"},
    {"\xC2\x9B" "2J", "setting 'image' takes no control character but the line feed, not '\\u009b2J' (a U+009B at byte 0)"},
    {"a\nb\xE2\x80\xA8", "setting 'image' takes no control character but the line feed, not 'a\\nb\\u2028' (a U+2028 "
                          "at byte 3)"},
    {"ab\xE2\x80\xA9", "setting 'image' takes no control character but the line feed, not 'ab\\u2029' (a U+2029 at "
                        "byte 2)"},
    {"y\xFFM104", "setting 'image' takes valid UTF-8 only, not 'y\\xffM104' (an invalid UTF-8 byte \\xff at byte 1)"},
  };
  for (const auto &t : texts) {
    for (Source source : {Source::Python, Source::Scene, Source::File}) {
      EXPECT_EQ(SettingValueCheck::decide(r.nfo("image"), Value::ofText(t.text), source).refusal, t.refusal);
    }
  }
  // The choice is matched by its bytes, so a valid character past ASCII does not stand in the way.
  EXPECT_EQ(SettingValueCheck::decide(r.nfo("machine"), Value::ofText("D\xC3\xBCse"), Source::File).refusal, "");
  EXPECT_EQ(SettingValueCheck::decide(r.nfo("machine"), Value::ofText("Gen\neric"), Source::File).refusal,
            "setting 'machine' takes no control character, not 'Gen\\neric' (a \\n at byte 3)");
  EXPECT_EQ(SettingValueCheck::notAChoice(r.nfo("machine"), "Gen\x7f"),
            "setting 'machine' takes no control character, not 'Gen\\x7f' (a \\x7f at byte 3)");
  EXPECT_EQ(SettingValueCheck::notAChoice(r.nfo("machine"), "Gen\xC2\x85"),
            "setting 'machine' takes no control character, not 'Gen\\u0085' (a U+0085 at byte 3)");
  // The beginning of a choice is not taken for the choice: 'Gen' is not completed to 'Generic'. As
  // it breaks no character rule, the answer is the list of valid values.
  EXPECT_EQ(SettingValueCheck::notAChoice(r.nfo("machine"), "Gen"),
            "string 'Gen' is not a valid value for setting 'machine'; valid values: 'Generic' or 'D\xC3\xBCse'");
  // The byte 0xC0 cannot occur in valid UTF-8, so the text is refused for its encoding and not for
  // a control character. The first argument opens the sentence, which lets the function serve for
  // things that are not settings.
  EXPECT_EQ(SettingValueCheck::controlRefusal("the output file's name", "out\xC0.gcode", false),
            "the output file's name is not valid UTF-8 (an invalid UTF-8 byte \\xc0 at byte 3): 'out\\xc0.gcode'");
}

TEST(SettingValueCheck, XmlValueTextsOfTheWrongKindAreRefused)
{
  CheckedRegistry r;
  bool flag = false;
  r.s.addBoolSetting(&flag, "flag", "", "C", "", 0);
  // Each text has to be read as a number in full: blanks around 0.5 are accepted, the unit in
  // 0.2mm is not. 1e999 is too large for a double and is quoted as it was written. For the int
  // setting the notation counts too: 1e3 is refused although its value is whole.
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
  // In a Lua file the type of the value decides, not its text. The string "2" is refused for a
  // number setting, although the same digits would be a number in an XML attribute, where
  // everything is text.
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
    // A valid line first (of another setting: one given twice is refused as such).
    const bool free = std::string(c.line).rfind("free", 0) == 0;
    writeFile("kind.lua", std::string(free ? "num_shells_0 = 3\n" : "free = 7\n") + c.line + "\n");
    const std::string message = fatalOf([&] { r.s.loadSettings("kind.lua"); });
    // Finding the text at position 0 compares the beginning only. The row for 'Generc' can thus
    // leave out the list of valid values that follows in the full message.
    EXPECT_EQ(message.find(std::string("kind.lua:2: [settings] ") + c.expected), 0u) << message;
    // The valid first line must leave no trace either: free would be 7 or shells 3 if values were
    // stored while the file is being read. The registry serves all the cases, so a stored value
    // would also show in the later ones.
    EXPECT_EQ(r.free, 1.0f) << c.line;
    EXPECT_EQ(r.shells, 2) << c.line;
  }
}

TEST(SettingValueCheck, AChoiceThatIsNoneOfTheValidValuesSaysWhichAreValid)
{
  CheckedRegistry r;
  // The empty text is treated like any other wrong choice and does not select the first one. A
  // suggestion appears only for a near miss: 'Cubik' is one letter away from 'Cubic', while
  // 'NoSuchPattern' resembles none and gets just the count and the ends of the list.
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
  // With three choices, 0 and 2 are the first and the last valid index.
  EXPECT_EQ(SettingValueCheck::choiceIndexRefusal(r.nfo("printer"), 2.0), "");
  EXPECT_EQ(SettingValueCheck::choiceIndexRefusal(r.nfo("printer"), 0.0), "");
  EXPECT_EQ(SettingValueCheck::choiceIndexRefusal(r.nfo("infill_type_0"), 99.0),
            "99 is not a valid value for setting 'infill_type_0': its choices are numbered 0 to 15 ('Automatic' to "
            "'custom9')");
  // One below the first index, one past the last, a fraction between two, and nan. Every ordering
  // comparison with nan is false, so a check that only asked whether the index is below 0 or above
  // 2 would let it through.
  for (double v : {-1.0, 3.0, 0.5, std::nan("")}) {
    EXPECT_NE(SettingValueCheck::choiceIndexRefusal(r.nfo("printer"), v), "") << v;
  }
}

TEST(SettingValueCheck, AnUnknownNameSuggestsTheNearestNames)
{
  CheckedRegistry r;
  // Two swapped letters are near enough for a suggestion. A name that resembles no setting gets
  // the bare message, without a question.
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
  // Lua computes 1/0 as infinity without an error, so it is the gate that stops the value, and the
  // message shows the result, not the expression.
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
  // The text "<no error>" is what fatalOf gives when the load ends without a fatal error. -1 is
  // accepted because free has no minimum and need not be positive.
  EXPECT_EQ(fatalOf([&] { r.s.loadSettings("free.xml"); }), "<no error>");
  EXPECT_EQ(r.free, -1.0f);

  // A clamp loads, reported with the file and line on the error stream.
  writeFile("tiny.xml", "<settings>\n  <z_layer_height_mm value=\"0.000001\"/>\n</settings>\n");
  // The helper hands back what was written to the error stream, so the result of the load is
  // checked inside the lambda.
  const std::string err = quietly([&] { EXPECT_TRUE(r.s.loadSettings("tiny.xml")); });
  // In this report the file and line follow the [settings] tag, while in a refusal they stand
  // before it.
  EXPECT_NE(err.find("[settings] tiny.xml:2: setting 'z_layer_height_mm': 1e-06 is below the minimum 0.005, which is used\n"),
            std::string::npos)
      << err;
  // The setting holds the bound itself, so the exact comparison with 0.005f is right.
  EXPECT_EQ(r.height, 0.005f);
}
