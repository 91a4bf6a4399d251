// Lua settings files: writing, group compaction, reading rules and limits.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

#include "EnumerableSettings.h"
#include "SettingValueCheck.h"
#include "SettingsTestHelpers.h"
#include "../../Cadmo/tests/CommaLocale.h"

using settings_test::quietly;
using settings_test::readFile;
using settings_test::writeFile;

namespace {

// Drives the settings registry through Lua files and in-memory texts, and checks what lands in
// plain variables bound to it. The fixture registers its own members by address, so a load writes
// into them and a test compares them directly, together with the messages produced. The usual path
// is to write a chunk or save the registry into a scratch folder, spoil the variables, load, and
// compare. Two kinds of failure are kept apart: a chunk that does not run makes the plain load
// return false, while a refused value raises a fatal error whose text is compared. Both must leave
// the variables untouched. Many checks therefore rely on the defaults set here, such as a count of
// 3 and a speed of 50.
struct Registry
{
  EnumerableSettings s;
  // Three equal values and one odd one at index 2 give the writer something to fold: one line for
  // the group and one for the exception.
  float temps[4] = {0.4f, 0.4f, 0.5f, 0.4f};
  // lo and hi are the bounds of layer and are registered by address. A layer value of 25 from a
  // file therefore ends as 1.
  float layer = 0.2f, speed = 50.0f, lo = 0.0f, hi = 1.0f;
  // pattern is an index into the labels registered below, so 1 stands for "grid".
  int32_t count = 3, pattern = 1;
  bool flag = true;
  std::string name = "plain";
  // The tuple has room for five floats but four are given here, and the saved line expected below,
  // {1,0.5,0,0.25}, also carries four. Per-layer ratios, in contrast, are written with five.
  Cadmo::Math::Tuple<float, 5> mix{1.0f, 0.5f, 0.0f, 0.25f};
  // The registry receives the addresses of this object's members, so a copied Registry would still
  // have settings pointing into the first one. The tests therefore build each in place and pass it
  // by reference or pointer.
  Registry()
  {
    for (int i = 0; i < 4; ++i) {
      // The shared stem with a numbered end is what makes these four a group, which a file can set
      // with the one name extruder_temp_degree_c. Each has a heading of its own, so a test can see
      // which headings survive compaction.
      s.addFloatSetting(&temps[i], "extruder_temp_degree_c_" + std::to_string(i), "", "Extruder_" + std::to_string(i), "", 0);
    }
    // The two bounds come before the name in this overload. The settings added without them, or
    // with null for both, take values such as a count of -7 unchanged.
    s.addFloatSetting(&layer, &lo, &hi, "z_layer_height_mm", "", "Layers", "", 0);
    s.addFloatSetting(&speed, "print_speed_mm_per_sec", "", "Speed", "", 0);
    s.addIntSetting(&count, nullptr, nullptr, "num_shells", "", "Shells", "", 0);
    s.addBoolSetting(&flag, "enable_ironing", "", "Shells", "", 0);
    s.addStringSetting(&name, "printer", "", "Printer", "", 0);
    // The bound variable holds the position of the choice while the file holds its label, so
    // "cubic" in a file becomes 2 here.
    s.addSelectSetting(&pattern, {"zigzag", "grid", "cubic"}, nullptr, nullptr, "infill_pattern", "", "Infill", "", 0);
    s.addTupleSetting(&mix, nullptr, nullptr, "mixing_ratios", "", "Mixing", "", 0);
    // A button has no value to store. It is registered to show that the writer leaves it out,
    // heading included.
    s.addButtonSetting("optimize", "", "Actions", "", 0, false, [] {});
  }
  // The version text ends up in the first line of the file, as "-- Korvan 1.0".
  bool save(const std::string &path) { return s.saveSettings(path.c_str(), "1.0"); }
  // A false result covers a missing file, an unknown extension and a chunk that fails to run. A
  // refused value does not come back as false but as a fatal error, which the tests catch with
  // fatalOf.
  bool load(const std::string &path) { return s.loadSettings(path.c_str()); }
};

} // namespace

TEST(SettingsFilesLua, GroupsAreCompactedAndReadBack)
{
  settings_test::ScratchFolder here("SettingsFilesLua_GroupsAreCompactedAndReadBack");
  Registry r;
  // quietly runs the lambda and returns what was printed meanwhile, so the expectation on the
  // result has to sit inside the lambda.
  quietly([&] { EXPECT_TRUE(r.save("s.lua")); });
  const std::string text = readFile("s.lua");
  // The date changes with every run, so the header is matched by its shape: the version line, the
  // date line, then an empty line.
  EXPECT_TRUE(std::regex_search(text, std::regex("^-- Korvan 1\\.0\n-- Generated on \\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\n\n")))
      << text;
  // The leading line break ties the name to the start of a line, and the " = " right after it
  // tells the group's line from a member's, which goes on with "_2".
  EXPECT_NE(text.find("\nextruder_temp_degree_c = 0.4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nextruder_temp_degree_c_2 = 0.5\n"), std::string::npos);
  // The blank after each name matches the start of an assignment. Members 0, 1 and 3 hold the
  // group's 0.4, so a line of their own would be redundant.
  for (const char *member : {"extruder_temp_degree_c_0 ", "extruder_temp_degree_c_1 ", "extruder_temp_degree_c_3 "}) {
    EXPECT_EQ(text.find(member), std::string::npos) << member;
  }
  EXPECT_EQ(text.find("-- Actions"), std::string::npos); // only a button: no line
  // The group's line stands under the heading of its first member. Extruder_1 then has nothing
  // left to list and its heading disappears.
  EXPECT_NE(text.find("-- Extruder_0\nextruder_temp_degree_c = 0.4\n"), std::string::npos);
  EXPECT_EQ(text.find("-- Extruder_1"), std::string::npos);
  EXPECT_NE(text.find("enable_ironing = true\n"), std::string::npos);
  EXPECT_NE(text.find("infill_pattern = \"grid\"\n"), std::string::npos);
  EXPECT_NE(text.find("mixing_ratios = {1,0.5,0,0.25}\n"), std::string::npos);

  // The variables are set to values the file does not hold, so a load that did nothing could not
  // pass.
  for (float &t : r.temps) {
    t = 0.0f;
  }
  r.flag = false;
  r.pattern = 0;
  r.mix = Cadmo::Math::Tuple<float, 5>(0.0f);
  quietly([&] { EXPECT_TRUE(r.load("s.lua")); });
  // The group's 0.4 reaches all four members and the line of member 2 then puts 0.5 in its place,
  // which gives 0.4, 0.4, 0.5, 0.4.
  EXPECT_FLOAT_EQ(r.temps[0], 0.4f);
  EXPECT_FLOAT_EQ(r.temps[1], 0.4f);
  EXPECT_FLOAT_EQ(r.temps[2], 0.5f);
  EXPECT_FLOAT_EQ(r.temps[3], 0.4f);
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.pattern, 1);
  EXPECT_FLOAT_EQ(r.mix[3], 0.25f);
}

TEST(SettingsFilesLua, OneLineSetsOneSettingAndErrorsChangeNothing)
{
  settings_test::ScratchFolder here("SettingsFilesLua_OneLineSetsOneSettingAndErrorsChangeNothing");
  Registry r;
  writeFile("one.lua", "z_layer_height_mm = 0.3\n");
  quietly([&] { EXPECT_TRUE(r.load("one.lua")); });
  EXPECT_FLOAT_EQ(r.layer, 0.3f);
  // A file need not be complete: settings it does not name keep their present values.
  EXPECT_FLOAT_EQ(r.speed, 50.0f);
  EXPECT_EQ(r.count, 3);

  // The first line alone would be accepted, as 0.9 lies within 0 to 1. The call on the second line
  // fails because print is not defined, and layer must then still be 0.3, so values are applied
  // only after the chunk has run to its end.
  writeFile("s.lua", "z_layer_height_mm = 0.9\nprint(1)\n");
  const std::string err = quietly([&] { EXPECT_FALSE(r.load("s.lua")); });
  EXPECT_NE(err.find("[settings] error executing script 's.lua'.\n"), std::string::npos);
  EXPECT_FLOAT_EQ(r.layer, 0.3f);

  // None of these files exists, yet the first two are refused for their extension, so that is
  // looked at before the file is. The comparison respects case, and a name without a dot is
  // reported whole as its extension. The two blanks in the last message are part of the expected
  // text.
  struct Case
  {
    const char *path, *message;
  } cases[] = {{"SETTINGS.LUA", "[settings] Extension 'LUA' not supported.\n"},
               {"settings", "[settings] Extension 'settings' not supported.\n"},
               {"missing.lua", "[settings] file  'missing.lua' does not exist.\n"}};
  for (const Case &c : cases) {
    const std::string e = quietly([&] { EXPECT_FALSE(r.load(c.path)); });
    EXPECT_NE(e.find(c.message), std::string::npos) << e;
  }
  // Saving does not create folders: a path into one that does not exist is reported and returns
  // false.
  const std::string e = quietly([&] { EXPECT_FALSE(r.save("no_such_folder/s.lua")); });
  EXPECT_NE(e.find("[settings] could not save file 'no_such_folder/s.lua'."), std::string::npos);
}

TEST(SettingsFilesLua, NumbersIgnoreTheProcessLocale)
{
  settings_test::ScratchFolder here("SettingsFilesLua_NumbersIgnoreTheProcessLocale");
  Registry r;
  writeFile("numbers.lua", "z_layer_height_mm = 0.25\nprint_speed_mm_per_sec = 12.5\n");
  // The object stays alive to the end of the test, so both ways of reading below run under it. A
  // conversion that followed a locale with a decimal comma would stop at the point and read 0.25
  // as 0.
  CommaLocale comma;
  quietly([&] { EXPECT_TRUE(r.load("numbers.lua")); });
  // 0.25 and 12.5 have exact binary forms, so plain equality is right here.
  EXPECT_EQ(r.layer, 0.25f);
  EXPECT_EQ(r.speed, 12.5f);
  // The way back from number to text must use a point as well, not just the parsing.
  EXPECT_EQ(r.s.readValueFromLuaFile("numbers.lua", "z_layer_height_mm"), "0.25");
}

TEST(SettingsFilesLua, ChunksAreBounded)
{
  settings_test::ScratchFolder here("SettingsFilesLua_ChunksAreBounded");
  Registry r;
  // In order: a precompiled chunk, an endless loop that allocates nothing, a text that doubles on
  // each pass, a table that keeps growing, and a syntax error. Each has to end as an ordinary
  // failed load instead of hanging the process or using up its memory.
  const char *chunks[] = {
      "\x1bLuaQ\0binary", "while true do end", "local s = 'x' while true do s = s .. s end",
      "local t = {} for i = 1, 1e9 do t[i] = i end", "z_layer_height_mm = (",
  };
  for (const char *chunk : chunks) {
    writeFile("bad.lua", chunk);
    const std::string e = quietly([&] { EXPECT_FALSE(r.load("bad.lua")) << chunk; });
    EXPECT_NE(e.find("[settings] error executing script 'bad.lua'."), std::string::npos) << chunk;
    // Reading a single value runs the chunk too, so it needs the same bounds. It answers with an
    // empty text.
    EXPECT_EQ(r.s.readValueFromLuaFile("bad.lua", "printer"), "");
    EXPECT_EQ(r.count, 3) << chunk; // nothing is changed
  }
  // Few instructions, each copying 32 MB: bounded by time, not by count.
  writeFile("slow.lua", "num_shells = 9\nlocal a = 'x' for i = 1, 25 do a = a .. a end\n"
                        "while true do local t = a .. 'y' end\n");
  // 25 doublings of one character make 2^25 = 33554432 bytes, and each pass of the loop then
  // builds a new text one byte longer. num_shells = 9 had already been executed when the time ran
  // out, and count must still be 3.
  const std::string e = quietly([&] { EXPECT_FALSE(r.load("slow.lua")); });
  EXPECT_NE(e.find("[settings] error executing script 'slow.lua'."), std::string::npos) << e;
  EXPECT_EQ(r.count, 3);
  // The language itself is available: locals, loops, arithmetic.
  writeFile("calc.lua", "local n = 0 for i = 1, 4 do n = n + i end num_shells = n * 2\n");
  quietly([&] { EXPECT_TRUE(r.load("calc.lua")); });
  // The loop adds 1 + 2 + 3 + 4 = 10, and twice that is 20.
  EXPECT_EQ(r.count, 20);
}

TEST(SettingsFilesLua, TextsWithQuotesAndLineBreaksRoundTrip)
{
  settings_test::ScratchFolder here("SettingsFilesLua_TextsWithQuotesAndLineBreaksRoundTrip");
  Registry r;
  // Each part would break a careless writer: a quote ends a quoted Lua string, a backslash starts
  // an escape, a bare line feed is not allowed inside quotes, and ]] closes the long bracket form.
  const std::string tricky = "say \"hi\"\\ then\nnew line end ]] -- not a comment";
  r.name = tricky;
  quietly([&] { EXPECT_TRUE(r.save("texts.lua")); });
  r.name.clear();
  quietly([&] { EXPECT_TRUE(r.load("texts.lua")); });
  EXPECT_EQ(r.name, tricky);
  // If the quote were written without an escape, the text would end after "injected" and the rest
  // of the line would be read as Lua code.
  r.name = "injected\" os.exit(1) --";
  quietly([&] { EXPECT_TRUE(r.save("texts.lua")); });
  r.name.clear();
  quietly([&] { EXPECT_TRUE(r.load("texts.lua")); });
  EXPECT_EQ(r.name, "injected\" os.exit(1) --");
  // A text holding another control character (a file of an earlier version
  // could) is refused with its line, and the setting keeps its text.
  r.name = "carriage\rreturn\t\x01";
  // The writer accepts control characters and the save succeeds; it is the reader that refuses
  // them.
  quietly([&] { EXPECT_TRUE(r.save("texts.lua")); });
  r.name = "kept";
  // The byte position counts from 0: "carriage" fills bytes 0 to 7, so the \r is at 8. The first
  // such character is the one reported, although the tab and \x01 after it are shown escaped too.
  // The search leaves out the file name and line, which depend on where the writer put the
  // setting.
  std::string refused = settings_test::fatalOf([&] { r.load("texts.lua"); });
  EXPECT_NE(refused.find(": [settings] setting 'printer' takes no control character but the line feed, not "
                         "'carriage\\rreturn\\t\\x01' (a \\r at byte 8)"),
            std::string::npos)
      << refused;
  EXPECT_EQ(r.name, "kept");
}

TEST(SettingsFilesLua, ReadingRules)
{
  settings_test::ScratchFolder here("SettingsFilesLua_ReadingRules");
  Registry r;
  writeFile("rules.lua",
            "infill_pattern = 'grid'\n"
            "mixing_ratios = {9, 8, 'x', 4}\n"
            "num_shells = -7\n"
            "print_speed_mm_per_sec = 12.5\n"
            "printer = 42\n"
            "extruder_temp_degree_c = 0.7\n"
            "extruder_temp_degree_c_1 = 0.1\n"
            "z_layer_height_mm = 25\n");
  const std::string clamped = quietly([&] { EXPECT_TRUE(r.load("rules.lua")); });
  // The file does not mention enable_ironing, so the flag keeps its default.
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.pattern, 1);
  EXPECT_FLOAT_EQ(r.mix[0], 9.0f);
  EXPECT_FLOAT_EQ(r.mix[1], 8.0f);
  EXPECT_FLOAT_EQ(r.mix[2], 0.0f);
  // Reading the list stops at the 'x'. The 4 after it is not taken over, and this component keeps
  // its earlier 0.25.
  EXPECT_FLOAT_EQ(r.mix[3], 0.25f);
  EXPECT_EQ(r.count, -7);
  EXPECT_FLOAT_EQ(r.speed, 12.5f);
  // A text setting accepts a number and stores its digits.
  EXPECT_EQ(r.name, "42");
  EXPECT_FLOAT_EQ(r.temps[0], 0.7f);
  // The member's own line wins over the group's 0.7, which members 0 and 3 keep.
  EXPECT_FLOAT_EQ(r.temps[1], 0.1f);
  EXPECT_FLOAT_EQ(r.temps[3], 0.7f);
  // Values beyond their bounds are clamped, with the file and line.
  EXPECT_FLOAT_EQ(r.layer, 1.0f);
  EXPECT_NE(clamped.find("[settings] rules.lua:8: setting 'z_layer_height_mm': 25 is above the maximum 1, which is "
                         "used"),
            std::string::npos)
      << clamped;

  // A per-layer entry of another form is refused with the line, and nothing changes.
  const struct
  {
    // Entry numbers in the messages count from 1, as Lua does. In the last case {0, {1}} is a
    // valid entry, since ratios may be left out at the end, so the blame falls on entry 2, whose
    // second part is no table.
    const char *list, *refusal;
  } malformed[] = {
    {"key_values = { {0, 1}, {'a', 2} }",
     "entry 2 of the key_values of setting 'z_layer_height_mm' must be a table of two numbers, a height and a value"},
    {"key_values = { {0, 1}, 7, {9, 1} }",
     "entry 2 of the key_values of setting 'z_layer_height_mm' must be a table of two numbers, a height and a value"},
    {"key_values = { {0} }",
     "entry 1 of the key_values of setting 'z_layer_height_mm' must be a table of two numbers, a height and a value"},
    {"key_ratios = { {0, {1, 'x', 0}} }",
     "entry 1 of the key_ratios of setting 'z_layer_height_mm' must be a table of a height and a table of five "
     "numbers"},
    {"key_ratios = { {0, {1}}, {3, 4} }",
     "entry 2 of the key_ratios of setting 'z_layer_height_mm' must be a table of a height and a table of five "
     "numbers"},
  };
  for (const auto &m : malformed) {
    writeFile("keys.lua", std::string("num_shells = 4\nz_layer_height_mm = { value = 0.2, ") + m.list + " }\n");
    std::string refused = settings_test::fatalOf([&] { r.load("keys.lua"); });
    EXPECT_EQ(refused, std::string("keys.lua:2: [settings] ") + m.refusal) << m.list;
    EXPECT_EQ(r.count, -7) << m.list;
  }
  // Values beyond the bounds are clamped (one notice for the list); the lists
  // are sorted by height, equal heights kept in the file's order; a ratio
  // the entry leaves out is 0.
  writeFile("keys.lua",
            "z_layer_height_mm = { value = 0.2,\n"
            "  key_values = { {5, 3}, {0, 0.5}, {2, 7}, {2, 0.25} },\n"
            "  key_ratios = { {3, {0, 1}}, {0, {1}} },\n"
            "  key_values_display_only = true }\n");
  const std::string told = quietly([&] { EXPECT_TRUE(r.load("keys.lua")); });
  auto nfo = r.s.findSettingData("z_layer_height_mm");
  // In the file's order the values 3, 0.5, 7 and 0.25 become 1, 0.5, 1 and 0.25. Sorting by height
  // then puts 0 first and 5 last, and the two entries at height 2 stay as 1 before 0.25.
  EXPECT_EQ(nfo->key_values,
            (std::vector<ParameterNfo::KeyValue>{{0.0, 0.5}, {2.0, 1.0}, {2.0, 0.25}, {5.0, 1.0}}));
  // The statement spans four lines and the notice names the last of them. The first clamped entry
  // in the file's order is quoted, the 3 at 5 mm, and the 7 at height 2 is the one more.
  EXPECT_NE(told.find("[settings] keys.lua:4: setting 'z_layer_height_mm': the per-layer value at 5 mm, 3 is above "
                      "the maximum 1, which is used (and 1 more per-layer value of it clamped)"),
            std::string::npos)
      << told;
  // The two entries change places because 0 sorts before 3. The ratios {1} are filled up to 1, 0,
  // 0, 0, 0.
  ASSERT_EQ(nfo->key_ratios.size(), 2u);
  EXPECT_EQ(nfo->key_ratios[0].first, 0.0f);
  EXPECT_EQ(nfo->key_ratios[0].second[0], 1.0f);
  EXPECT_EQ(nfo->key_ratios[0].second[1], 0.0f);
  EXPECT_EQ(nfo->key_ratios[1].second[1], 1.0f);
  EXPECT_TRUE(nfo->key_values_display_only);

  std::string printer;
  writeFile("printer.lua", "printer = 'my printer'\nnum_shells = 3\nflag = true\nt = {}\n");
  EXPECT_EQ(r.s.readValueFromLuaFile("printer.lua", "printer"), "my printer");
  EXPECT_EQ(r.s.readValueFromLuaFile("printer.lua", "num_shells"), "3");
  // Globals that no setting has can be read as well, but a boolean or a table comes back as an
  // empty text; strings and numbers come back as text.
  EXPECT_EQ(r.s.readValueFromLuaFile("printer.lua", "flag"), "");
  EXPECT_EQ(r.s.readValueFromLuaFile("printer.lua", "t"), "");
  // An empty result alone does not tell a missing file from a missing value. The printed message
  // makes the difference.
  const std::string e = quietly([&] { EXPECT_EQ(r.s.readValueFromLuaFile("none.lua", "printer"), ""); });
  EXPECT_NE(e.find("[settings] No settings file 'none.lua' found."), std::string::npos);
}

TEST(SettingsFilesLua, PerLayerDataAndFieldsRoundTrip)
{
  settings_test::ScratchFolder here("SettingsFilesLua_PerLayerDataAndFieldsRoundTrip");
  Registry r;
  auto layer = r.s.findSettingData("z_layer_height_mm");
  layer->key_values = {{0.0, 0.1}, {2.5, 0.3}, {10.0, 0.25}};
  layer->key_values_display_only = true;
  auto mix = r.s.findSettingData("mixing_ratios");
  Cadmo::Math::Tuple<float, 5> a(0.5f), b(0.125f);
  mix->key_ratios = {{1.0f, a}, {4.0f, b}};
  auto field = r.s.addFieldSetting("infill_density_field", "", "Infill", "", 0);
  // Six voxels take the values 0, 40, 80 up to 200, which fit an unsigned char and all differ, so
  // a mix-up in their order would show.
  field->field.allocate(3, 2, 1);
  for (size_t k = 0; k < field->field.voxels.size(); ++k) {
    field->field.voxels[k] = Cadmo::Math::v4b((unsigned char)(k * 40));
  }
  field->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(-1, 0, 0.5f), Cadmo::Math::v3f(2, 4, 8));
  // A field of a single voxel is the smallest case for the size and payload handling.
  auto single = r.s.addFieldSetting("one_voxel_field", "", "Infill", "", 0);
  single->field.allocate(1, 1, 1);
  single->field.voxels[0] = Cadmo::Math::v4b((unsigned char)200);
  single->field_box = field->field_box;
  auto points = r.s.addUntypedSetting("overhang_points", "Overhang point", "Supports", "", 2147483647);
  // The setting was added without a type. It is given one by hand before its points are filled in.
  points->type = EnumerableSettings::e_OverhangPoints;
  points->overhang_points.resize(1, Cadmo::Math::Tuple<unsigned char, 28>((unsigned char)7));

  quietly([&] { EXPECT_TRUE(r.save("layers.lua")); });
  const std::string text = readFile("layers.lua");
  // A setting with per-layer data takes the table form instead of a plain value. Lua allows the
  // comma before a closing brace, so the writer can end each entry alike.
  EXPECT_NE(text.find("z_layer_height_mm = {\n\tvalue = 0.2,\n\tkey_values = { {0, 0.1}, {2.5, 0.3}, {10, 0.25}, },\n"
                      "\tkey_values_display_only = true,\n}\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\tkey_ratios = { {1, {0.5, 0.5, 0.5, 0.5, 0.5, }}, {4, {0.125, 0.125, 0.125, 0.125, 0.125, }}, },\n"),
            std::string::npos);
  EXPECT_NE(text.find("overhang_points_num = 1\n"), std::string::npos);

  // Copies are taken before the lists are cleared, so the load is compared with what was saved and
  // not with the list it refills.
  const auto savedKeys = layer->key_values;
  layer->key_values.clear();
  mix->key_ratios.clear();
  const auto savedVoxels = field->field.voxels;
  field->field.clear();
  single->field.clear();
  points->overhang_points.clear();
  quietly([&] { EXPECT_TRUE(r.load("layers.lua")); });
  ASSERT_EQ(layer->key_values.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(layer->key_values[k].first, savedKeys[k].first);
    // Per-layer values are stored as double but come back with float precision: 0.1 returns as
    // double(0.1f), which is not the double 0.1. The expected value is narrowed in the same way.
    EXPECT_DOUBLE_EQ(layer->key_values[k].second, double(float(savedKeys[k].second)));
  }
  EXPECT_TRUE(layer->key_values_display_only);
  ASSERT_EQ(mix->key_ratios.size(), 2u);
  EXPECT_EQ(mix->key_ratios[1].second[4], 0.125f);
  EXPECT_EQ(field->field.xsize, 3u);
  EXPECT_EQ(field->field.ysize, 2u);
  EXPECT_EQ(field->field.voxels, savedVoxels);
  EXPECT_EQ(field->field_box.mins[0], -1.0f);
  EXPECT_EQ(field->field_box.maxs[2], 8.0f);
  ASSERT_EQ(single->field.voxels.size(), 1u);
  EXPECT_EQ(single->field.voxels[0][0], 200);
  EXPECT_TRUE(points->overhang_points.empty()); // the Lua form does not read them back
}

// Lua takes at most 2^18 - 1 distinct numbers and texts in one function:
// lists that would hold more are written in chunks, each a function of its
// own, and read back whole; the largest lists the settings take, of distinct
// numbers, in several settings of one file.
TEST(SettingsFilesLua, PerLayerListsOfAnyLengthReadBack)
{
  settings_test::ScratchFolder here("SettingsFilesLua_PerLayerListsOfAnyLengthReadBack");
  Registry r;
  // The limit is 100000 entries, as the refusal at the end of this test spells out.
  const size_t n = SettingValueCheck::MaxPerLayerEntries;
  // Whole numbers of at most six digits: the file's form writes them exactly.
  for (int k = 0; k < 4; ++k) {
    auto temperature = r.s.findSettingData("extruder_temp_degree_c_" + std::to_string(k));
    for (size_t i = 0; i < n; ++i) {
      // The largest value comes from k = 3 and i = 99999: 100000 + 99999 + 21 = 200020, still six
      // digits.
      temperature->key_values.emplace_back(double(i), double(100000 + i + 7 * k));
    }
  }
  auto mix = r.s.findSettingData("mixing_ratios");
  for (size_t i = 0; i < n; ++i) {
    Cadmo::Math::Tuple<float, 5> ratios;
    for (int c = 0; c < 5; ++c) {
      // The five columns cover 200000 to 699999 without overlap. With the heights 0 to 99999, this
      // list alone holds 600000 distinct numbers, well above the 262143 that one Lua function can
      // take.
      ratios[c] = float(200000 + 100000 * c + i);
    }
    mix->key_ratios.emplace_back(float(i), ratios);
  }
  // A short list keeps the form of a table.
  auto layer = r.s.findSettingData("z_layer_height_mm");
  layer->key_values = {{0.0, 0.1}, {2.5, 0.3}};
  // A second registry serves as storage for the expected lists, because those in r are cleared
  // before the load.
  Registry before;
  for (const auto &[name, nfo] : r.s.settingsMap()) {
    before.s.findSettingData(name)->key_values = nfo->key_values;
    before.s.findSettingData(name)->key_ratios = nfo->key_ratios;
  }

  quietly([&] { EXPECT_TRUE(r.save("long.lua")); });
  const std::string text = readFile("long.lua");
  EXPECT_NE(text.find("\tkey_values = { {0, 0.1}, {2.5, 0.3}, },\n"), std::string::npos);
  // A long list is written as a function call that receives the chunks as arguments and joins them
  // into one table. Each chunk, being a function, has its own store of constants.
  EXPECT_NE(text.find("\tkey_ratios = (function(...) local all, t = {...}, {} for p = 1, #all do"), std::string::npos);
  for (const auto &[name, nfo] : r.s.settingsMap()) {
    nfo->key_values.clear();
    nfo->key_ratios.clear();
  }
  quietly([&] { EXPECT_TRUE(r.load("long.lua")); });
  for (const auto &[name, nfo] : r.s.settingsMap()) {
    SCOPED_TRACE(name);
    const auto &expected = *before.s.findSettingData(name);
    // The sizes are asserted first because the loop below indexes both lists. ASSERT also stops at
    // the first difference, where EXPECT could print a failure for each of 100000 entries.
    ASSERT_EQ(nfo->key_values.size(), expected.key_values.size());
    for (size_t i = 0; i < expected.key_values.size(); ++i) {
      ASSERT_EQ(nfo->key_values[i].first, expected.key_values[i].first) << i;
      ASSERT_EQ(nfo->key_values[i].second, double(float(expected.key_values[i].second))) << i;
    }
    ASSERT_EQ(nfo->key_ratios.size(), expected.key_ratios.size());
    for (size_t i = 0; i < expected.key_ratios.size(); ++i) {
      ASSERT_EQ(nfo->key_ratios[i].first, expected.key_ratios[i].first) << i;
      for (int c = 0; c < 5; ++c) {
        ASSERT_EQ(nfo->key_ratios[i].second[c], expected.key_ratios[i].second[c]) << i;
      }
    }
  }

  // One entry more than a setting takes is refused, naming the file and line.
  writeFile("more.lua", "num_shells = 5\nlocal list = {}\nfor i = 1, " + std::to_string(n + 1) +
                            " do list[i] = {i, 1} end\nextruder_temp_degree_c_0 = { value = 1, key_values = list }\n");
  std::string refused = settings_test::fatalOf([&] { r.load("more.lua"); });
  EXPECT_EQ(refused, "more.lua:4: [settings] setting 'extruder_temp_degree_c_0' takes at most 100000 per-layer values, "
                     "not 100001");
  EXPECT_EQ(r.count, 3);
}

// A setting's name (or a group's) given nil sets nothing, which the file did
// not mean: an undefined name reads as nil, and a settings file has no
// library. Refused with the line.
TEST(SettingsFilesLua, ANameGivenNilIsRefused)
{
  settings_test::ScratchFolder here("SettingsFilesLua_ANameGivenNilIsRefused");
  Registry r;
  const struct
  {
    const char *text, *refusal;
  } cases[] = {
    {"num_shells = 5\nz_layer_height_mm = print\n",
     "nil.lua:2: [settings] setting 'z_layer_height_mm' must be a number, not nil (a name a settings file does not "
     "define, such as print, reads as nil)"},
    {"num_shells = 5\nprint_speed_mm_per_sec = math.pi\n", "nil.lua:2: attempt to index global 'math' (a nil value)"},
    {"num_shells = 5\nextruder_temp_degree_c = nil\n",
     "nil.lua:2: [settings] the group 'extruder_temp_degree_c' of numbered settings must be given a value, not nil (a "
     "name a settings file does not define, such as print, reads as nil)"},
    {"num_shells = 5\nprinter = undefined\nenable_ironing = nothing\n",
     "nil.lua:2: [settings] setting 'printer' must be a text, not nil (a name a settings file does not define, such as "
     "print, reads as nil)"},
  };
  for (const auto &c : cases) {
    writeFile("nil.lua", c.text);
    // The throwing form is needed here: for a chunk that fails to run, as with math.pi, the plain
    // load would only return false.
    const std::string refused = settings_test::fatalOf([&] { r.s.loadSettingsOrThrow("nil.lua"); });
    // Each expected text begins with "nil.lua:2: ", so equal positions mean that it starts where
    // the file is first mentioned, whatever prefix comes before. Both searches could also fail and
    // compare equal, which the next check rules out.
    EXPECT_EQ(refused.find(c.refusal), refused.find("nil.lua:2: ")) << refused;
    EXPECT_NE(refused.find(c.refusal), std::string::npos) << refused;
    EXPECT_EQ(r.count, 3) << c.text;
  }
  // A name that is no setting's may be nil (a file's own variables).
  writeFile("nil.lua", "helper = nil\nnum_shells = 5\n");
  quietly([&] { EXPECT_TRUE(r.load("nil.lua")); });
  EXPECT_EQ(r.count, 5);
}

TEST(SettingsFilesLua, PlainValuesReplacePerLayerData)
{
  settings_test::ScratchFolder here("SettingsFilesLua_PlainValuesReplacePerLayerData");
  Registry r;
  auto layer = r.s.findSettingData("z_layer_height_mm");
  layer->key_values = {{0.0, 0.1}, {5.0, 0.3}};
  auto temp2 = r.s.findSettingData("extruder_temp_degree_c_2");
  temp2->key_values = {{0.0, 0.9}};
  writeFile("plain.lua", "z_layer_height_mm = 0.25\nextruder_temp_degree_c = 0.6\n");
  quietly([&] { EXPECT_TRUE(r.load("plain.lua")); });
  EXPECT_TRUE(layer->key_values.empty());
  // A plain group line clears the per-layer data of its members too, even though member 2 is not
  // named in the file.
  EXPECT_TRUE(temp2->key_values.empty());
  // The old list had 0.3 at height 5. The new plain value must now hold at that height.
  EXPECT_FLOAT_EQ(r.s.getFloatAt("z_layer_height_mm", 5.0), 0.25f);
  EXPECT_FLOAT_EQ(r.temps[2], 0.6f);

  // A member's own table form after the group line restores its data.
  writeFile("table.lua", "extruder_temp_degree_c = 0.6\n"
                         "extruder_temp_degree_c_2 = { value = 0.5, key_values = { {0, 1}, {1, 2}, } }\n");
  quietly([&] { EXPECT_TRUE(r.load("table.lua")); });
  // Order matters in this file: the group line drops the list of member 2, and the table after it
  // supplies a new one with two entries.
  EXPECT_EQ(temp2->key_values.size(), 2u);
  EXPECT_FLOAT_EQ(r.temps[2], 0.5f);
  EXPECT_FLOAT_EQ(r.temps[0], 0.6f);

  // A table form without key lists or field describes a setting without them.
  auto mix = r.s.findSettingData("mixing_ratios");
  mix->key_ratios = {{1.0f, Cadmo::Math::Tuple<float, 5>(0.5f)}};
  mix->key_values_display_only = true;
  layer->key_values = {{0.0, 0.1}};
  auto field = r.s.addFieldSetting("painted", "", "Infill", "", 0);
  field->field.allocate(1, 1, 1);
  writeFile("bare.lua", "mixing_ratios = { value = {1, 2, 3, 4} }\n"
                        "z_layer_height_mm = { value = 0.3 }\npainted = { value = 0 }\n");
  quietly([&] { EXPECT_TRUE(r.load("bare.lua")); });
  EXPECT_TRUE(mix->key_ratios.empty());
  // The display flag belongs to the data a table form describes, so leaving it out resets it to
  // false.
  EXPECT_FALSE(mix->key_values_display_only);
  EXPECT_FLOAT_EQ(r.mix[2], 3.0f);
  EXPECT_TRUE(layer->key_values.empty());
  EXPECT_FLOAT_EQ(r.layer, 0.3f);
  // A table with just a value also removes a painted field, so the setting no longer counts as
  // one.
  EXPECT_FALSE(field->isField());
}

TEST(SettingsFilesLua, FieldsThatDoNotMatchAreRefused)
{
  settings_test::ScratchFolder here("SettingsFilesLua_FieldsThatDoNotMatchAreRefused");
  Registry r;
  auto field = r.s.addFieldSetting("painted", "", "Infill", "", 0);
  field->field.allocate(1, 1, 1);
  // The 9 marks the existing field, so a partly applied replacement would be noticed.
  field->field.voxels[0] = Cadmo::Math::v4b((unsigned char)9);
  // For the overflow case, 65536 * 65536 is 2^32 and wraps to 0 in 32 bits, so the product must be
  // formed in a wider type before it is compared with the payload.
  const char *files[] = {
      // inverted box
      "painted = { value = 0, field_sx = 1, field_sy = 1, field_sz = 1, field_box_mm_min_x = 5,"
      " field_box_mm_max_x = 1, field = 'eJxjYGAAAAAEAAE=' }",
      // sizes that overflow 32 bits when multiplied
      "painted = { value = 0, field_sx = 65536, field_sy = 65536, field_sz = 65536, field_box_mm_min_x = 0,"
      " field_box_mm_max_x = 1, field_box_mm_max_y = 1, field_box_mm_max_z = 1, field = 'eJxjYGAAAAAEAAE=' }",
      // a payload far too short for its sizes (refused before allocating 4 GiB)
      "painted = { value = 0, field_sx = 1024, field_sy = 1024, field_sz = 1023, field_box_mm_min_x = 0,"
      " field_box_mm_max_x = 1, field_box_mm_max_y = 1, field_box_mm_max_z = 1, field = 'eJxjYGAAAAAEAAE=' }",
      // payload of another size
      "painted = { value = 0, field_sx = 4, field_sy = 1, field_sz = 1, field_box_mm_min_x = 0,"
      " field_box_mm_max_x = 1, field_box_mm_max_y = 1, field_box_mm_max_z = 1, field = 'eJxjYGAAAAAEAAE=' }",
      // a payload longer than its sizes (eight bytes for one voxel)
      "painted = { value = 0, field_sx = 1, field_sy = 1, field_sz = 1, field_box_mm_min_x = 0,"
      " field_box_mm_max_x = 1, field_box_mm_max_y = 1, field_box_mm_max_z = 1, field = 'eJxjYIAAAAAIAAE=' }",
      // not base64 of zlib data
      "painted = { value = 0, field_sx = 1, field_sy = 1, field_sz = 1, field_box_mm_min_x = 0,"
      " field_box_mm_max_x = 1, field_box_mm_max_y = 1, field_box_mm_max_z = 1, field = 'bm9wZQ==' }",
  };
  for (const char *file : files) {
    writeFile("field.lua", file);
    // Unlike a refused number, a field that does not fit does not fail the load: it returns true,
    // prints a notice, and the setting keeps the field it had.
    const std::string e = quietly([&] { EXPECT_TRUE(r.load("field.lua")); });
    EXPECT_NE(e.find("[settings] "), std::string::npos) << file;
    EXPECT_EQ(field->field.voxels.size(), 1u) << file;
    EXPECT_EQ(field->field.voxels[0][0], 9) << file;
  }
  writeFile("field.lua", "painted = { value = 0, field_sx = 1, field_sy = 1, field_sz = 1, field_box_mm_min_x = 0,"
                         " field_box_mm_max_x = 1, field_box_mm_max_y = 1, field_box_mm_max_z = 1,"
                         " field = 'eJw7wcDAAAADJADJ' }");
  quietly([&] { EXPECT_TRUE(r.load("field.lua")); });
  // A matching field does replace the old one, which shows that the refusals above come from the
  // mismatches and not from the form itself.
  EXPECT_EQ(field->field.voxels[0][0], 200);
}

TEST(SettingsFilesLua, WriteFailuresAreReported)
{
  settings_test::ScratchFolder here("SettingsFilesLua_WriteFailuresAreReported");
  Registry r;
  writeFile("full.lua", "earlier");
  std::string e;
  {
    // The braces end the limit before the checks that follow, so it holds for this one save and
    // not for the later ones.
    test_support::FileGrowthLimit limit(16);
    e = settings_test::errorStreamOf([&] { EXPECT_FALSE(r.save("full.lua")); });
  }
  EXPECT_NE(e.find("[settings] could not save file 'full.lua'."), std::string::npos);
  // The earlier file stays and nothing is left behind.
  EXPECT_EQ(readFile("full.lua"), "earlier");
  // Exactly one entry in the folder means that full.lua is there and no temporary file remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);

  // A settings file kept as a link stays a link; the file it names is written.
  std::filesystem::create_directories("profiles");
  // The target does not exist yet, so the save has to create it through the link. Replacing the
  // link with a regular file would fail the next check.
  std::filesystem::create_symlink("profiles/mine.lua", "linked.lua");
  EXPECT_TRUE(r.save("linked.lua"));
  EXPECT_TRUE(std::filesystem::is_symlink("linked.lua"));
  // rfind with position 0 tests whether the text starts with the given words.
  EXPECT_EQ(readFile("profiles/mine.lua").rfind("-- Korvan 1.0\n", 0), 0u);
}

TEST(SettingsFilesLua, GroupsOfMixedTypesOrNamedLikeASettingRoundTrip)
{
  settings_test::ScratchFolder here("SettingsFilesLua_GroupsOfMixedTypesOrNamedLikeASettingRoundTrip");
  EnumerableSettings s;
  int32_t first = 3;
  float second = 0.5f, third = 0.5f;
  float speed = 1.0f, speeds[2] = {2.0f, 2.0f};
  // mixed_0 is an integer and the other two are floats, so no common line may be written for them,
  // even though mixed_1 and mixed_2 hold the same 0.5.
  s.addIntSetting(&first, nullptr, nullptr, "mixed_0", "", "A", "", 0);
  s.addFloatSetting(&second, "mixed_1", "", "A", "", 0);
  s.addFloatSetting(&third, "mixed_2", "", "A", "", 0);
  // This setting bears the very name that the group of speed_0 and speed_1 would use. A line
  // "speed = 2" would set it instead of the group, so those members have to be written one by one.
  s.addFloatSetting(&speed, "speed", "", "Z", "", 0);
  s.addFloatSetting(&speeds[0], "speed_0", "", "A", "", 0);
  s.addFloatSetting(&speeds[1], "speed_1", "", "A", "", 0);
  quietly([&] { EXPECT_TRUE(s.saveSettings("groups.lua", "1.0")); });
  const std::string text = readFile("groups.lua");
  EXPECT_EQ(text.find("\nmixed = "), std::string::npos) << text;
  EXPECT_NE(text.find("\nspeed = 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nspeed = 2\n"), std::string::npos) << text;
  for (const auto &[name, nfo] : s.settingsMap()) {
    // After a save group_written is set on every setting, including those that were not written
    // through a group line.
    EXPECT_TRUE(nfo->group_written) << name;
  }
  first = 0;
  second = third = speed = speeds[0] = speeds[1] = 0.0f;
  quietly([&] { EXPECT_TRUE(s.loadSettings("groups.lua")); });
  EXPECT_EQ(first, 3);
  EXPECT_FLOAT_EQ(second, 0.5f);
  EXPECT_FLOAT_EQ(third, 0.5f);
  EXPECT_FLOAT_EQ(speed, 1.0f);
  EXPECT_FLOAT_EQ(speeds[0], 2.0f);
  EXPECT_FLOAT_EQ(speeds[1], 2.0f);
}

TEST(SettingsFilesLua, NumbersThatAreNotFiniteAreRefused)
{
  settings_test::ScratchFolder here("SettingsFilesLua_NumbersThatAreNotFiniteAreRefused");
  Registry r;
  // In Lua 1/0 is infinity and 0/0 is not a number, and neither raises an error. 2^31 is finite,
  // but at 2147483648 it is one more than a 32-bit integer can hold.
  const char *lines[] = {"print_speed_mm_per_sec = -1/0", "z_layer_height_mm = 0/0", "mixing_ratios = {0, 1/0}",
                         "extruder_temp_degree_c_3 = -1/0", "num_shells = { value = 2, key_values = { {0, -1/0} } }",
                         "num_shells = 2^31"};
  for (const char *line : lines) {
    // A valid line first (of another setting: one given twice is refused as such).
    const bool shells = std::string(line).rfind("num_shells", 0) == 0;
    writeFile("inf.lua", std::string(shells ? "print_speed_mm_per_sec = 40\n" : "num_shells = 9\n") + line + "\n");
    std::string refused = settings_test::fatalOf([&] { r.load("inf.lua"); });
    // A position of 0 requires the message to begin with the file, the line and the setting, with
    // nothing before them.
    EXPECT_EQ(refused.find("inf.lua:2: [settings] setting '"), 0u) << line << ": " << refused;
    EXPECT_EQ(r.speed, 50.0f);
    EXPECT_EQ(r.layer, 0.2f);
    EXPECT_EQ(r.count, 3) << line;
  }
  // A per-layer height that is not finite is refused too, naming the setting.
  writeFile("inf.lua", "print_speed_mm_per_sec = 40\nnum_shells = { value = 2, key_values = { {1/0, 1} } }\n");
  std::string refused = settings_test::fatalOf([&] { r.load("inf.lua"); });
  EXPECT_EQ(refused, "inf.lua:2: [settings] per-layer height of setting 'num_shells' must be a finite number, not inf");
  EXPECT_EQ(r.count, 3);
}

// The in-memory form: the text is the file's, but for the time of writing,
// and reading it back gives what reading the file gives (floats rounded as
// written, groups, per-layer data), with the same messages on failure.
TEST(SettingsFilesLua, TheTextInMemoryIsTheFileAndReadsBackAlike)
{
  settings_test::ScratchFolder here("SettingsFilesLua_TheTextInMemoryIsTheFileAndReadsBackAlike");
  // The two texts may be written in different seconds, so the date line is cut out before they are
  // compared.
  const auto withoutDate = [](const std::string &text) {
    return std::regex_replace(text, std::regex("\n-- Generated on [^\n]*\n"), "\n");
  };
  // Flattening the variables to floats lets one comparison cover them. The text setting and the
  // per-layer list do not fit in and are compared separately below.
  const auto state = [](Registry &r) {
    return std::vector<float>{r.temps[0], r.temps[1], r.temps[2], r.temps[3], r.layer, r.speed, float(r.count),
                              float(r.flag), float(r.pattern), r.mix[0], r.mix[3]};
  };
  Registry byFile, inMemory;
  for (Registry *r : {&byFile, &inMemory}) {
    // Numbers are written with about six digits, so this one goes out as 0.1 and a third as
    // 0.333333. Both ways of loading have to give the rounded values.
    r->temps[1] = 0.1f + 1e-7f; // not written with all its digits
    r->speed = 1.0f / 3.0f;
    r->name = "a \"quoted\"\nname";
    r->s.findSettingData("z_layer_height_mm")->key_values = {{0.0, 0.1}, {2.5, 1.0 / 3.0}};
  }
  std::string text;
  const std::string saveMessages = quietly([&] { text = inMemory.s.saveSettingsText("1.0"); });
  EXPECT_NE(saveMessages.find("EnumerableSettings::saveSettings"), std::string::npos) << saveMessages;
  quietly([&] { EXPECT_TRUE(byFile.save("s.lua")); });
  EXPECT_EQ(withoutDate(text), withoutDate(readFile("s.lua")));

  // Both registries are spoiled in the same way, so what matches afterwards must come from the
  // load.
  for (Registry *r : {&byFile, &inMemory}) {
    r->temps[1] = r->speed = 7.0f;
    r->count = 9;
    r->name.clear();
    r->s.findSettingData("z_layer_height_mm")->key_values.clear();
  }
  quietly([&] { EXPECT_TRUE(byFile.load("s.lua")); });
  // The second argument takes the place of a file name in messages, as the failing texts below
  // show.
  const std::string loadMessages = quietly([&] { EXPECT_TRUE(inMemory.s.loadSettingsText(text, "kept")); });
  EXPECT_NE(loadMessages.find("EnumerableSettings::loadSettings"), std::string::npos) << loadMessages;
  EXPECT_EQ(state(inMemory), state(byFile));
  // The literal differs from 1.0f / 3.0f, so this exact comparison fails if the unrounded value
  // had been kept.
  EXPECT_EQ(inMemory.speed, 0.333333f) << "rounded as written, not kept";
  EXPECT_EQ(inMemory.name, "a \"quoted\"\nname");
  EXPECT_EQ(inMemory.s.findSettingData("z_layer_height_mm")->key_values,
            byFile.s.findSettingData("z_layer_height_mm")->key_values);

  // A text that does not run changes nothing and says so under its name; a
  // precompiled chunk is refused.
  for (const std::string &bad : {std::string("num_shells = 4\nerror('x')\n"), std::string("\x1bLua")}) {
    const std::string e = quietly([&] { EXPECT_FALSE(inMemory.s.loadSettingsText(bad, "kept")); });
    EXPECT_NE(e.find("[settings] error executing script 'kept'.\n"), std::string::npos) << e;
    // The 3 was restored by the load above after count had been set to 9. The first text assigns 4
    // before it fails, and that must not get through.
    EXPECT_EQ(inMemory.count, 3);
  }
}

// A group's line sets its members alike: a value beyond their bounds is one
// notice with the line, not one for each member.
TEST(SettingsFilesLua, AGroupLineClampedIsOneNotice)
{
  settings_test::ScratchFolder here("SettingsFilesLua_AGroupLineClampedIsOneNotice");
  EnumerableSettings s;
  float temps[3] = {200.0f, 200.0f, 200.0f};
  const float lo = 140.0f, hi = 600.0f;
  for (int i = 0; i < 3; ++i) {
    s.addFloatSetting(&temps[i], &lo, &hi, "extruder_temp_degree_c_" + std::to_string(i), "",
                      "Extruder_" + std::to_string(i), "", 0);
  }
  writeFile("hot.lua", "-- hot\nextruder_temp_degree_c = 900\n");
  quietly([&] { EXPECT_TRUE(s.loadSettingsOrThrow("hot.lua")); });
  // The notice names member 0, the first of the group, and stands for the other two as well.
  EXPECT_EQ(s.takeLoadWarnings(),
            std::vector<std::string>{
                "[settings] hot.lua:2: setting 'extruder_temp_degree_c_0': 900 is above the maximum 600, which is used"});
  for (float t : temps) {
    EXPECT_EQ(t, 600.0f);
  }
}

// A setting, or a group of numbered settings, given twice is refused naming
// both lines, as in an XML file, and changes nothing; a name no setting has
// may be given as often as the chunk likes (a helper variable). The writer
// gives each once.
TEST(SettingsFilesLua, ASettingGivenTwiceIsRefusedNamingBothLines)
{
  settings_test::ScratchFolder here("SettingsFilesLua_ASettingGivenTwiceIsRefusedNamingBothLines");
  const struct
  {
    const char *text, *refusal;
  } cases[] = {
    {"print_speed_mm_per_sec = 40\nnum_shells = 5\nprint_speed_mm_per_sec = 60\n",
     "twice.lua:3: [settings] setting 'print_speed_mm_per_sec' is given twice, on lines 1 and 3"},
    {"extruder_temp_degree_c = 0.3\nx = 1\n\nextruder_temp_degree_c = 0.6\nnum_shells = 1\nnum_shells = 2\n",
     "twice.lua:4: [settings] the group 'extruder_temp_degree_c' of numbered settings is given twice, on lines 1 "
     "and 4"},
    {"for i = 1, 3 do num_shells = i end\n", "twice.lua:1: [settings] setting 'num_shells' is given more than once "
                                            "on line 1"},
    {"num_shells = { value = 2 }\nnum_shells.value = 3\nnum_shells = 4\n",
     "twice.lua:3: [settings] setting 'num_shells' is given twice, on lines 1 and 3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Registry r;
    writeFile("twice.lua", c.text);
    EXPECT_EQ(settings_test::fatalOf([&] { r.s.loadSettingsOrThrow("twice.lua"); }), c.refusal);
    // The plain load raises the same refusal as the throwing form, since a repeated setting is a
    // refused value and not a chunk that fails to run.
    EXPECT_EQ(settings_test::fatalOf([&] { r.load("twice.lua"); }), c.refusal);
    EXPECT_EQ(r.speed, 50.0f);
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(r.temps[0], 0.4f);
  }
  Registry r;
  writeFile("helpers.lua", "x = 1\nx = x + 1\nnum_shells = x\nprint_speed_mm_per_sec = 40\n");
  quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow("helpers.lua")); });
  // x is given twice and ends as 1 + 1 = 2, which num_shells takes over.
  EXPECT_EQ(r.count, 2);
  // What the writer wrote reads back.
  r.temps[2] = 0.7f;
  quietly([&] { EXPECT_TRUE(r.save("mine.lua")); });
  r.temps[2] = 0.0f;
  quietly([&] { EXPECT_TRUE(r.s.loadSettingsOrThrow("mine.lua")); });
  // The file holds a line for the group and one for member 2. Setting a member through both is an
  // override and does not count as given twice.
  EXPECT_EQ(r.temps[2], 0.7f);
}

// A refusal quotes a text value as the XML reader does: in UTF-8, with what
// no text may hold (a control character, a byte of no UTF-8) escaped.
TEST(SettingsFilesLua, RefusalsQuoteValuesAsEscapedUtf8)
{
  settings_test::ScratchFolder here("SettingsFilesLua_RefusalsQuoteValuesAsEscapedUtf8");
  Registry r;
  // Lua itself turns \255 and \027 into single bytes, whereas the last two bytes are already in
  // the file as the UTF-8 form of an accented letter. The refusal escapes the first two and the
  // line feed, and leaves the letter readable.
  writeFile("bytes.lua", "print_speed_mm_per_sec = \"fast\\255\\027[31m\\n\xC3\xA9\"\n");
  EXPECT_EQ(settings_test::fatalOf([&] { r.s.loadSettingsOrThrow("bytes.lua"); }),
            "bytes.lua:1: [settings] setting 'print_speed_mm_per_sec' must be a number, not the string "
            "'fast\\xff\\x1b[31m\\n\xC3\xA9'");
  // XML spells the control character as a character reference. Its values are text to begin with,
  // so the refusal says "not 'fast...'", where the Lua one says "not the string".
  writeFile("bytes.xml", "<print_speed_mm_per_sec value=\"fast&#x1b;[31m\"/>");
  EXPECT_EQ(settings_test::fatalOf([&] { r.s.loadSettingsOrThrow("bytes.xml"); }),
            "bytes.xml:1: [settings] setting 'print_speed_mm_per_sec' must be a number, not 'fast\\x1b[31m'");
}
