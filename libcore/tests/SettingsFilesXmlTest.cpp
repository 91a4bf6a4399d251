// XML settings files: attributes, walking order, round trips and checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "Cadmo/Errors/Fatal.h"
#include "EnumerableSettings.h"
#include "SettingValueCheck.h"
#include "SettingsTestHelpers.h"
#include "Cadmo/CppHelpers/XmlNesting.h"
#include "../../Cadmo/tests/CommaLocale.h"

using settings_test::quietly;
using settings_test::readFile;
using settings_test::writeFile;

namespace {

struct Registry
{
  EnumerableSettings s;
  float f = 1.0f, lo = 0.25f, skip = 3.0f;
  int32_t i = 2, sel = 0;
  bool b = false;
  std::string t = "two words";
  Cadmo::Math::Tuple<float, 5> mix{1.0f, 2.0f, 3.0f, 4.0f};
  Registry()
  {
    s.addFloatSetting(&f, &lo, nullptr, "f", "", "C", "", 0);
    s.addIntSetting(&i, nullptr, nullptr, "extruder_1", "", "C", "", 0);
    s.addBoolSetting(&b, "b", "", "C", "", 0);
    s.addStringSetting(&t, "t", "", "C", "", 0);
    s.addSelectSetting(&sel, {"a", "b c"}, nullptr, nullptr, "sel", "", "C", "", 0);
    s.addTupleSetting(&mix, nullptr, nullptr, "mix", "", "C", "", 0);
    s.addFloatSetting(&skip, "skipped", "", "C", "", 0, {}, 0, EnumerableSettings::e_SkipInXml);
  }
};

} // namespace

TEST(SettingsFilesXml, EverythingRoundTrips)
{
  settings_test::ScratchFolder here("SettingsFilesXml_EverythingRoundTrips");
  Registry r;
  r.sel = 1;
  r.b = true;
  auto nfo = r.s.findSettingData("f");
  nfo->key_values = {{0.0, 1.5}, {0.0000004, 2.25}};
  auto mix = r.s.findSettingData("mix");
  mix->key_ratios = {{2.0f, Cadmo::Math::Tuple<float, 5>(0.5f)}};
  mix->key_values_display_only = true;
  auto field = r.s.addFieldSetting("fld", "", "C", "", 0);
  field->field.allocate(2, 2, 2);
  field->field.voxels[5] = Cadmo::Math::v4b((unsigned char)77);
  field->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(1.5f, 2, 3));
  auto points = r.s.addUntypedSetting("overhang_points", "", "C", "", 0);
  points->type = EnumerableSettings::e_OverhangPoints;
  points->overhang_points.resize(2, Cadmo::Math::Tuple<unsigned char, 28>((unsigned char)9));
  points->overhang_slices.resize(1, Cadmo::Math::Tuple<unsigned char, 16>((unsigned char)4));
  points->overhang_world_corner_mm_x = -12.5f;
  points->overhang_xy_mm_per_int = 0.001f;
  points->overhang_edited = true;

  quietly([&] { EXPECT_TRUE(r.s.saveSettings("all.xml", "1.0")); });
  const std::string text = readFile("all.xml");
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" ?>", 0), 0u) << text;
  EXPECT_NE(text.find("<f value=\"1\" num_key_values=\"2\" key_values:000:key=\"0.000000\" "
                      "key_values:000:value=\"1.500000\" key_values:001:key=\"0.000000\" "
                      "key_values:001:value=\"2.250000\" key_values_display_only=\"0\" />"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("skipped"), std::string::npos);
  EXPECT_NE(text.find("<t value=\"two words\""), std::string::npos);

  nfo->key_values.clear();
  mix->key_ratios.clear();
  mix->key_values_display_only = false;
  const auto voxels = field->field.voxels;
  field->field.clear();
  points->overhang_points.clear();
  points->overhang_slices.clear();
  points->overhang_world_corner_mm_x = 0;
  r.skip = 9.0f;
  r.sel = 0;
  r.b = false;
  quietly([&] { EXPECT_TRUE(r.s.loadSettings("all.xml")); });
  ASSERT_EQ(nfo->key_values.size(), 2u);
  EXPECT_EQ(nfo->key_values[1], (ParameterNfo::KeyValue{0.0, 2.25}));
  ASSERT_EQ(mix->key_ratios.size(), 1u);
  EXPECT_EQ(mix->key_ratios[0].second[4], 0.5f);
  EXPECT_TRUE(mix->key_values_display_only);
  EXPECT_EQ(field->field.voxels, voxels);
  EXPECT_EQ(field->field_box.maxs[0], 1.5f);
  EXPECT_EQ(points->overhang_points.size(), 2u);
  EXPECT_EQ(points->overhang_points[1][27], 9);
  EXPECT_EQ(points->overhang_slices.size(), 1u);
  EXPECT_EQ(points->overhang_world_corner_mm_x, -12.5f);
  EXPECT_TRUE(points->overhang_edited);
  EXPECT_EQ(r.skip, 9.0f);
  EXPECT_EQ(r.sel, 1);
  EXPECT_TRUE(r.b);
  EXPECT_EQ(r.t, "two words");
}

TEST(SettingsFilesXml, NumbersIgnoreTheProcessLocale)
{
  settings_test::ScratchFolder here("SettingsFilesXml_NumbersIgnoreTheProcessLocale");
  writeFile("read.xml", "<?xml version=\"1.0\" ?>\n<f value=\"0.75\" num_key_values=\"1\" "
                        "key_values:000:key=\"0.25\" key_values:000:value=\"2.5\" />\n");
  CommaLocale comma;
  Registry r;
  auto nfo = r.s.findSettingData("f");
  quietly([&] { EXPECT_TRUE(r.s.loadSettings("read.xml")); });
  EXPECT_EQ(r.f, 0.75f);
  ASSERT_EQ(nfo->key_values.size(), 1u);
  EXPECT_EQ(nfo->key_values[0], (ParameterNfo::KeyValue{0.25, 2.5}));

  // Written under the same locale, a file of either form reads back equal.
  r.f = 1.125f;
  nfo->key_values = {{0.5, 1.75}, {12.25, 3.5}};
  r.mix = Cadmo::Math::Tuple<float, 5>{0.5f, 1.5f, 2.25f, -0.125f};
  for (const char *file : {"written.xml", "written.lua"}) {
    SCOPED_TRACE(file);
    quietly([&] { EXPECT_TRUE(r.s.saveSettings(file, "1.0")); });
    Registry back;
    quietly([&] { EXPECT_TRUE(back.s.loadSettings(file)); });
    EXPECT_EQ(back.f, 1.125f);
    EXPECT_EQ(back.s.findSettingData("f")->key_values, nfo->key_values);
    EXPECT_EQ(back.mix, r.mix);
  }
}

TEST(SettingsFilesXml, FieldsBeyondTheLargestGridAreRefusedBeforeAllocating)
{
  settings_test::ScratchFolder here("SettingsFilesXml_FieldsBeyondTheLargestGridAreRefusedBeforeAllocating");
  Registry r;
  auto field = r.s.addFieldSetting("fld", "", "C", "", 0);
  field->field.allocate(1, 1, 1);
  field->field.voxels[0] = Cadmo::Math::v4b((unsigned char)9);
  // 5.4 MB of payload could inflate to the 4 GiB that 1024 x 1024 x 1000 voxels need.
  const std::string payload(5400000, 'A');
  writeFile("huge.xml", "<?xml version=\"1.0\" ?>\n<fld value=\"0\" field_sx=\"1024\" field_sy=\"1024\" "
                        "field_sz=\"1000\" field_box_mm_min_x=\"0\" field_box_mm_max_x=\"1\" field=\"" +
                            payload + "\" />\n");
  writeFile("huge.lua", "fld = { value = 0, field_sx = 1024, field_sy = 1024, field_sz = 1000, field_box_mm_min_x = 0,"
                        " field_box_mm_max_x = 1, field = '" + payload + "' }\n");
  for (const char *file : {"huge.xml:2", "huge.lua:1"}) {
    const std::string path = std::string(file).substr(0, 8);
    const std::string e = quietly([&] { EXPECT_TRUE(r.s.loadSettings(path.c_str())); });
    EXPECT_NE(e.find(std::string("[settings] ") + file +
                     ": field of 'fld': 1024 x 1024 x 1000 voxels are too many; ignored"),
              std::string::npos)
      << file << ": " << e.substr(0, 300);
    ASSERT_EQ(field->field.voxels.size(), 1u) << file;
    EXPECT_EQ(field->field.voxels[0][0], 9) << file;
  }

  // The largest legal grid round-trips in both forms.
  field->field.allocate(256, 256, 256);
  field->field.voxels[0] = Cadmo::Math::v4b((unsigned char)1);
  field->field.voxels[256 * 256 * 256 - 1] = Cadmo::Math::v4b((unsigned char)254);
  field->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(10, 10, 10));
  for (const char *file : {"largest.xml", "largest.lua"}) {
    quietly([&] { EXPECT_TRUE(r.s.saveSettings(file, "1.0")); });
    Registry back;
    auto backField = back.s.addFieldSetting("fld", "", "C", "", 0);
    quietly([&] { EXPECT_TRUE(back.s.loadSettings(file)); });
    EXPECT_EQ(backField->field.xsize, 256u) << file;
    EXPECT_TRUE(backField->field.voxels == field->field.voxels) << file;
  }
}

TEST(SettingsFilesXml, ValuesFollowTheTextRules)
{
  settings_test::ScratchFolder here("SettingsFilesXml_ValuesFollowTheTextRules");
  Registry r;
  writeFile("v.xml", "<?xml version=\"1.0\" ?>\n<root><f value=\" 0.5 \"/><unknown value=\"1\"><b value=\"True\"/></unknown>"
                     "<t value=\"  spaced out \"/><mix value=\"(1,x)\"/><sel value=\"b c\"/></root>\n");
  quietly([&] { EXPECT_TRUE(r.s.loadSettings("v.xml")); });
  EXPECT_FLOAT_EQ(r.f, 0.5f);
  EXPECT_TRUE(r.b);
  EXPECT_EQ(r.t, "  spaced out ");
  EXPECT_FLOAT_EQ(r.mix[0], 1.0f);
  EXPECT_FLOAT_EQ(r.mix[1], 0.0f);
  EXPECT_EQ(r.sel, 1);
  // A number setting given no number is refused with the element's line.
  writeFile("letters.xml", "<root>\n<f value=\"abc\"/>\n</root>");
  std::string refused = settings_test::fatalOf([&] { r.s.loadSettings("letters.xml"); });
  EXPECT_EQ(refused, "letters.xml:2: [settings] setting 'f' must be a number, not 'abc'");
  EXPECT_FLOAT_EQ(r.f, 0.5f);
  // So is a number followed by more (a unit), and an element without a value.
  // A hexadecimal number is none (a decimal reader would take 0x10 for 0).
  for (const char *element : {"<f value=\"0.2mm\"/>", "<f value=\"0.5 mm\"/>", "<b value=\"maybe\"/>", "<f/>",
                              "<f value=\"0x10\"/>", "<extruder_1 value=\"0x10\"/>", "<f value=\"0x1p4\"/>"}) {
    writeFile("more.xml", std::string("<root>\n") + element + "\n</root>");
    refused = settings_test::fatalOf([&] { r.s.loadSettings("more.xml"); });
    EXPECT_EQ(refused.find("more.xml:2: [settings] setting '"), 0u) << element << ": " << refused;
    EXPECT_FLOAT_EQ(r.f, 0.5f);
    EXPECT_TRUE(r.b);
  }
}

// A text holding a control character but the line feed is refused with the
// element's line, however the document writes it; a reference the parser
// reads as NUL, which it would end the value at, makes the document unreadable.
TEST(SettingsFilesXml, TextsWithControlCharactersAreRefused)
{
  settings_test::ScratchFolder here("SettingsFilesXml_TextsWithControlCharactersAreRefused");
  Registry r;
  const struct
  {
    const char *value, *refusal;
  } cases[] = {
    {"y&#13;M104", "ctl.xml:2: [settings] setting 't' takes no control character but the line feed, not 'y\\rM104' (a "
                   "\\r at byte 1)"},
    {"y&#x1b;M104", "ctl.xml:2: [settings] setting 't' takes no control character but the line feed, not 'y\\x1bM104' "
                    "(a \\x1b at byte 1)"},
    {"y\tM104", "ctl.xml:2: [settings] setting 't' takes no control character but the line feed, not 'y\\tM104' (a "
                "\\t at byte 1)"},
    {"y&#127;", "ctl.xml:2: [settings] setting 't' takes no control character but the line feed, not 'y\\x7f' (a "
                "\\x7f at byte 1)"},
    {"y&#0;M104", "[settings] ctl.xml: line 2: a character reference to NUL, which no value can hold"},
    {"y&#x000;M104", "[settings] ctl.xml: line 2: a character reference to NUL, which no value can hold"},
    // The parser would wrap a long one round.
    {"y&#x100000000;M104", "[settings] ctl.xml: line 2: a character reference beyond 32 bits, which names no "
                           "character (U+10FFFF is the last): '&#x100000000;'"},
    {"y&#18446744073709551616;M104",
     "[settings] ctl.xml: line 2: a character reference beyond 32 bits, which names no character (U+10FFFF is the "
     "last): '&#18446744073709551616;'"},
    {"y&#x;M104", "[settings] ctl.xml: line 2: an empty reference '&#x;', which the parser would read as NUL"},
    {"y&#;M104", "[settings] ctl.xml: line 2: an empty reference '&#;', which the parser would read as NUL"},
  };
  for (const auto &c : cases) {
    writeFile("ctl.xml", std::string("<root>\n<t value=\"") + c.value + "\"/>\n</root>\n");
    std::string refused = settings_test::fatalOf([&] { r.s.loadSettingsOrThrow("ctl.xml"); });
    EXPECT_EQ(refused, c.refusal) << c.value;
    EXPECT_EQ(r.t, "two words");
  }
  // A reference names a Unicode character, with or without a declaration
  // (as the system writes it), in any encoding; one the parser still reads
  // as NUL is refused.
  for (const char *declaration : {"", "<?xml version=\"1.0\" ?>\n", "<?xml version=\"1.0\" encoding=\"latin1\"?>\n"}) {
    r.t.clear();
    writeFile("utf8.xml", std::string(declaration) + "<root>\n<t value=\"y&#256;M104\"/>\n</root>\n");
    quietly([&] { EXPECT_TRUE(r.s.loadSettings("utf8.xml")); });
    EXPECT_EQ(r.t, "y\xc4\x80M104") << declaration;
  }
  writeFile("utf8.xml", "<?xml version=\"1.0\" ?>\n<root>\n<t value=\"y&#x100000000;M104\"/>\n</root>\n");
  EXPECT_EQ(settings_test::fatalOf([&] { r.s.loadSettingsOrThrow("utf8.xml"); }),
            "[settings] utf8.xml: line 3: a character reference beyond 32 bits, which names no character (U+10FFFF "
            "is the last): '&#x100000000;'");
  EXPECT_EQ(r.t, "y\xc4\x80M104");
  writeFile("lf.xml", "<root>\n<t value=\"two&#10;lines\"/>\n</root>\n");
  quietly([&] { EXPECT_TRUE(r.s.loadSettings("lf.xml")); });
  EXPECT_EQ(r.t, "two\nlines");
}

// Character references are decided in one pass with the parser's reading of
// the document, whatever comes before its root: one the parser would not read
// as written makes the file unreadable with its line; one it reads as
// written gives a character the text rule then decides on.
TEST(SettingsFilesXml, CharacterReferencesAreReadAsWrittenOrRefusedWithTheirLine)
{
  settings_test::ScratchFolder here("SettingsFilesXml_CharacterReferencesAreReadAsWrittenOrRefusedWithTheirLine");
  const std::string utf8 = "<?xml version=\"1.0\" ?>\n";
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  const std::string nul = "a character reference to NUL, which no value can hold";
  const struct
  {
    std::string prolog, value;
    std::string refusal; // "" when read: 'text' is the value then
    std::string text;
  } cases[] = {
    {"<!-- a < b -->\n", "y&#0;z", "[settings] r.xml: line 3: " + nul, ""},
    {"<?pi a < b ?>\n", "y&#0;z", "[settings] r.xml: line 3: " + nul, ""},
    {latin1 + "<!-- < -->\n", "y&#256;z", "", "y\xC4\x80z"},
    {utf8, "y&#99999999;z",
     "[settings] r.xml: line 3: a character reference past U+10FFFF, the last character: '&#99999999;'", ""},
    {utf8, "y&#4294967296;z",
     "[settings] r.xml: line 3: a character reference beyond 32 bits, which names no character (U+10FFFF is the "
     "last): '&#4294967296;'",
     ""},
    {utf8, "y&#x10000000A;z",
     "[settings] r.xml: line 3: a character reference beyond 32 bits, which names no character (U+10FFFF is the "
     "last): '&#x10000000A;'",
     ""},
    {utf8, "y&#xDC00;z",
     "[settings] r.xml: line 3: a character reference to U+DC00, a surrogate, which is no character: '&#xDC00;'", ""},
    // Read as written, then refused by the text rule with the element's line.
    {utf8, "y&#x2028;z",
     "r.xml:3: [settings] setting 't' takes no control character but the line feed, not 'y\\u2028z' (a U+2028 at "
     "byte 1)",
     ""},
    {latin1, "y&#128;z",
     "r.xml:3: [settings] setting 't' takes no control character but the line feed, not 'y\\u0080z' (a U+0080 at "
     "byte 1)",
     ""},
    // Read as written.
    {utf8, "D&#252;se &#x65e5;&#x10FFFF;", "", "D\xC3\xBCse \xE6\x97\xA5\xF4\x8F\xBF\xBF"},
    {"<!-- < -->\n" + utf8, "D&#252;se", "", "D\xC3\xBCse"},
    // An ISO-8859-1 document: its bytes and references are the characters
    // of their numbers, stored in UTF-8.
    {latin1, "y&#233;z\xE9", "", "y\xC3\xA9z\xC3\xA9"},
    {"<?xml version='1.0' encoding='windows-1252'?>\n", "&#233;", "", "\xC3\xA9"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prolog + c.value);
    Registry r;
    writeFile("r.xml", c.prolog + "<root>\n<t value=\"" + c.value + "\"/>\n</root>\n");
    if (c.refusal.empty()) {
      quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow("r.xml")); });
      EXPECT_EQ(r.t, c.text);
    } else {
      EXPECT_EQ(settings_test::fatalOf([&] { r.s.loadSettingsOrThrow("r.xml"); }), c.refusal);
      EXPECT_EQ(r.t, "two words");
    }
  }
}

// A long prolog and many distinct references read quickly and exactly (the
// parser asked once per reference read such a file for minutes).
TEST(SettingsFilesXml, ManyReferencesAfterALongPrologAreReadInOnePass)
{
  settings_test::ScratchFolder here("SettingsFilesXml_ManyReferencesAfterALongPrologAreReadInOnePass");
  std::string text = "<?xml version=\"1.0\" ?>\n<!-- " + std::string(400000, 'x') + " -->\n<root>\n<t value=\"";
  std::string expected;
  for (int k = 0; k < 20000; ++k) {
    const int code = 0x4e00 + k;
    char reference[16];
    std::snprintf(reference, sizeof(reference), k % 2 ? "&#x%x;" : "&#%d;", code);
    text += reference;
    expected += char(0xe0 | (code >> 12));
    expected += char(0x80 | ((code >> 6) & 0x3f));
    expected += char(0x80 | (code & 0x3f));
  }
  writeFile("many.xml", text + "\"/>\n</root>\n");
  Registry r;
  quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow("many.xml")); });
  EXPECT_EQ(r.t, expected);
}

// Counts of per-layer values, and numbers, are read as written: a count
// beyond the attributes present or not in decimals is refused with the file
// and line, an integer beyond 32 bits is told as written when clamped.
TEST(SettingsFilesXml, CountsAndNumbersAreReadAsWritten)
{
  settings_test::ScratchFolder here("SettingsFilesXml_CountsAndNumbersAreReadAsWritten");
  const struct
  {
    const char *element, *refusal;
  } cases[] = {
    {"<f value=\"1\" num_key_values=\"1000000000\" key_values:000:key=\"0\" key_values:000:value=\"1\"/>",
     "c.xml:2: [settings] setting 'f' announces 1000000000 key values, but its element holds only 4 attributes"},
    {"<mix value=\"(1,0)\" num_key_ratios=\"2\" key_ratios:000:key=\"0\"/>",
     "c.xml:2: [settings] setting 'mix' announces 2 key ratios, but its element holds only 3 attributes"},
    {"<f value=\"1\" num_key_values=\"0x10\"/>",
     "c.xml:2: [settings] attribute 'num_key_values' of setting 'f' must be a whole number, not '0x10'"},
    {"<f value=\"1\" num_key_values=\"1.5\" a=\"\" b=\"\" c=\"\"/>",
     "c.xml:2: [settings] attribute 'num_key_values' of setting 'f' must be a whole number, not '1.5'"},
    {"<f value=\"1\" num_key_values=\"1\" key_values:000:key=\"0x10\" key_values:000:value=\"1\"/>",
     "c.xml:2: [settings] attribute 'key_values:000:key' of setting 'f' must be a number, not '0x10'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.element);
    Registry r;
    writeFile("c.xml", std::string("<root>\n") + c.element + "\n</root>\n");
    EXPECT_EQ(settings_test::fatalOf([&] { r.s.loadSettingsOrThrow("c.xml"); }), c.refusal);
    EXPECT_FLOAT_EQ(r.f, 1.0f);
    EXPECT_TRUE(r.s.findSettingData("f")->key_values.empty());
  }
  // An integer setting's number beyond 32 bits, clamped to its maximum, is
  // told as written (not as the 32-bit number it saturated to).
  Registry r;
  int32_t n = 3, most = 100;
  r.s.addIntSetting(&n, nullptr, &most, "n", "", "C", "", 0);
  writeFile("n.xml", "<root>\n<n value=\"100000000000000000000000\"/>\n</root>\n");
  const std::string e = quietly([&] { EXPECT_TRUE(r.s.loadSettings("n.xml")); });
  EXPECT_NE(e.find("[settings] n.xml:2: setting 'n': 1e+23 is above the maximum 100, which is used"),
            std::string::npos)
      << e;
  EXPECT_EQ(n, 100);
}

// Per-layer values pass the gate of plain values, by count too; they are
// sorted by height, and an attribute that is not one number is refused.
TEST(SettingsFilesXml, PerLayerValuesPassTheGate)
{
  settings_test::ScratchFolder here("SettingsFilesXml_PerLayerValuesPassTheGate");
  Registry r;
  const auto element = [](const std::vector<std::pair<std::string, std::string>> &pairs) {
    std::string text = "<root>\n<f value=\"1\" num_key_values=\"" + std::to_string(pairs.size()) + "\"";
    for (size_t i = 0; i < pairs.size(); ++i) {
      char index[16];
      std::snprintf(index, sizeof(index), "%03d", int(i));
      text += std::string(" key_values:") + index + ":key=\"" + pairs[i].first + "\" key_values:" + index +
              ":value=\"" + pairs[i].second + "\"";
    }
    return text + "/>\n</root>\n";
  };
  const struct
  {
    std::vector<std::pair<std::string, std::string>> pairs;
    const char *refusal;
  } refused[] = {
    {{{"0", "1"}, {"1e39", "2"}},
     "per-layer height of setting 'f' must be a finite number, not 1e+39 (beyond the range of 32-bit floats)"},
    {{{"0", "1e39"}}, "setting 'f' must be a finite number, not 1e+39 (beyond the range of 32-bit floats)"},
    {{{"0", "nan"}}, "setting 'f' must be a finite number, not nan"},
    {{{"0", "fast"}}, "attribute 'key_values:000:value' of setting 'f' must be a number, not 'fast'"},
    {{{"0.2mm", "1"}}, "attribute 'key_values:000:key' of setting 'f' must be a number, not '0.2mm'"},
  };
  for (const auto &c : refused) {
    writeFile("keys.xml", element(c.pairs));
    std::string message = settings_test::fatalOf([&] { r.s.loadSettings("keys.xml"); });
    EXPECT_EQ(message, std::string("keys.xml:2: [settings] ") + c.refusal);
    EXPECT_TRUE(r.s.findSettingData("f")->key_values.empty());
  }
  // One more than a setting takes.
  std::vector<std::pair<std::string, std::string>> many(SettingValueCheck::MaxPerLayerEntries + 1, {"1", "1"});
  writeFile("keys.xml", element(many));
  std::string message = settings_test::fatalOf([&] { r.s.loadSettings("keys.xml"); });
  EXPECT_EQ(message, "keys.xml:2: [settings] setting 'f' takes at most 100000 per-layer values, not 100001");

  // Clamped to the minimum 0.25 with one notice, and sorted by height.
  writeFile("keys.xml", element({{"5", "3"}, {"0", "-1"}, {"2", "0.1"}}));
  const std::string told = quietly([&] { EXPECT_TRUE(r.s.loadSettings("keys.xml")); });
  EXPECT_EQ(r.s.findSettingData("f")->key_values,
            (std::vector<ParameterNfo::KeyValue>{{0.0, 0.25}, {2.0, 0.25}, {5.0, 3.0}}));
  EXPECT_NE(told.find("[settings] keys.xml:2: setting 'f': the per-layer value at 0 mm, -1 is below the minimum 0.25, "
                      "which is used (and 1 more per-layer value of it clamped)"),
            std::string::npos)
      << told;
}

// A setting given twice is refused naming both lines: which value the file
// means is not clear, and nothing is applied. (The writer gives each once.)
TEST(SettingsFilesXml, ASettingGivenTwiceIsRefusedNamingBothLines)
{
  settings_test::ScratchFolder here("SettingsFilesXml_ASettingGivenTwiceIsRefusedNamingBothLines");
  Registry r;
  writeFile("twice.xml", "<f value=\"3\"/>\n<extruder_1 value=\"5\"/>\n<root>\n<extruder_1 value=\"7\"/>\n</root>\n"
                         "<printer value=\"first\"/>\n<printer value=\"second\"/><printer/>");
  EXPECT_EQ(settings_test::fatalOf([&] { r.s.loadSettingsOrThrow("twice.xml"); }),
            "twice.xml:4: [settings] setting 'extruder_1' is given twice, on lines 2 and 4");
  EXPECT_EQ(settings_test::fatalOf([&] { r.s.loadSettings("twice.xml"); }),
            "twice.xml:4: [settings] setting 'extruder_1' is given twice, on lines 2 and 4");
  EXPECT_EQ(r.i, 2);
  EXPECT_FLOAT_EQ(r.f, 1.0f);
  // One key looked up: refused when it is given twice, read when once.
  EXPECT_EQ(settings_test::fatalOf([&] { EnumerableSettings::readCheckedValue("twice.xml", "printer"); }),
            "twice.xml:7: [settings] setting 'printer' is given twice, on lines 6 and 7");
  EXPECT_EQ(EnumerableSettings::readCheckedValue("twice.xml", "f"), "3");
  std::string v = "unread";
  const std::string e = quietly([&] { v = r.s.readValueFromXmlFile("twice.xml", "printer"); });
  EXPECT_EQ(v, "");
  EXPECT_NE(e.find("twice.xml:7: [settings] setting 'printer' is given twice, on lines 6 and 7"), std::string::npos)
      << e;
  quietly([&] { v = r.s.readValueFromXmlFile("twice.xml", "nothing"); });
  EXPECT_EQ(v, "");
}

TEST(SettingsFilesXml, MissingBrokenAndMismatchedFiles)
{
  settings_test::ScratchFolder here("SettingsFilesXml_MissingBrokenAndMismatchedFiles");
  Registry r;
  std::string e = quietly([&] { EXPECT_FALSE(r.s.loadSettings("missing.xml")); });
  // Each said once, with its cause.
  EXPECT_EQ(e.find("[settings] file '"), std::string::npos) << e;
  EXPECT_NE(e.find("[settings] No settings file 'missing.xml' found.\n"), std::string::npos) << e;
  writeFile("broken.xml", "<f value=\"1\"");
  e = quietly([&] { EXPECT_FALSE(r.s.loadSettings("broken.xml")); });
  EXPECT_NE(e.find("[settings] Warning: could not read settings file 'broken.xml': line 1: a tag never closed"),
            std::string::npos)
      << e;
  EXPECT_EQ(e.find("Reading settings file"), std::string::npos) << e;
  e = quietly([&] { EXPECT_EQ(r.s.readValueFromXmlFile("broken.xml", "f"), ""); });
  EXPECT_NE(e.find("could not read settings file"), std::string::npos);

  auto nfo = r.s.findSettingData("f");
  nfo->key_values = {{1.0, 2.0}};
  // A count of key values beyond the attributes present is refused with the
  // file and line, as a count whose attribute is missing; nothing changes.
  writeFile("counts.xml", "<f value=\"2\" num_key_values=\"2000000000\" field_sx=\"65536\" field_sy=\"65536\""
                          " field_sz=\"65536\" field=\"eJxjYGAAAAAEAAE=\"/>");
  EXPECT_EQ(settings_test::fatalOf([&] { r.s.loadSettings("counts.xml"); }),
            "counts.xml:1: [settings] setting 'f' announces 2000000000 key values, but its element holds only 6 "
            "attributes");
  EXPECT_EQ(nfo->key_values.size(), 1u);
  EXPECT_FLOAT_EQ(r.f, 1.0f);
  writeFile("counts.xml", "<f value=\"2\" field_sx=\"65536\" field_sy=\"65536\""
                          " field_sz=\"65536\" field=\"eJxjYGAAAAAEAAE=\"/>");
  e = quietly([&] { EXPECT_TRUE(r.s.loadSettings("counts.xml")); });
  EXPECT_NE(e.find("[settings] counts.xml:1: field of 'f': 65536 x 65536 x 65536 voxels are too many; ignored"),
            std::string::npos)
    << e;
  EXPECT_TRUE(nfo->key_values.empty());
  EXPECT_FLOAT_EQ(r.f, 2.0f);

  // Overhang payloads must hold exactly their counts of records.
  auto points = r.s.addUntypedSetting("overhang_points", "", "C", "", 0);
  points->type = EnumerableSettings::e_OverhangPoints;
  points->overhang_points.resize(3);
  const char *overhangs[] = {
      "<overhang_points value=\"\" overhang_points_num=\"1\" overhang_points=\"eJxjYCAPAAAAOAAB\""
      " overhang_points_slices_num=\"0\"/>", // two records' bytes for one
      "<overhang_points value=\"\" overhang_points_num=\"2\" overhang_points=\"eJxjYMANAAAcAAE=\""
      " overhang_points_slices_num=\"0\"/>", // one record's bytes for two
      "<overhang_points value=\"\" overhang_points_num=\"-5\" overhang_points=\"eJxjYMANAAAcAAE=\""
      " overhang_points_slices_num=\"0\"/>",
  };
  for (const char *overhang : overhangs) {
    writeFile("overhang.xml", overhang);
    quietly([&] { EXPECT_TRUE(r.s.loadSettings("overhang.xml")); });
    EXPECT_EQ(points->overhang_points.size(), 3u) << overhang;
  }
  writeFile("overhang.xml", "<overhang_points value=\"\" overhang_points_num=\"1\" overhang_points=\"eJxjYMANAAAcAAE=\""
                            " overhang_points_slices_num=\"0\"/>");
  quietly([&] { EXPECT_TRUE(r.s.loadSettings("overhang.xml")); });
  EXPECT_EQ(points->overhang_points.size(), 1u);

  // A plain value replaces earlier per-layer data.
  writeFile("plain.xml", "<f value=\"3\"/>");
  quietly([&] { EXPECT_TRUE(r.s.loadSettings("plain.xml")); });
  EXPECT_TRUE(nfo->key_values.empty());

  // Null pointers from a plugin are empty texts.
  KorvanInterface::EnumerableSettingsInterface &plugin = r.s;
  e = quietly([&] {
    EXPECT_FALSE(plugin.loadSettings(nullptr));
    EXPECT_FALSE(plugin.saveSettings(nullptr, nullptr));
    EXPECT_EQ(plugin.readValueFromXmlFile(nullptr, nullptr), "");
    EXPECT_EQ(plugin.readValueFromLuaFile(nullptr, nullptr), "");
  });
  EXPECT_NE(e.find("[settings] Extension '' not supported."), std::string::npos) << e;

  e = quietly([&] { EXPECT_FALSE(r.s.saveSettings("no_such_folder/a.xml", "")); });
  EXPECT_NE(e.find("[settings] could not save file 'no_such_folder/a.xml'."), std::string::npos);
}

TEST(SettingsFilesXml, TextsRoundTripAndWriteFailuresAreReported)
{
  settings_test::ScratchFolder here("SettingsFilesXml_TextsRoundTripAndWriteFailuresAreReported");
  Registry r;
  for (const std::string tricky : {"a \"quoted\" <tag> & 'x'\nsecond line",
                                   "AT&T <!-- --> <!--> ?> <?pi x?> ]]> &#0; &amp &nbsp; \xC4\x80"}) {
    r.t = tricky;
    quietly([&] { EXPECT_TRUE(r.s.saveSettings("texts.xml", "")); });
    r.t.clear();
    quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow("texts.xml")); });
    EXPECT_EQ(r.t, tricky);
  }

  // A write that fails keeps the earlier file and leaves nothing behind.
  settings_test::ScratchFolder failing("SettingsFilesXml_WriteFailure");
  writeFile("full.xml", "earlier");
  std::string e;
  {
    test_support::FileGrowthLimit limit(16);
    e = settings_test::errorStreamOf([&] { EXPECT_FALSE(r.s.saveSettings("full.xml", "")); });
  }
  EXPECT_NE(e.find("[settings] could not save file 'full.xml'."), std::string::npos);
  EXPECT_EQ(readFile("full.xml"), "earlier");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
}

TEST(SettingsFilesXml, NestingIsMeasuredAsTheParserReadsIt)
{
  struct Case
  {
    const char *text;
    bool within; // at most two levels
  } cases[] = {
      {"<?xml version=\"1.0\" ?>\n<r><a value=\"/>\"/></r>", true},
      {"<a b=\"/>\"><a b='/>'><a b=\"/>\">", false}, // quoted "/>" ends no tag
      {"<r><!-- <a><a><a> --></r>", true},
      {"<r><![CDATA[<a><a><a>]]></r>", true},
      {"<r><a/><a/><a/><a></a><a x=\"1\" /></r>", true},
      {"<!DOCTYPE x \"<a>\"><a><a><a>", false}, // the document type ends at its first '>'
      {"<?xml version=\"a>b\"?><a><a><a>", false},
      {"<?xml version='1.0' encoding=\"UTF-8\" standalone='yes'?><r><a/></r>", true},
      {"<?xml other=\"x\"?><r/>", false},
      {"<a b c'd'>", false},
      {"<r><a>x > y</a><a>'quoted'</a></r>", true},
      {"<1 x=\"<a><a><a><a>\">", false}, // an unknown construct ends at its first '>'
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Cadmo::CppHelpers::xmlNestingWithin(c.text, 2), c.within) << c.text;
  }
  std::string deep;
  for (int k = 0; k < 300; ++k) {
    deep += "<a>";
  }
  EXPECT_FALSE(Cadmo::CppHelpers::xmlNestingWithin(deep));
  EXPECT_TRUE(Cadmo::CppHelpers::xmlNestingWithin(deep.substr(0, 3 * 200)));
}

TEST(SettingsFilesXml, DeepDocumentsAndFoldersAreRefusedNotFollowed)
{
  settings_test::ScratchFolder here("SettingsFilesXml_DeepDocumentsAndFoldersAreRefusedNotFollowed");
  Registry r;
  std::string deep;
  for (int k = 0; k < 200000; ++k) {
    deep += "<a>";
  }
  writeFile("deep.xml", deep + "<f value=\"7\"/>");
  std::filesystem::create_directories("folder.xml");
  for (const char *path : {"deep.xml", "folder.xml"}) {
    std::string e = quietly([&] { EXPECT_FALSE(r.s.loadSettings(path)); });
    EXPECT_NE(e.find(std::string("[settings] Warning: could not read settings file '") + path), std::string::npos) << e;
    e = quietly([&] { EXPECT_EQ(r.s.readValueFromXmlFile(path, "f"), ""); });
    EXPECT_NE(e.find("could not read settings file"), std::string::npos);
  }
  EXPECT_FLOAT_EQ(r.f, 1.0f);
  // CR LF line ends read as LF ends.
  writeFile("crlf.xml", "<?xml version=\"1.0\" ?>\r\n<root>\r\n<f value=\"0.75\"/>\r\n</root>\r\n");
  quietly([&] { EXPECT_TRUE(r.s.loadSettings("crlf.xml")); });
  EXPECT_FLOAT_EQ(r.f, 0.75f);
}

TEST(SettingsFilesXml, ManyPerLayerValuesLoadAndSaveInLinearTime)
{
  settings_test::ScratchFolder here("SettingsFilesXml_ManyPerLayerValuesLoadAndSaveInLinearTime");
  Registry r;
  auto nfo = r.s.findSettingData("f");
  auto mix = r.s.findSettingData("mix");
  // 200,000 attributes in one element: quadratic reading or writing would take minutes.
  for (int i = 0; i < 100000; ++i) {
    nfo->key_values.emplace_back(i * 0.25, double(1 + i % 7));
  }
  for (int i = 0; i < 2000; ++i) {
    mix->key_ratios.push_back({float(i), Cadmo::Math::Tuple<float, 5>(0.125f * float(i % 8))});
  }
  quietly([&] { EXPECT_TRUE(r.s.saveSettings("many.xml", "1.0")); });
  const std::string text = readFile("many.xml");
  EXPECT_NE(text.find("<f value=\"1\" num_key_values=\"100000\" key_values:000:key=\"0.000000\" "
                      "key_values:000:value=\"1.000000\" key_values:001:key=\"0.250000\""),
            std::string::npos);
  EXPECT_NE(text.find(" key_values:99999:value=\"5.000000\" key_values_display_only=\"0\" />"), std::string::npos);
  EXPECT_EQ(text.find("zz."), std::string::npos);
  Registry back;
  quietly([&] { EXPECT_TRUE(back.s.loadSettings("many.xml")); });
  EXPECT_EQ(back.s.findSettingData("f")->key_values, nfo->key_values);
  ASSERT_EQ(back.s.findSettingData("mix")->key_ratios.size(), 2000u);
  EXPECT_EQ(back.s.findSettingData("mix")->key_ratios[1999].second[4], 0.875f);
  EXPECT_EQ(back.s.readValueFromXmlFile("many.xml", "f"), "1");
}

TEST(SettingsFilesXml, LongAttributeListsAreReadAsTheParserReadsThem)
{
  settings_test::ScratchFolder here("SettingsFilesXml_LongAttributeListsAreReadAsTheParserReadsThem");
  // 'extra' filler attributes make the element's list long (or not).
  auto element = [](const std::string &attributes, int extra) {
    std::string text = "<?xml version=\"1.0\" ?>\n<!-- <t value=\"comment\"/> -->\n<t";
    for (int i = 0; i < extra; ++i) {
      text += " pad" + std::to_string(i) + "='" + std::to_string(i) + "'";
    }
    return text + " " + attributes + " />\n";
  };
  for (int extra : {0, 40}) {
    SCOPED_TRACE(extra);
    Registry r;
    const struct
    {
      const char *attributes;
      const char *text; // nullptr: the file is unreadable
    } cases[] = {
      {"value=\"a &amp; b &lt;&gt; &quot;q&quot; &apos;\"", "a & b <> \"q\" '"},
      {"value='&#x41;&#66; x'", "AB x"},
      {"value='&#x41;&#66;&unknown; x'", nullptr}, // an entity XML does not define
      {"value='AT&T'", nullptr},                   // a bare "&"
      {"value = \"spaced\"", "spaced"},
      {"value=\"1\" value=\"2\"", nullptr},
      {"value=\"&#65\"", nullptr},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.attributes);
      writeFile("t.xml", element(c.attributes, extra));
      std::string value;
      const std::string e = quietly([&] { value = r.s.readValueFromXmlFile("t.xml", "t"); });
      if (c.text) {
        EXPECT_EQ(value, c.text);
      } else {
        EXPECT_NE(e.find("[settings] Warning: could not read settings file 't.xml"), std::string::npos) << e;
      }
    }
    writeFile("t.xml", element("value=\"x\" zz.attribute-list=\"0\"", extra));
    EXPECT_EQ(r.s.readValueFromXmlFile("t.xml", "t"), "x");
  }
  // A declaration after a comment decides the references of a long list as
  // the parser's: UTF-8 here (the list was read as single bytes).
  for (int extra : {0, 40}) {
    Registry r;
    std::string text = "<!-- c -->\n<?xml version=\"1.0\" ?>\n<t";
    for (int i = 0; i < extra; ++i) {
      text += " pad" + std::to_string(i) + "='" + std::to_string(i) + "'";
    }
    writeFile("t.xml", text + " value=\"&#233;&#x65e5;\"/>\n");
    std::string value;
    quietly([&] { value = r.s.readValueFromXmlFile("t.xml", "t"); });
    EXPECT_EQ(value, "\xC3\xA9\xE6\x97\xA5") << extra;
  }
  // A value without quotes is read by the parser in a short list only.
  Registry r;
  writeFile("t.xml", element("value=plain", 40));
  const std::string e = quietly([&] { EXPECT_EQ(r.s.readValueFromXmlFile("t.xml", "t"), ""); });
  EXPECT_NE(e.find("could not read settings file"), std::string::npos) << e;
}

// What stands at the top level of a settings document besides its elements,
// comments, blanks and the declaration (the parser would stop there and lose
// every setting after it) refuses the file with the line and what stands
// there, and changes nothing; comments and blanks between elements load.
TEST(SettingsFilesXml, TextBetweenTheSettingsIsRefusedWithItsLine)
{
  settings_test::ScratchFolder here("SettingsFilesXml_TextBetweenTheSettingsIsRefusedWithItsLine");
  const struct
  {
    std::string between;
    std::string refusal; // "" when read
  } cases[] = {
    {"x", "line 3: 'x' stands outside every element"},
    {"&amp;", "line 3: '&amp;' stands outside every element"},
    {"< s value=\"later\" />", "line 3: '< s value=\"later\" />' stands outside every element"},
    {"</t>", "line 3: '</t>' stands outside every element"},
    {"<!DOCTYPE settings>", "line 3: '<!DOCTYPE settings>' stands outside every element"},
    {"<![CDATA[x]]>", "line 3: '<![CDATA[x]]>' stands outside every element"},
    {"  \t", ""},
    {"<!-- a comment -->", ""},
    {"<!-- one -->\n\n<!-- two -->", ""},
    // An instruction is read past, whatever it holds.
    {"<?pi x?>", ""},
    {"<?xml-stylesheet type=\"text/xsl\" href=\"a>b.xsl\"?>", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.between);
    Registry r;
    writeFile("top.xml", "<?xml version=\"1.0\" ?>\n<f value=\"7\"/>\n" + c.between +
                             "\n<t value=\"later\"/>\n<extruder_1 value=\"9\"/>\n");
    if (c.refusal.empty()) {
      quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow("top.xml")); });
      EXPECT_FLOAT_EQ(r.f, 7.0f);
      EXPECT_EQ(r.t, "later");
      EXPECT_EQ(r.i, 9);
    } else {
      EXPECT_EQ(settings_test::fatalOf([&] { r.s.loadSettingsOrThrow("top.xml"); }),
                "[settings] top.xml: " + c.refusal +
                    ", where a settings file holds only elements, comments and blanks");
      EXPECT_FLOAT_EQ(r.f, 1.0f);
      EXPECT_EQ(r.t, "two words");
      EXPECT_EQ(r.i, 2);
    }
  }
}

// The declaration is read as the parser reads it, or the file refused when it
// can be read two ways; nothing is cut or changed (a text cut at a reference
// the parser reads as NUL, "&#x4E41;" read as "A", or f = 25 from
// "&#x10032;&#x10035;"). A document declared ISO-8859-1 keeps its
// characters, stored in UTF-8.
TEST(SettingsFilesXml, DeclarationsAreReadOneWayOrRefused)
{
  settings_test::ScratchFolder here("SettingsFilesXml_DeclarationsAreReadOneWayOrRefused");
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  const struct
  {
    std::string declaration;
    std::string t, f;    // the values written
    std::string refusal; // "" when read
    std::string read;    // t's value then
  } cases[] = {
    {"<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"ISO-8859-1\"?>", "Q&#256;", "1",
     "line 1: an XML declaration that gives its encoding twice", ""},
    {"<?xml version=\"1.0\" encoding=ISO-8859-1?>", "&#x4E41;", "1",
     "line 1: an XML declaration the parser would read otherwise than written (a value not in quotes)", ""},
    {"<?xml version=\"1.0\" foo=\"x encoding='ISO-8859-1'\"?>", "x", "&#x10032;&#x10035;",
     "line 1: an XML declaration the parser would read otherwise than written (a name inside another's value", ""},
    // The parser reads version's value whole: a UTF-8 document.
    {"<?xml version=\"1.0 encoding='ISO-8859-1'\"?>", "Q&#256;", "1", "", "Q\xC4\x80"},
    {"<?xml version=\"1.0 encoding='ISO-8859-1'\"?>", "x", "&#x10032;&#x10035;", "line 3: [settings] setting 'f' "
     "must be a number", ""},
    {latin1, "\xE9t\xE9", "1", "", "\xC3\xA9t\xC3\xA9"},
    {latin1, "&#233;t&#xE9;", "1", "", "\xC3\xA9t\xC3\xA9"},
    // A reference names a Unicode character in every encoding.
    {latin1, "&#256;", "1", "", "\xC4\x80"},
    {latin1, "x", "&#x10032;&#x10035;", "line 3: [settings] setting 'f' must be a number", ""},
    {"<?xml version=\"1.0\"?>", "&#x;", "1", "line 2: an empty reference '&#x;', which the parser would read as NUL",
     ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.declaration + " " + c.t + " " + c.f);
    Registry r;
    writeFile("d.xml", c.declaration + "\n<t value=\"" + c.t + "\"/>\n<f value=\"" + c.f + "\"/>\n");
    if (c.refusal.empty()) {
      quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow("d.xml")); });
      EXPECT_EQ(r.t, c.read);
      EXPECT_FLOAT_EQ(r.f, 1.0f);
    } else {
      const std::string refused = settings_test::fatalOf([&] { r.s.loadSettingsOrThrow("d.xml"); });
      EXPECT_TRUE(refused.find("[settings] d.xml: " + c.refusal) == 0 || refused.find("d.xml:3: ") == 0) << refused;
      EXPECT_NE(refused.find(c.refusal.substr(8)), std::string::npos) << refused;
      EXPECT_EQ(r.t, "two words");
      EXPECT_FLOAT_EQ(r.f, 1.0f);
    }
  }
}

// A file that ends early (a comment never closed, NUL bytes between roots or
// after the last, an element never closed) or holds a bare "&" is refused
// with its line and cause, changing nothing; a stylesheet instruction is read
// past, and a reference names a Unicode character in any encoding. Each is
// told once: by the caller that throws it, or in one warning with its cause.
TEST(SettingsFilesXml, WhatEndsEarlyOrReadsOtherwiseIsRefusedWithItsLineAndCause)
{
  settings_test::ScratchFolder here("SettingsFilesXml_WhatEndsEarlyOrReadsOtherwiseIsRefusedWithItsLineAndCause");
  const std::string later = "<t value=\"later\"/>";
  const struct
  {
    std::string text;
    std::string refusal; // "" when read
    std::string t;       // t's value then
  } cases[] = {
    {"<f value=\"7\"/>\n<!-- " + later + "\n<extruder_1 value=\"9\"/>\n",
     "line 2: a comment never closed: no '-->' follows its '<!--', which would hide everything after it", ""},
    {"<f value=\"7\"/>\n<!--->\n" + later + "\n",
     "line 2: a comment never closed: no '-->' follows its '<!--' ('<!--->' does not close itself), which would "
     "hide everything after it",
     ""},
    {"<f value=\"7\"/>\n<!--->\n" + later + "\n<!-- the end -->\n",
     "line 2: '<!--->', which XML reads as the start of a comment, not a whole one: it would hide everything up to "
     "the next '-->' (line 4)",
     ""},
    {std::string("<settings><f value=\"7\"/></settings>\n\0<settings>", 48) + later + "</settings>\n",
     "line 2: a NUL byte, which no XML document holds: the parser would stop there, losing everything after it (a "
     "file cut short by a crash may end in such bytes)",
     ""},
    {"<f value=\"7\"/>\n" + later + "\n" + std::string(3, '\0'), "line 3: a NUL byte", ""},
    {"<settings>\n<f value=\"7\"/>\n" + later + "\n", "line 1: the element '<settings>' is never closed: the file ends "
                                                     "before its '</settings>'", ""},
    {"<f value=\"7\"/>\n<t value=\"AT&T\"/>\n", "line 2: a bare '&' in 'AT&T', which XML reads as the start of a "
                                               "reference: an ampersand is written '&amp;'", ""},
    {"<f value=\"7\"/>\n<t value=\"a&nbsp;b\"/>\n", "line 2: an entity XML does not define, '&nbsp;'", ""},
    {"<?XML version=\"1.0\"?>\n<f value=\"7\"/>\n", "line 1: an XML declaration written '<?XML', where XML writes "
                                                   "'<?xml' in lower case", ""},
    {"<?xml version=\"1.0\" ENCODING=\"ISO-8859-1\"?>\n<f value=\"7\"/>\n",
     "line 1: an XML declaration naming 'ENCODING', where XML writes 'encoding' in lower case", ""},
    // Read whole.
    {"<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>\n<f value=\"7\"/>\n" + later, "",
     "later"},
    {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<f value=\"7\"/>\n<t value=\"&#256;\xE9\"/>\n", "",
     "\xC4\x80\xC3\xA9"},
    {"<f value=\"7\"/>\n<t value=\"AT&amp;T\"/>\n<!-- a -- b -->\n<!-- <f value=\"8\"/> -->\n", "", "AT&T"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    Registry r;
    writeFile("e.xml", c.text);
    if (c.refusal.empty()) {
      const std::string e = quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow("e.xml")); });
      EXPECT_EQ(e.find("[settings]"), std::string::npos) << e; // (only the timing)
      EXPECT_FLOAT_EQ(r.f, 7.0f);
      EXPECT_EQ(r.t, c.t);
      EXPECT_EQ(EnumerableSettings::readCheckedValue("e.xml", "t"), c.t);
      continue;
    }
    std::string refused = "<no error>";
    const std::string e = quietly([&] {
      try {
        r.s.loadSettingsOrThrow("e.xml");
      } catch (const Cadmo::Errors::Fatal &error) {
        refused = error.message();
      }
    });
    EXPECT_EQ(refused.rfind("[settings] e.xml: " + c.refusal, 0), 0u) << refused;
    EXPECT_EQ(e, "");
    EXPECT_EQ(settings_test::fatalOf([&] { EnumerableSettings::readCheckedValue("e.xml", "t"); }), refused);
    EXPECT_FLOAT_EQ(r.f, 1.0f);
    EXPECT_EQ(r.t, "two words");
    EXPECT_EQ(r.i, 2);
    // The plain calls: one warning with the cause, and nothing else.
    const std::string told = quietly([&] { EXPECT_FALSE(r.s.loadSettings("e.xml")); });
    EXPECT_EQ(told.find("[settings] Warning: could not read settings file 'e.xml': " + c.refusal), told.find('['))
        << told;
    const std::string warning = told.substr(0, told.find('\n') + 1);
    EXPECT_EQ(told.substr(warning.size()).find("[settings]"), std::string::npos) << told; // (then the timing)
    EXPECT_EQ(quietly([&] { EXPECT_EQ(r.s.readValueFromXmlFile("e.xml", "t"), ""); }), warning);
  }
}

// Generated settings files, through the reader itself (long attribute lists
// included): comments closed or not, instructions, NUL bytes and stray text
// between the settings, values holding references, entities and ampersands.
// Each file holding a fault is refused and changes nothing; every other one is
// read whole, every setting after the pieces with its value as written.
TEST(SettingsFilesXml, GeneratedFilesAreReadWholeOrRefused)
{
  settings_test::ScratchFolder here("SettingsFilesXml_GeneratedFilesAreReadWholeOrRefused");
  struct Piece
  {
    std::string text;
    bool fault;
  };
  const Piece between[] = {
    {"", false}, {"\n", false}, {"<!-- c -->", false}, {"<!-- a < b & c -->\n", false},
    {"<?xml-stylesheet href=\"a>b\"?>", false}, {"<!-- <f value=\"8\"/> -->", false},
    {"<!--->", true}, {"<!-- open", true}, {std::string(1, '\0'), true}, {"\n" + std::string(3, '\0'), true},
    {"x", true}, {"&amp;", true}, {"<!-->", true}, {"<!-- a <!-- b -->", true},
  };
  struct Value
  {
    const char *text, *read;
    bool fault;
  };
  const Value values[] = {
    {"&#256;", "\xC4\x80", false}, {"&amp;", "&", false}, {"&lt;", "<", false},    {"&quot;", "\"", false},
    {"&apos;", "'", false},        {"&#x41;", "A", false}, {"Q", "Q", false},      {"-", "-", false},
    {"AT&T", "", true},            {"&T;", "", true},      {"&", "", true},        {"&amp", "", true},
    {"&nbsp;", "", true},          {"&#0;", "", true},     {"&#x;", "", true},     {"&#65", "", true},
  };
  std::mt19937 random(1460);
  int read = 0, refused = 0;
  for (int k = 0; k < 3000; ++k) {
    bool fault = false;
    auto stray = [&] {
      std::string text;
      for (int p = int(random() % 3); p > 0; --p) {
        const Piece &piece = random() % 3 ? between[random() % 6] : between[random() % std::size(between)];
        text += piece.text;
        fault = fault || piece.fault;
      }
      return text;
    };
    std::string value, expected;
    for (int p = int(random() % 4); p > 0; --p) {
      const Value &v = random() % 3 ? values[random() % 8] : values[random() % std::size(values)];
      value += v.text;
      expected += v.read;
      fault = fault || v.fault;
    }
    std::string pads;
    if (random() % 2) {
      for (int p = 0; p < 40; ++p) {
        pads += " pad" + std::to_string(p) + "='" + std::to_string(p) + "'";
      }
    }
    std::string text = random() % 2 ? "<?xml version=\"1.0\"?>\n" : "";
    text += stray() + "<f value=\"7\"/>" + stray() + "\n<t" + pads + " value=\"" + value + "\"/>" + stray() +
            "<extruder_1 value=\"9\"/>" + stray();
    SCOPED_TRACE(::testing::PrintToString(text));
    Registry r;
    writeFile("g.xml", text);
    const std::string refusal = settings_test::fatalOf([&] { r.s.loadSettingsOrThrow("g.xml"); });
    if (fault) {
      ASSERT_NE(refusal, "<no error>");
      ASSERT_EQ(r.t, "two words");
      ASSERT_FLOAT_EQ(r.f, 1.0f);
      ASSERT_EQ(r.i, 2);
      ++refused;
    } else {
      ASSERT_EQ(refusal, "<no error>");
      ASSERT_FLOAT_EQ(r.f, 7.0f);
      ASSERT_EQ(r.t, expected);
      ASSERT_EQ(r.i, 9);
      ++read;
    }
  }
  EXPECT_GT(read, 600);
  EXPECT_GT(refused, 600);
}
