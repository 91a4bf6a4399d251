// set_setting_value from scripts: each kind of argument reaches its form, the
// rules per setting type, warnings that let the script go on, and refusals
// that leave the setting as it was. (The texture form and the relative form
// over a scene box need a GL context: see ApplicationFunctionsGLTest.)
#include "AppScriptTest.h"

#include <stdexcept>

using namespace app_test;

namespace {

// Drives set_setting_value, and at the end set_tesselation_factor, by running short Lua texts
// through the fixture and reading the outcome in C++. run() gives true when the script failed, so
// ASSERT_FALSE(run(...)) is the success case; error() and script->errorLine() then tell what went
// wrong and where. Results land in two places that are checked separately: the service's variables
// (service->f, service->t) and the setting's record from setting(name), with its per-layer values,
// ratios, field and modified mark. Scripts within one test act on the same service, so later
// expectations build on what earlier calls left.
std::vector<double> heights(const ParameterNfo &s)
{
  std::vector<double> h;
  for (const auto &k : s.key_values) {
    h.push_back(k.first);
  }
  return h;
}

} // namespace

TEST_F(AppScriptTest, EachKindOfArgumentReachesItsForm)
{
  // One script makes all seven calls, so an error in one of them ends the script and shows up
  // here. 'layer' is set twice on purpose, the second time with an explicit false for the relative
  // flag.
  ASSERT_FALSE(run("set_setting_value('f', 2.5)\n"
                   "set_setting_value('s', 'hello')\n"
                   "set_setting_value('b', true)\n"
                   "set_setting_value('layer', {[1] = 0.3})\n"
                   "set_setting_value('t', {0.5, 0.25, 0.25})\n"
                   "set_setting_value('layer', {[2] = 0.1}, false)\n"
                   "set_setting_value('fld', 'eJxj5+DkAgAAVAAj', v(1,1,1,0), v(0,0,0,0), v(1,1,1,0))"))
      << error();
  // Exact comparison works because 2.5, like 0.5 and 0.25 below, has an exact binary form as a
  // float.
  EXPECT_EQ(service->f, 2.5f);
  EXPECT_EQ(service->s, "hello");
  EXPECT_TRUE(service->b);
  // The second table replaces the first instead of merging with it: the pair 1 -> 0.3 is gone and
  // only 2 -> 0.1 is left.
  EXPECT_EQ(setting("layer").key_values, (std::vector<ParameterNfo::KeyValue>{{2.0, 0.1}}));
  EXPECT_EQ(service->t[0], 0.5f);
  EXPECT_EQ(service->t[2], 0.25f);
  EXPECT_EQ(setting("fld").field.numVoxels(), 1u);
  for (const char *name : {"f", "s", "b", "layer", "t", "fld"}) {
    EXPECT_TRUE(setting(name).modified) << name;
  }
  // A name must be a string: no form takes a number there.
  EXPECT_TRUE(run("set_setting_value(5, 1)"));
  EXPECT_NE(error().find("No matching overload"), std::string::npos) << error();
}

TEST_F(AppScriptTest, UnknownNamesAreWarningsAndWrongKindsErrors)
{
  // An unknown name: a warning with the script's file and line, and the script goes on.
  ASSERT_FALSE(run("set_setting_value('nope', 1)\n"
                   "set_setting_value('nope', {1, 2})\n"
                   "set_setting_value('s', {[0] = 1})\n"
                   "print('went on')"))
      << error();
  // The expected script name is made of the fixture's and the test's name, so renaming this test
  // means changing this text as well.
  const std::string file = "AppScriptTest_UnknownNamesAreWarningsAndWrongKindsErrors.lua";
  // Looks for a log entry that starts with the given place and message; whatever follows the
  // prefix is left open. The wide text is narrowed character by character, which is enough for the
  // ASCII expected here.
  const auto warned = [&](int line) {
    const std::string start = file + ":" + std::to_string(line) + ": [set_setting_value] unknown setting 'nope'";
    for (const std::wstring &printed : script->log()) {
      if (std::string(printed.begin(), printed.end()).compare(0, start.size(), start) == 0) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(warned(1));
  EXPECT_TRUE(warned(2));
  // Per-layer values for the text setting 's' only cause a warning, while the same kind of table
  // for 'i' further down is an error that ends the script.
  EXPECT_TRUE(logged("[set_setting_value] cannot specify per-layer values for setting 's'\n"));
  EXPECT_TRUE(logged("went on"));
  // The warning also reaches err, there with "[lua] " in front of the file and line.
  EXPECT_NE(err.find("[lua] " + file + ":1: [set_setting_value] unknown setting 'nope'"), std::string::npos) << err;
  EXPECT_TRUE(setting("s").key_values.empty());

  // A value of the wrong kind: an error with its line; the setting stays.
  // The error names the kind the setting takes.
  const struct
  {
    // 'message' is the part after the "[set_setting_value] " prefix, which the loop adds.
    const char *call, *message;
  } wrong[] = {{"set_setting_value('f', true)", "setting 'f' must be a number, not true"},
               {"set_setting_value('i', {[0] = 1})", "setting 'i' must be a whole number, not per-layer values"},
               {"set_setting_value('t', 3)", "setting 't' must be mixing ratios (numbers), not the number 3"},
               {"set_setting_value('b', 1)", "setting 'b' must be true or false, not the number 1"},
               {"set_setting_value('f', 'fast')", "setting 'f' must be a number, not the string 'fast'"}};
  for (const auto &w : wrong) {
    ASSERT_TRUE(run(std::string("print('first')\n") + w.call)) << w.call;
    EXPECT_EQ(script->errorLine(), 2) << error();
    EXPECT_NE(error().find(std::string("[set_setting_value] ") + w.message), std::string::npos) << error();
  }
  // These are the fixture's starting values. Both refused calls for 'f' must leave its 1.0 and its
  // modified mark alone.
  EXPECT_EQ(service->f, 1.0f);
  EXPECT_EQ(service->i, 3);
  EXPECT_FALSE(service->b);
  EXPECT_FALSE(setting("f").modified);
}

TEST_F(AppScriptTest, NumbersAreTruncatedAndKeptWithinBoundsAndOptions)
{
  // The choices are 'a', 'b' and 'c' with indices 0 to 2; a number picks by index and a text by
  // name, so 2 and 'c' both give 2. Neighbouring entries differ (1, 2, 0, 2, 0), so the count
  // below says nothing about choosing the current value again.
  const std::pair<const char *, int32_t> selections[] = {{"1", 1}, {"2", 2}, {"0", 0}, {"'c'", 2}, {"'a'", 0}};
  int calls = 0;
  for (const auto &[value, expected] : selections) {
    ASSERT_FALSE(run(std::string("set_setting_value('sel', ") + value + ")")) << error();
    EXPECT_EQ(service->sel, expected) << value;
    // Each accepted call must raise the selection count by exactly one; EXPECT_EQ evaluates
    // ++calls once.
    EXPECT_EQ(service->selections, ++calls) << value;
  }
  // A text or number that names no choice is an error with its line; the
  // selection stays.
  const char *wrong[] = {"'zz'", "''", "1.9", "7", "-3", "0/0"};
  for (const char *value : wrong) {
    ASSERT_TRUE(run(std::string("set_setting_value('sel', 'b')\nset_setting_value('sel', ") + value + ")")) << value;
    EXPECT_EQ(service->sel, 1) << value;
    EXPECT_EQ(script->errorLine(), 2) << error();
    EXPECT_NE(error().find("is not a valid value for setting 'sel'"), std::string::npos) << error();
  }
  // The loop above checks just the wording common to texts and numbers; the full message with its
  // list of choices is checked once here.
  ASSERT_TRUE(run("set_setting_value('sel', 'zz')"));
  EXPECT_NE(error().find("[set_setting_value] string 'zz' is not a valid value for setting 'sel'; valid values: "
                         "'a', 'b' or 'c'"),
            std::string::npos)
      << error();

  // Integers drop their fraction and then stay within 0 and 10: 12.7 ends at 10, 4.99 at 4. For
  // -1e30 the bound has to be applied while the value is still floating point, since converting it
  // to int32_t directly is undefined in C++.
  const std::pair<const char *, int32_t> integers[] = {{"12.7", 10}, {"-0.5", 0}, {"4.99", 4}, {"-1e30", 0}};
  for (const auto &[value, expected] : integers) {
    ASSERT_FALSE(run(std::string("set_setting_value('i', ") + value + ")")) << error();
    EXPECT_EQ(service->i, expected) << value;
  }
  // A float setting keeps sign and fraction, unlike 'i' above.
  ASSERT_FALSE(run("set_setting_value('f', -7.25)")) << error();
  EXPECT_EQ(service->f, -7.25f);
}

TEST_F(AppScriptTest, ChangeCallbacksRunAndTheirFailureIsAnError)
{
  int changes = 0;
  // The callback refers to the local counter; it is replaced below, before the counter goes out of
  // scope.
  setting("i").on_change = [&] { ++changes; };
  ASSERT_FALSE(run("set_setting_value('i', 5)")) << error();
  EXPECT_EQ(changes, 1);
  setting("i").on_change = [] { throw std::runtime_error("no"); };
  // Cleared by hand so that the last check speaks about the failing call alone. A callback that
  // throws turns the call into a script error and must leave the mark unset.
  setting("i").modified = false;
  EXPECT_TRUE(run("set_setting_value('i', 6)"));
  EXPECT_NE(error().find("[set_setting_value] could not exectute callback function from setting 'i'."),
            std::string::npos)
      << error();
  EXPECT_FALSE(setting("i").modified);
}

TEST_F(AppScriptTest, WithoutASelectedServiceNothingCanBeSet)
{
  // An empty name means no service is selected. That is found before anything else is looked at:
  // 'nope' gives this error and not the unknown-setting warning, and the text 'AAAA' is not
  // reported as bad packed data.
  app.m_CurrentService.clear();
  for (const char *text : {"set_setting_value('i', 5)", "set_setting_value('nope', 5)",
                           "set_setting_value('layer', {}, true)",
                           "set_setting_value('fld', 'AAAA', v(1,1,1,0), v(0,0,0,0), v(1,1,1,0))"}) {
    EXPECT_TRUE(run(text)) << text;
    EXPECT_NE(error().find("[set_setting_value] no service selected"), std::string::npos) << error();
  }
  // A name that belongs to no service counts as none selected, just like the empty name.
  app.m_CurrentService = "Gone";
  EXPECT_TRUE(run("set_setting_value('i', 5)"));
  EXPECT_NE(error().find("[set_setting_value] no service selected"), std::string::npos) << error();
  EXPECT_EQ(service->i, 3);
}

TEST_F(AppScriptTest, PerLayerValuesAreSortedByHeight)
{
  ParameterNfo &layer = setting("layer");
  // A one-voxel field is put in place so that the check for an empty field below can show that
  // per-layer values drop it.
  layer.field.allocate(1, 1, 1);
  // Lua walks a table's keys in no promised order, so the heights have to be sorted after reading;
  // they are written as 5, 0, 2.5 here.
  ASSERT_FALSE(run("set_setting_value('layer', {[5] = 1, [0] = 2, [2.5] = 3})")) << error();
  EXPECT_EQ(heights(layer), (std::vector<double>{0.0, 2.5, 5.0}));
  // The value must travel with its key: height 0 was given 2, although 1 is written first.
  EXPECT_EQ(layer.key_values[0].second, 2.0);
  EXPECT_TRUE(layer.field.empty());
  // Without a view the relative form adds nothing.
  ASSERT_FALSE(run("set_setting_value('layer', {[5] = 1, [0] = 2, [2.5] = 3}, true)")) << error();
  EXPECT_EQ(heights(layer), (std::vector<double>{0.0, 2.5, 5.0}));
  // A key or value that is not a number is refused, and nothing changes.
  for (const auto &[text, given] : {std::pair<const char *, const char *>{"{[1] = 'x'}", "the string 'x' as a value"},
                                    {"{x = 4}", "the string 'x' as a key"},
                                    {"{[1] = true}", "true as a value"},
                                    {"{[1] = {}}", "a table as a value"}}) {
    EXPECT_TRUE(run(std::string("set_setting_value('layer', ") + text + ")")) << text;
    EXPECT_NE(error().find(std::string("[set_setting_value] per-layer values of setting 'layer' are numbers keyed by "
                                       "heights (numbers, mm), not ") +
                           given),
              std::string::npos)
        << error();
    // Still the heights of the last accepted call, so a refused table neither clears nor partly
    // replaces them.
    EXPECT_EQ(heights(layer), (std::vector<double>{0.0, 2.5, 5.0}));
  }

  // Here the argument as a whole is no table, whereas the cases above pass tables with unfit
  // contents.
  for (const char *text : {"set_setting_value('layer', 3, true)", "set_setting_value('t', nil)"}) {
    EXPECT_TRUE(run(text)) << text;
    EXPECT_NE(error().find("[set_setting_value] expecting a table"), std::string::npos) << error();
  }
}

TEST_F(AppScriptTest, TuplesTakeRatiosPerLayerOrTheirElements)
{
  ParameterNfo &t = setting("t");
  // Inner tables as values make this the per-layer form; plain numbers, as in {1, 2, 3} below, set
  // the elements of the tuple itself.
  ASSERT_FALSE(run("set_setting_value('t', {[0] = {1, 0, 0}, [10] = {0, 1, 0}, [5] = {0, 0, 1}})")) << error();
  ASSERT_EQ(t.key_ratios.size(), 3u);
  EXPECT_EQ(t.key_ratios[0].first, 0.0f);
  EXPECT_EQ(t.key_ratios[1].first, 5.0f);
  EXPECT_EQ(t.key_ratios[2].first, 10.0f);
  // After sorting, index 1 is height 5 with {0, 0, 1} and index 2 is height 10 with {0, 1, 0}, so
  // each ratio stayed with its height.
  EXPECT_EQ(t.key_ratios[1].second[2], 1.0f);
  EXPECT_EQ(t.key_ratios[2].second[1], 1.0f);

  // The tuple type has five elements but the setting uses three. Filling it with 9 shows that
  // setting {1, 2, 3} leaves the elements behind them alone.
  service->t = Cadmo::Math::Tuple<float, 5>(9.0f);
  t.modified = false;
  ASSERT_FALSE(run("set_setting_value('t', {1, 2, 3})")) << error();
  EXPECT_EQ(service->t[0], 1.0f);
  EXPECT_EQ(service->t[2], 3.0f);
  EXPECT_EQ(service->t[3], 9.0f);

  // Refusals change nothing: the elements, the ratios and the field stay.
  t.field.allocate(1, 1, 1);
  t.modified = false;
  // The faulty part often follows a good one: in {5, 'x', 7} the 5 is fine, and in the two-layer
  // table height 0 is fine. Values must therefore be checked completely before the first is
  // stored. The layer with six numbers is reported as 5, the size of the tuple type.
  const std::pair<const char *, const char *> refusals[] = {
    {"set_setting_value('t', {5, 6})",
     "[set_setting_value] incorrect number of channels for setting 't'. Expected 3, given 2."},
    {"set_setting_value('t', {5, 6, 7, 8})",
     "[set_setting_value] incorrect number of channels for setting 't'. Expected 3, given 4."},
    {"set_setting_value('t', {5, 'x', 7})", "cast"},
    {"set_setting_value('t', {[0] = {1, 0, 0}, [3] = {1, 0}})",
     "[set_setting_value] incorrect number of channels for setting 't'. Expected 3, given 2."},
    {"set_setting_value('t', {[0] = {1, 0, 0, 0, 0, 0}})",
     "[set_setting_value] incorrect number of channels for setting 't'. Expected 3, given 5."},
  };
  for (const auto &[text, message] : refusals) {
    EXPECT_TRUE(run(text)) << text;
    EXPECT_NE(error().find(message), std::string::npos) << text << ": " << error();
    // Would be 5 if a refused table had been written in part.
    EXPECT_EQ(service->t[0], 1.0f) << text;
    // The three ratios come from the first call of the test; setting the plain elements afterwards
    // did not remove them.
    EXPECT_EQ(t.key_ratios.size(), 3u) << text;
    EXPECT_FALSE(t.field.empty()) << text;
    EXPECT_FALSE(t.modified) << text;
  }
}

TEST_F(AppScriptTest, PackedFieldsAreDecodedIntoTheGrid)
{
  ParameterNfo &fld = setting("fld");
  // Filled in beforehand so that the check below can show that a field takes the place of
  // per-layer values.
  fld.key_values = {{1.0, 2.0}};
  // zlib of the bytes 7, 8, 9, 10: one voxel.
  ASSERT_FALSE(run("set_setting_value('fld', 'eJxj5+DkAgAAVAAj', v(1,1,1,0), v(0,0,0,0), v(2,3,4,0))")) << error();
  ASSERT_EQ(fld.field.numVoxels(), 1u);
  // The unpacked bytes become the voxel's four components in their stored order.
  EXPECT_EQ(fld.field.voxels[0], Cadmo::Math::v4b(7, 8, 9, 10));
  EXPECT_EQ(fld.field.xsize, 1u);
  EXPECT_TRUE(fld.key_values.empty());
  // The box comes from the last vector. The one before it is zero here, so this does not tell an
  // extent from a far corner.
  EXPECT_EQ(fld.field_box.maxs, Cadmo::Math::v3f(2.0f, 3.0f, 4.0f));
  EXPECT_TRUE(fld.modified);

  // The accepted call emptied these, so they are filled again; each refusal must keep the one
  // entry.
  fld.key_values = {{1.0, 2.0}};
  // The messages show the order of the checks: an unknown name, an unfit setting or a bad size is
  // reported even though 'AAAA' could not be unpacked either. An unknown name is an error in this
  // form, not a warning. The box v(1,0,1,0) is refused because its volume is 1 x 0 x 1 = 0.
  const std::pair<const char *, const char *> refusals[] = {
    {"set_setting_value('fld', 'AAAA', v(1,1,1,0), v(0,0,0,0), v(1,1,1,0))", "[ArrayHelpers::unpack] error"},
    // More voxels announced than the data holds.
    {"set_setting_value('fld', 'eJxj5+DkAgAAVAAj', v(2,1,1,0), v(0,0,0,0), v(1,1,1,0))",
     "[ArrayHelpers::unpack] error"},
    {"set_setting_value('fld', 'eJxj5+DkAgAAVAAj', v(1,1,1,0), v(0,0,0,0), v(1,0,1,0))",
     "[lua_set_setting_value_field]: empty field volume"},
    {"set_setting_value('nope', 'AAAA', v(1,1,1,0), v(0,0,0,0), v(1,1,1,0))",
     "[bind_tex3d_to_setting] unknown setting 'nope'"},
    {"set_setting_value('i', 'AAAA', v(1,1,1,0), v(0,0,0,0), v(1,1,1,0))",
     "[bind_tex3d_to_setting] setting 'i' cannot be a field (?)"},
    // No voxels is a size, but the text must still be packed data.
    {"set_setting_value('fld', 'AAAA', v(0,1,1,0), v(0,0,0,0), v(1,1,1,0))", "[ArrayHelpers::unpack] error"},
    {"set_setting_value('fld', 'AAAA', v(-1,1,1,0), v(0,0,0,0), v(1,1,1,0))",
     "[bind_tex3d_to_setting] invalid field size -1 x 1 x 1"},
    {"set_setting_value('fld', 'AAAA', v(1.5,1,1,0), v(0,0,0,0), v(1,1,1,0))",
     "[bind_tex3d_to_setting] invalid field size 1.5 x 1 x 1"},
    // 2^16 x 2^16 x 1 voxels wrap to 0 in 32 bits; 2^32 bytes are refused.
    {"set_setting_value('fld', 'AAAA', v(65536,65536,1,0), v(0,0,0,0), v(1,1,1,0))",
     "[bind_tex3d_to_setting] invalid field size 65536 x 65536 x 1"},
  };
  for (const auto &[text, message] : refusals) {
    EXPECT_TRUE(run(text)) << text;
    EXPECT_NE(error().find(message), std::string::npos) << text << ": " << error();
    EXPECT_EQ(fld.field.voxels.at(0), Cadmo::Math::v4b(7, 8, 9, 10)) << text;
    EXPECT_EQ(fld.key_values.size(), 1u) << text;
    EXPECT_EQ(fld.field_box.maxs, Cadmo::Math::v3f(2.0f, 3.0f, 4.0f)) << text;
  }

  // A size of 0 on an axis gives a field of no voxels: the earlier field is
  // replaced and the setting has none (zlib of no bytes).
  ASSERT_FALSE(run("set_setting_value('fld', 'eJwDAAAAAAE=', v(3,0,2,0), v(0,0,0,0), v(5,5,5,0))")) << error();
  // The size of each axis is kept as given, 3 x 0 x 2, although the product is 0 and the setting
  // no longer counts as a field.
  EXPECT_EQ(fld.field.xsize, 3u);
  EXPECT_EQ(fld.field.ysize, 0u);
  EXPECT_EQ(fld.field.numVoxels(), 0u);
  EXPECT_FALSE(fld.isField());
  EXPECT_TRUE(fld.key_values.empty());
  EXPECT_EQ(fld.field_box.maxs, Cadmo::Math::v3f(5.0f, 5.0f, 5.0f));
}

TEST_F(AppScriptTest, TheTessellationFactorMustBeFinite)
{
  // In Lua 0/0 is not a number and 1/0 and -1/0 are infinite. 1e300 is finite as a double but far
  // above the largest float, about 3.4e38, and is refused as well.
  for (const char *value : {"0/0", "1/0", "-1/0", "1e300"}) {
    ASSERT_TRUE(run(std::string("\nset_tesselation_factor(") + value + ")")) << value;
    EXPECT_EQ(script->errorLine(), 2) << error();
    EXPECT_NE(error().find("[set_tesselation_factor] the factor must be a finite number, not "), std::string::npos)
        << error();
  }
  ASSERT_FALSE(run("set_tesselation_factor(1)")) << error();
}
