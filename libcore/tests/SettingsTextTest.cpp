// Value texts: display text, Lua literal, and values read from text.
#include <gtest/gtest.h>

#include <sstream>

#include "EnumerableSettings.h"

namespace {

// Checks the two texts written for a setting's value, the display text and the Lua literal, and
// the reading of a value back from text. Registry ties settings of several kinds to its own
// variables, so a test can set a variable and look at the text, or set from text and look at the
// variable. Reading is lenient: depending on the kind and the text it takes the readable start,
// clamps, or keeps the old value.
std::string lua(const ParameterNfo &nfo)
{
  std::ostringstream os;
  writeSettingValueLua(os, nfo);
  return os.str();
}

struct Registry
{
  EnumerableSettings s;
  float f = 0.0f, flo = 0.0f, fhi = 100.0f;
  int32_t i = 0, sel = 0;
  bool b = false;
  std::string t;
  Cadmo::Math::Tuple<float, 5> tuple{1.0f, 0.5f, 0.0f, 0.25f};
  Registry()
  {
    // The fifth component gets a value of its own so that tests can show that texts carry only the
    // first four.
    tuple[4] = 9.0f;
    s.addFloatSetting(&f, &flo, &fhi, "f", "", "C", "", 0);
    s.addIntSetting(&i, nullptr, nullptr, "i", "", "C", "", 0);
    s.addBoolSetting(&b, "b", "", "C", "", 0);
    s.addStringSetting(&t, "t", "", "C", "", 0);
    // The repeated choice lets a test tell which of two equal names is picked on reading.
    s.addSelectSetting(&sel, {"one", "two", "two"}, nullptr, nullptr, "sel", "", "C", "", 0);
    s.addTupleSetting(&tuple, nullptr, nullptr, "mix", "", "C", "", 0);
  }
};

} // namespace

TEST(SettingsText, DisplayTextsAndLuaLiterals)
{
  Registry r;
  r.f = 0.1f;
  EXPECT_EQ(r.s.valueToString("f"), "0.1");
  // Floats are written with six significant digits, so 1234567 loses its last digit, in Lua too.
  r.f = 1234567.0f;
  EXPECT_EQ(r.s.valueToString("f"), "1.23457e+06");
  EXPECT_EQ(lua(*r.s.findSettingData("f")), "1.23457e+06");
  r.i = -12;
  EXPECT_EQ(r.s.valueToString("i"), "-12");
  EXPECT_EQ(r.s.valueToString("b"), "False");
  EXPECT_EQ(lua(*r.s.findSettingData("b")), "false");
  r.b = true;
  EXPECT_EQ(r.s.valueToString("b"), "True");
  EXPECT_EQ(lua(*r.s.findSettingData("b")), "true");
  r.t = "two words";
  EXPECT_EQ(r.s.valueToString("t"), "two words");
  EXPECT_EQ(lua(*r.s.findSettingData("t")), "\"two words\"");
  r.sel = 1;
  EXPECT_EQ(lua(*r.s.findSettingData("sel")), "\"two\"");
  EXPECT_EQ(r.s.valueToString("mix"), "(1,0.5,0,0.25)");
  EXPECT_EQ(lua(*r.s.findSettingData("mix")), "{1,0.5,0,0.25}");
  EXPECT_EQ(r.s.valueToString("nothing"), "<missing>");

  ParameterNfo odd;
  // No kind has this number; the Lua text quotes the error marker so that it stays a valid
  // literal.
  odd.type = 11;
  EXPECT_EQ(EnumerableSettings::valueText(odd), "<error>");
  EXPECT_EQ(lua(odd), "\"<error>\"");
  odd.type = EnumerableSettings::e_OverhangPoints;
  EXPECT_EQ(EnumerableSettings::valueText(odd), "");
  EXPECT_EQ(lua(odd), "0");
  // The variable holds 1 but the list of choices is empty, so the text must be empty and not come
  // from past the list's end.
  ParameterNfo noChoice;
  noChoice.type = EnumerableSettings::e_Select;
  noChoice.rawptr = &r.sel;
  EXPECT_EQ(EnumerableSettings::valueText(noChoice), "");
  EXPECT_EQ(lua(noChoice), "\"\"");

  EXPECT_STREQ(EnumerableSettings::typeName(1), "e_Float");
  EXPECT_STREQ(EnumerableSettings::typeName(2), "e_Int");
  EXPECT_STREQ(EnumerableSettings::typeName(3), "e_Bool");
  EXPECT_STREQ(EnumerableSettings::typeName(5), "e_Select");
  EXPECT_STREQ(EnumerableSettings::typeName(4), "e_Unknown");
}

TEST(SettingsText, FloatsAreReadFromTheStartAndClamped)
{
  Registry r;
  // Reading stops at the first character that cannot continue the number, then the bounds 0 and
  // 100 apply. 1e60 is beyond the range of float, yet it ends at the upper bound and is not
  // treated as unreadable.
  struct Case
  {
    const char *text;
    float expected;
  } cases[] = {{"250", 100.0f}, {"-3", 0.0f}, {"42.5", 42.5f}, {"  7", 7.0f},
               {"0.5 mm", 0.5f}, {"+8", 8.0f}, {".25", 0.25f}, {"1e1", 10.0f},
               {"1e60", 100.0f}, {"1e-60", 0.0f}};
  for (const Case &c : cases) {
    // No case expects 50, so a text that is silently skipped shows up.
    r.f = 50.0f;
    r.s.setValueFromString("f", c.text, false);
    EXPECT_FLOAT_EQ(r.f, c.expected) << c.text;
  }
}

TEST(SettingsText, UnreadableNumbersKeepTheValueAndWarn)
{
  Registry r;
  r.f = 12.0f;
  r.i = 5;
  testing::internal::CaptureStderr();
  r.s.setValueFromString("f", "abc", false);
  r.s.setValueFromString("i", "", false);
  // NaN compares false with both bounds, so clamping alone would not keep it out.
  r.s.setValueFromString("f", "nan", false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.f, 12.0f);
  EXPECT_EQ(r.i, 5);
  EXPECT_NE(err.find("[settings] cannot read a number from 'abc' for setting 'f'"), std::string::npos);
  EXPECT_NE(err.find("[settings] cannot read a number from '' for setting 'i'"), std::string::npos);
}

TEST(SettingsText, IntsBoolsTextsAndSelections)
{
  Registry r;
  // This setting has no bounds of its own, so oversized numbers stop at the limits of int32_t.
  struct IntCase
  {
    const char *text;
    int32_t expected;
  } ints[] = {{"7.9", 7}, {"-4x", -4}, {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
  for (const IntCase &c : ints) {
    r.s.setValueFromString("i", c.text, false);
    EXPECT_EQ(r.i, c.expected) << c.text;
  }
  // Only three spellings here give true. The other texts set false and do not keep the old value,
  // and unlike with numbers a leading space is not skipped.
  struct BoolCase
  {
    const char *text;
    bool expected;
  } bools[] = {{"True", true}, {"true", true}, {"1", true}, {"TRUE", false},
               {"yes", false}, {"", false}, {" true", false}};
  for (const BoolCase &c : bools) {
    r.b = !c.expected;
    r.s.setValueFromString("b", c.text, false);
    EXPECT_EQ(r.b, c.expected) << c.text;
  }
  r.s.setValueFromString("t", "two words", false);
  EXPECT_EQ(r.t, "two words");
  r.s.setValueFromString("sel", "two", false);
  EXPECT_EQ(r.sel, 2); // the last equal choice wins
  r.s.setValueFromString("sel", "three", false);
  EXPECT_EQ(r.sel, 2);
  // These markers are what the display text shows when there is no value to show, so writing them
  // back must change nothing, even for a text setting that could hold them.
  for (const char *name : {"f", "i", "b", "t", "sel"}) {
    const std::string before = r.s.valueToString(name);
    r.s.setValueFromString(name, "<missing>", false);
    r.s.setValueFromString(name, "<error>", false);
    EXPECT_EQ(r.s.valueToString(name), before) << name;
  }
  r.s.setValueFromString("unknown", "1", false); // ignored
}

TEST(SettingsText, Tuples)
{
  Registry r;
  // Missing or unreadable components become 0 and do not keep the 7 set before; a fifth number is
  // dropped, and the closing bracket may be absent.
  struct Case
  {
    const char *text;
    float expected[4];
  } cases[] = {{"(1,2)", {1, 2, 0, 0}},     {"(1,2,3,4,5)", {1, 2, 3, 4}}, {"(1,a)", {1, 0, 0, 0}},
               {"()", {0, 0, 0, 0}},        {"", {0, 0, 0, 0}},            {"( 1 , 2 ,3)", {1, 2, 3, 0}},
               {"(0.5,0.25", {0.5f, 0.25f, 0, 0}}};
  for (const Case &c : cases) {
    r.tuple = Cadmo::Math::Tuple<float, 5>(7.0f);
    r.s.setValueFromString("mix", c.text, false);
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(r.tuple[k], c.expected[k]) << c.text << " component " << k;
    }
    EXPECT_FLOAT_EQ(r.tuple[4], 7.0f) << c.text;
  }
}

TEST(SettingsText, BoolBoundsClampAsBytes)
{
  EnumerableSettings s;
  bool v = false, lo = true;
  // Only a lower bound is given: false is 0 and the bound is 1, so the value is raised to true.
  s.addBoolSetting(&v, &lo, nullptr, "b", "", "C", "", 0);
  s.setValueFromString("b", "false", false);
  EXPECT_TRUE(v);
}
