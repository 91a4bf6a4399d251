// The interface tweaks: values kept from run to run, bounds and option lists
// of the latest declaration, records pointing into the tweaks, and the
// refusals that leave every tweak as it was. (The field tweak needs a GL
// context: its tests run with the texture tests.)
#include "ScriptTestHelpers.h"

#include "TweakSet.h"

#include <chrono>
#include <filesystem>

namespace {

// The record of the tweak under 'name' (fails the test when there is none).
ParameterNfo &record(Script &script, const std::string &name)
{
  // The reference returned points into the tweak itself, so writing through its rawptr changes the
  // value that the next run reads.
  for (const TweakSet::Entry &e : script.tweaks().entries()) {
    if (e.first == name) {
      return *e.second->setting;
    }
  }
  // ADD_FAILURE does not leave the function, so a reference is still needed; the static record
  // gives the caller something that outlives the call.
  ADD_FAILURE() << "no tweak " << name;
  static ParameterNfo none;
  return none;
}

// Gives null when no tweak has the name. The pointer is borrowed from the script's set and must
// not be used once that tweak has been replaced or forgotten.
Tweak *tweak(Script &script, const std::string &name)
{
  for (const TweakSet::Entry &e : script.tweaks().entries()) {
    if (e.first == name) {
      return e.second.raw();
    }
  }
  return nullptr;
}

// Rewrites the script's file with a later time: the next needsReload sees it.
void save(const std::string &path, const std::string &text)
{
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // file's time is read and moved on.
  std::ofstream(path, std::ios::binary) << text;
  auto t = std::filesystem::last_write_time(path);
  // Five seconds are added because the rewrite may fall within one tick of the file clock and
  // would then show no change.
  std::filesystem::last_write_time(path, t + std::chrono::seconds(5));
}

// Scripts end with one emitted shape (an empty scene fails the run).
class TweakTest : public ScriptTest
{
protected:
  bool run(const std::string &text) { return runScript(text + "\nemit(sphere(1), 0)"); }
  // Rewrites the file (same time is fine: only the text changes) and runs again.
  bool again(const std::string &text)
  {
    // The stream closes before rerun reads the file. Tweaks keep their values across this; a test
    // that wants them forgotten uses save and needsReload instead.
    std::ofstream(script->fileName(), std::ios::binary) << text << "\nemit(sphere(1), 0)";
    return rerun();
  }
};

} // namespace

TEST_F(TweakTest, ScalarTweaksKeepTheirValueAndTakeTheLatestBounds)
{
  ASSERT_FALSE(run("print(tostring(ui_scalar('h', 5, 0, 10)))")) << err;
  EXPECT_TRUE(printed("5")) << err;
  // The reference is used over all the runs below, which works only because declaring the same
  // kind under the same name keeps the tweak object.
  ParameterNfo &r = record(*script, "h");
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.label, "h");
  EXPECT_EQ(r.name, "aA___");
  ASSERT_NE(r.rawptr, nullptr);
  *static_cast<float *>(r.rawptr) = 7.0f;
  // Writing through rawptr stands for the user moving the control: the rerun returns 7, not the
  // declared default of 5.
  ASSERT_FALSE(rerun()) << err;
  EXPECT_TRUE(printed("7")) << err;

  // The narrower interval 0 to 6 pulls the stored 7 down to 6; it does not go back to the default.
  ASSERT_FALSE(again("print(tostring(ui_scalar('h', 5, 0, 6)))")) << err;
  EXPECT_TRUE(printed("6")) << err;
  EXPECT_EQ(*static_cast<const float *>(r.rawptr_min), 0.0f);
  EXPECT_EQ(*static_cast<const float *>(r.rawptr_max), 6.0f);

  // A default outside the interval is refused; the tweak stays.
  EXPECT_TRUE(again("ui_scalar('h', 11, 0, 10)"));
  EXPECT_NE(script->errorMessage().find("[ui_scalar] default scalar value is outside interval"), std::string::npos)
      << script->errorMessage();
  // The refused call asked for a maximum of 10, yet value and maximum are both still 6: the check
  // comes before anything is stored.
  ASSERT_EQ(script->tweaks().entries().size(), 1u);
  EXPECT_EQ(*static_cast<float *>(r.rawptr), 6.0f);
  EXPECT_EQ(*static_cast<const float *>(r.rawptr_max), 6.0f);
}

// '=' padding and '+' both turn into '_', and one more '_' is appended. 'h' gives aA== and so
// aA___, 'height' needs no padding and gives aGVpZ2h0_, and '~~~' gives fn5+ and so fn5__.
TEST_F(TweakTest, TweakRecordKeysAreBase64OfTheNameWithUnderscores)
{
  ASSERT_FALSE(run("ui_bool('height', true) ui_text('~~~', 'x') ui_numberBox('Height', 3)")) << err;
  EXPECT_EQ(record(*script, "height").name, "aGVpZ2h0_");
  EXPECT_EQ(record(*script, "~~~").name, "fn5__");
  // Names are compared exactly.
  EXPECT_EQ(script->tweaks().entries().size(), 3u);
  EXPECT_EQ(record(*script, "height").type, 3);
  EXPECT_EQ(record(*script, "~~~").type, 4);
  EXPECT_EQ(*static_cast<std::string *>(record(*script, "~~~").rawptr), "x");
  EXPECT_EQ(record(*script, "Height").type, 2);
}

TEST_F(TweakTest, RefusedDeclarationsNameTheirFunction)
{
  // Where the text is just 'cast', the error comes from the binding layer and only that word is
  // relied on. The box of field 'f' is empty because its y extent is 0. The last case also names
  // an unknown field, so it shows that the nil point is checked first.
  const std::pair<const char *, const char *> cases[] = {
    {"ui_number('n', 11, 0, 10)", "[ui_number] default integer value is outside interval"},
    {"ui_combo('c', 5)", "[ui_combo] invalid options. Should be an array of strings: {'item1', 'item2', ...}"},
    {"ui_combo('c', {})", "[ui_combo] no options given (empty array)"},
    {"ui_combo('c', {'a', 3})", "cast"},
    {"ui_radio('r', 'x')", "[ui_radio] invalid options. Should be a nested array"},
    {"ui_radio('r', {})", "[ui_radio] no options given (empty array)"},
    {"ui_radio('r', {7})", "[ui_radio] invalid options. Should be a nested array"},
    {"ui_radio('r', {{'a', 'b'}})", "cast"},
    {"ui_pick('')", "[ui_pick] empty pick name"},
    {"ui_field('', v(0,0,0,0), v(1,1,1,0), false)", "[ui_field] empty field name"},
    {"ui_field('f', v(0,0,0,0), v(10,0,10,0), false)", "[ui_field] empty field volume"},
    {"ui_field_value_at('g', v(0,0,0,0))", "[ui_field_value_at] no ui field tweak 'g' is known"},
    {"ui_field_value_at('g', nil)", "[ui_field_value_at] nil point"},
  };
  for (const auto &[text, message] : cases) {
    EXPECT_TRUE(run(text)) << text;
    EXPECT_NE(script->errorMessage().find(message), std::string::npos) << text << ": " << script->errorMessage();
    // A refused first declaration must not leave a half-made tweak behind.
    EXPECT_TRUE(script->tweaks().entries().empty()) << text;
  }
}

// A combo's value is the position of the option, counted from 0, while a radio's value is the
// number written in the chosen pair. The two therefore follow a changed list in different ways.
TEST_F(TweakTest, ComboAndRadioFollowTheirOptionLists)
{
  ASSERT_FALSE(run("print('c=' .. ui_combo('c', {'a', 'b', 'c'}))\n"
                         "print('r=' .. ui_radio('r', {{10, 'ten'}, {20, 'twenty'}}))"))
      << err;
  EXPECT_TRUE(printed("c=0")) << err;
  EXPECT_TRUE(printed("r=10")) << err;
  *static_cast<int32_t *>(record(*script, "c").rawptr) = 2;
  *static_cast<int32_t *>(record(*script, "r").rawptr) = 20;

  ASSERT_FALSE(again("print('c=' .. ui_combo('c', {'a', 'c'}))\n"
                     "print('r=' .. ui_radio('r', {{20, 'b'}, {30, 'c'}}))"))
      << err;
  // The combo stood at 2, which was 'c'. The new list has 'c' at 1, so the choice is carried over
  // by its text, not its position.
  EXPECT_TRUE(printed("c=1")) << err;
  // 20 is still among the radio's numbers and stays chosen, although its label and place have
  // changed.
  EXPECT_TRUE(printed("r=20")) << err;
  auto *combo = dynamic_cast<TweakCombo *>(tweak(*script, "c"));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->options, (std::vector<std::string>{"a", "c"}));

  ASSERT_FALSE(again("print('c=' .. ui_combo('c', {'x', 'y'})) print('r=' .. ui_radio('r', {{30, 'c'}}))")) << err;
  // Neither old choice is in the new lists, so both fall back to the first entry: position 0 for
  // the combo and the number 30 for the radio.
  EXPECT_TRUE(printed("c=0")) << err;
  EXPECT_TRUE(printed("r=30")) << err;
}

TEST_F(TweakTest, AnotherKindUnderANameReplacesTheTweak)
{
  ASSERT_FALSE(run("print(tostring(ui_bool('x', true)))")) << err;
  // Not to be used after the next run, which replaces the tweak it points to.
  Tweak *first = tweak(*script, "x");
  ASSERT_NE(dynamic_cast<TweakBool *>(first), nullptr);
  ASSERT_FALSE(again("print('n=' .. ui_number('x', 4, 0, 9))")) << err;
  EXPECT_TRUE(printed("n=4")) << err;
  Tweak *number = tweak(*script, "x");
  ASSERT_NE(dynamic_cast<TweakNumber *>(number), nullptr);
  EXPECT_EQ(script->tweaks().entries().size(), 1u);
  ASSERT_FALSE(rerun()) << err;
  // With the same kind declared again the very same object is kept, which is what lets a value
  // survive a rerun.
  EXPECT_EQ(tweak(*script, "x"), number);
}

TEST_F(TweakTest, UndeclaredTweaksKeepTheirValuesUntilTheScriptIsSaved)
{
  ASSERT_FALSE(run("ui_number('a', 2, 0, 9) ui_number('a', 3, 0, 9) ui_scalarBox('b', 1.5, 2)")) << err;
  // Declaring 'a' twice in one run makes one tweak, so there are two entries and not three.
  EXPECT_EQ(script->tweaks().entries().size(), 2u);
  *static_cast<int32_t *>(record(*script, "a").rawptr) = 8;
  ASSERT_FALSE(again("ui_scalarBox('b', 1.5, 2)")) << err;
  // A tweak the script no longer declares is only marked unused. It stays in the set with its 8,
  // which the next declaration returns in place of the default 2.
  EXPECT_FALSE(tweak(*script, "a")->used);
  EXPECT_TRUE(tweak(*script, "b")->used);
  ASSERT_FALSE(again("print('a=' .. ui_number('a', 2, 0, 9))")) << err;
  EXPECT_TRUE(printed("a=8")) << err;

  // Saving the file forgets every tweak: the defaults come back.
  save(script->fileName(), "print('a=' .. ui_number('a', 2, 0, 9)) emit(sphere(1), 0)");
  ::testing::internal::CaptureStderr();
  // This call notices the later file time; the rerun after it then starts from the defaults. Its
  // error output is captured to keep it out of the test's own.
  EXPECT_TRUE(script->needsReload());
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(rerun()) << err;
  EXPECT_TRUE(printed("a=2")) << err;
}

TEST_F(TweakTest, PickFileAndPendingNameTweaks)
{
  ASSERT_FALSE(run("local m = ui_pick('p') print('p=' .. m:at(3, 3) .. ',' .. m:at(0, 1))\n"
                         "print('f=[' .. ui_selectFile('f') .. ']') ui_file('later')"))
      << err;
  // A new pick holds the identity matrix: 1 on the diagonal and 0 elsewhere.
  EXPECT_TRUE(printed("p=1,0")) << err;
  EXPECT_TRUE(printed("f=[]")) << err;
  EXPECT_EQ(script->tweaks().pendingName(), "later");
  ParameterNfo &pick = record(*script, "p");
  EXPECT_EQ(pick.type, 1);
  EXPECT_EQ(pick.num_values, 16);
  // Element 3 is column 3 of row 0, which the script reads as m:at(3, 0), column first.
  static_cast<float *>(pick.rawptr)[3] = 5.0f;
  auto *file = dynamic_cast<TweakFile *>(tweak(*script, "f"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->buttonLabel(), "Select file");
  // The record points straight at the member, so setting file->path below has the same effect as
  // writing through rawptr.
  EXPECT_EQ(record(*script, "f").rawptr, &file->path);
  file->path = "a.png";
  file->second = "kept?";
  ASSERT_FALSE(again("local m = ui_pick('p') print('p=' .. m:at(3, 0))\n"
                     "print('f=[' .. ui_selectFile('f') .. ']')"))
      << err;
  EXPECT_TRUE(printed("p=5")) << err;
  EXPECT_TRUE(printed("f=[a.png]")) << err;
  // The next declaration clears this field while the chosen path is kept.
  EXPECT_EQ(file->second, "");
  // The pending name belongs to one run: the second script has no ui_file call, so it is empty
  // again.
  EXPECT_EQ(script->tweaks().pendingName(), "");
}
