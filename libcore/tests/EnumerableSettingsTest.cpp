// The settings registry: registration, categories, lookups and handles.
#include <gtest/gtest.h>

#include <memory>

#include "Cadmo/Errors/Fatal.h"
#include "EnumerableSettings.h"

using Cadmo::Errors::Fatal;

namespace {

// Runs f and returns the text of the Fatal it raises. The marker returned otherwise matches no
// expected message, so a call that fails to raise shows up as a plain text mismatch. Exceptions of
// other types pass through and fail the test.
std::string fatalMessage(const std::function<void()> &f)
{
  try {
    f();
  } catch (const Fatal &e) {
    return e.message();
  }
  return "<no Fatal>";
}

} // namespace

// The second attempt differs in variable, label, bounds and category, so anything it managed to
// overwrite would show in the record found afterwards. Its category must not appear either.
TEST(EnumerableSettings, SecondRegistrationOfANameIsRefused)
{
  EnumerableSettings s;
  float a = 1.0f, b = 2.0f, lo = 0.0f, hi = 10.0f;
  auto first = s.addFloatSetting(&a, &lo, &hi, "speed", "Speed", "Print", "first", 3);
  ASSERT_FALSE(first.isNull());
  auto second = s.addFloatSetting(&b, "speed", "Other", "Other", "second", 7);
  EXPECT_TRUE(second.isNull());
  auto nfo = s.findSettingData("speed");
  EXPECT_EQ(nfo->rawptr, &a);
  EXPECT_EQ(nfo->label, "Speed");
  EXPECT_EQ(nfo->rawptr_max, &hi);
  EXPECT_EQ(s.categoriesMap().count("Other"), 0u);
}

// Unlike a float setting, a repeated selection returns a record of its own, tied to the second
// variable, yet lookups by name keep reaching the first. A null check on the result therefore does
// not reveal that the name was taken.
TEST(EnumerableSettings, SelectionRegisteredTwiceKeepsTheFirst)
{
  EnumerableSettings s;
  int32_t a = 0, b = 1;
  auto first = s.addSelectSetting(&a, {"x", "y"}, nullptr, nullptr, "mode", "Mode", "C", "", 0);
  auto second = s.addSelectSetting(&b, {"p", "q"}, nullptr, nullptr, "mode", "Mode", "C", "", 0);
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(s.findSettingData("mode").raw(), first.raw());
  EXPECT_EQ(second->rawptr, &b);
  EXPECT_NE(second.raw(), first.raw());
}

TEST(EnumerableSettings, CategoriesSortByOrderAndDisplayWithABlank)
{
  EnumerableSettings s;
  // Starts with an entry to show that the call replaces the list's content instead of appending to
  // it.
  std::vector<std::string> sorted{"stale"};
  s.getSortedCategories(sorted);
  EXPECT_TRUE(sorted.empty());

  int32_t v = 0;
  s.addIntSetting(&v, nullptr, nullptr, "a", "", "A", "", 0);
  s.addIntSetting(&v, nullptr, nullptr, "b", "", "B", "", 0);
  s.addIntSetting(&v, nullptr, nullptr, "c", "", "C", "", 0);
  // B is given no order and keeps 0, so it comes ahead of C with 1 and A with 2, whatever the
  // order of registration.
  s.setCategoryOrder("A", 2);
  s.setCategoryOrder("C", 1);
  s.getSortedCategories(sorted);
  EXPECT_EQ(sorted, (std::vector<std::string>{"B", "C", "A"}));

  // The order is given before the category has any setting and must survive the registration that
  // follows.
  s.setCategoryOrder("Brush_3", 5);
  s.addIntSetting(&v, nullptr, nullptr, "infill_3", "", "Brush_3", "", 0);
  EXPECT_EQ(s.categoryDisplayName("Brush_3"), "Brush 3");
  EXPECT_EQ(s.categoryOrder("Brush_3"), 5);
  // Only the underscore before the trailing number turns into a blank; the earlier one stays.
  s.addIntSetting(&v, nullptr, nullptr, "x_12", "", "My_Brush_12", "", 0);
  EXPECT_EQ(s.categoryDisplayName("My_Brush_12"), "My_Brush 12");
  EXPECT_EQ(s.categoryOrder("My_Brush_12"), 0);
  // An unknown category reports the largest int. Asking for it adds no entry, so the count below
  // is 5: A, B, C and the two brush categories.
  EXPECT_EQ(s.categoryOrder("Nothing"), 2147483647);
  EXPECT_EQ(s.getCategoryOrders().size(), 5u);
}

// Kinds without a suffix, and the out-of-range -1, give an empty string and not null: EXPECT_STREQ
// tells the two apart.
TEST(EnumerableSettings, UnitSuffixes)
{
  const char *expected[] = {"", "mm", "C", "mm/s", "%", "", "\xC2\xB0", ""};
  for (int q = 0; q < 8; ++q) {
    EXPECT_STREQ(settingUnitSuffix(q), expected[q]) << q;
  }
  EXPECT_STREQ(settingUnitSuffix(-1), "");
}

TEST(EnumerableSettings, CreateSettingAcceptsNumbersAndBoolsOnly)
{
  EnumerableSettings s;
  int32_t i = 4;
  bool b = true, lo = true;
  std::string text;
  // The returned handle belongs to the caller, hence the unique_ptr; a refusal is a null pointer.
  std::unique_ptr<KorvanInterface::EnumerableSettingsInterface::SettingInterface> h(
      s.createSetting(EnumerableSettings::e_Int, &i, nullptr, nullptr, "i", "", "C", "", 0, {}, 0, 0));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->getInt(), 4);
  std::unique_ptr<KorvanInterface::EnumerableSettingsInterface::SettingInterface> hb(
      s.createSetting(EnumerableSettings::e_Bool, &b, &lo, &lo, "b", "", "C", "", 0, {}, 0, 0));
  ASSERT_TRUE(hb);
  EXPECT_EQ(s.findSettingData("b")->rawptr_min, nullptr); // bool bounds are ignored
  EXPECT_EQ(s.createSetting(EnumerableSettings::e_String, &text, nullptr, nullptr, "t", "", "C", "", 0, {}, 0, 0),
            nullptr);
  // The refused string setting must leave no record behind under its name.
  EXPECT_FALSE(s.hasSetting("t"));
  // The kind is accepted here, so the null result comes from the name "i" being taken already.
  EXPECT_EQ(s.createSetting(EnumerableSettings::e_Int, &i, nullptr, nullptr, "i", "", "C", "", 0, {}, 0, 0),
            nullptr);
  EXPECT_EQ(s.getSetting("none"), nullptr);
  EXPECT_EQ(s.maxBrushes(), 0);
  EXPECT_EQ(s.maxExtruders(), 0);
}

TEST(EnumerableSettings, FieldButtonAndUntypedRecords)
{
  EnumerableSettings s;
  // A field record has no variable behind it: its pointer is null and its text form is empty.
  auto field = s.addFieldSetting("density_field", "", "C", "", 0);
  EXPECT_EQ(field->type, EnumerableSettings::e_Field);
  EXPECT_EQ(field->rawptr, nullptr);
  EXPECT_EQ(s.valueToString("density_field"), "");
  // Registering a field name twice raises Fatal instead of returning null. Searching backwards
  // from position 0 makes this a prefix test, leaving the rest of the message open.
  EXPECT_EQ(std::string(fatalMessage([&] { s.addFieldSetting("density_field", "", "C", "", 0); })).rfind("Invalid pointer !", 0), 0u);

  int calls = 0;
  auto button = s.addButtonSetting("go", "Go", "C", "", 1, true, [&] { ++calls; });
  EXPECT_EQ(button->type, EnumerableSettings::e_Action);
  // A button needs no variable from the caller; its value pointer leads to a state kept inside the
  // record itself.
  EXPECT_EQ(button->rawptr, &button->action_state);
  EXPECT_EQ(button->flags, 8u);
  button->on_change();
  EXPECT_EQ(calls, 1);

  auto points = s.addUntypedSetting("overhang_points", "Overhang point", "C", "", 2147483647);
  EXPECT_EQ(points->type, 0);
  EXPECT_TRUE(points->group_written);
  EXPECT_TRUE(points->field_box.empty());
}

TEST(EnumerableSettings, LookupsOfUnknownNamesRaiseFatalNamingTheSetting)
{
  EnumerableSettings s;
  // The Or variants return the caller's fallback for an unknown name, while the plain lookups
  // below raise Fatal and name both the method and the setting.
  EXPECT_EQ(s.getIntOr("nope", 42), 42);
  EXPECT_FLOAT_EQ(s.getFloatOr("nope", 1.5f), 1.5f);
  EXPECT_EQ(fatalMessage([&] { s.getValue<float>("nope"); }),
            "[EnumerableSettings::getValue] unknown setting 'nope'");
  EXPECT_EQ(fatalMessage([&] { s.isPerLayer("nope"); }),
            "[EnumerableSettings::isPerLayer] unknown setting 'nope'");
  EXPECT_EQ(fatalMessage([&] { s.isField("nope"); }),
            "[EnumerableSettings::isField] unknown setting 'nope'");
  EXPECT_EQ(fatalMessage([&] { s.getFloatAt("nope", 1.0); }),
            "[EnumerableSettings::getFloatAt] unknown setting 'nope'");
  Cadmo::Math::Tuple<float, 5> ratios(0.0f);
  EXPECT_EQ(fatalMessage([&] { s.getRatiosAt("nope", 1.0, ratios); }),
            "[EnumerableSettings::getRatiosAt] unknown setting 'nope'");
  s.addFieldSetting("painted", "", "C", "", 0);
  // A known name without a value gets a different message from an unknown one. It names getValue
  // although getInt was called.
  EXPECT_EQ(fatalMessage([&] { s.getInt("painted"); }),
            "[EnumerableSettings::getValue] setting 'painted' holds no value");
}

// A selection reads as the int index of its choice, and a button reads as a bool. Other kinds are
// not converted: an int setting asked for a float raises Fatal even though the number would fit.
TEST(EnumerableSettings, ValuesAreReadAsTheKindTheyHold)
{
  EnumerableSettings s;
  int32_t i = 7, choice = 1;
  float f = 2.5f;
  bool b = true;
  std::string t = "text";
  s.addIntSetting(&i, nullptr, nullptr, "i", "", "C", "", 0);
  s.addSelectSetting(&choice, {"a", "b"}, nullptr, nullptr, "sel", "", "C", "", 0);
  s.addFloatSetting(&f, "f", "", "C", "", 0);
  s.addBoolSetting(&b, "b", "", "C", "", 0);
  s.addStringSetting(&t, "t", "", "C", "", 0);
  s.addButtonSetting("go", "", "C", "", 0, false, [] {});
  EXPECT_EQ(s.getInt("i"), 7);
  EXPECT_EQ(s.getInt("sel"), 1);
  EXPECT_EQ(s.getFloat("f"), 2.5f);
  EXPECT_TRUE(s.getBool("b"));
  EXPECT_FALSE(s.getBool("go"));
  EXPECT_EQ(fatalMessage([&] { s.getFloat("i"); }),
            "[EnumerableSettings::getValue] setting 'i' (type e_Int) holds no float value");
  EXPECT_EQ(fatalMessage([&] { s.getBool("i"); }),
            "[EnumerableSettings::getValue] setting 'i' (type e_Int) holds no bool value");
  // The message gives a string setting's type as e_Unknown, so the setting's name is what
  // identifies it.
  EXPECT_EQ(fatalMessage([&] { s.getInt("t"); }),
            "[EnumerableSettings::getValue] setting 't' (type e_Unknown) holds no int value");
}

TEST(EnumerableSettings, ClampedStoresByName)
{
  EnumerableSettings s;
  int32_t v = 0, lo = 5, hi = 2;
  s.addIntSetting(&v, &lo, &hi, "n", "", "C", "", 0);
  s.setValue("n", 3);
  // Raising 3 to the lower bound gives 5, and cutting that to the upper bound gives 2. Clamping in
  // the opposite order would end at 5.
  EXPECT_EQ(v, 2); // an upper bound below the lower one wins
  std::string t, tlo = "b", thi = "d";
  s.addStringSetting(&t, &tlo, &thi, "t", "", "C", "", 0);
  // Strings are clamped in alphabetical order: "a" lies below "b" and "zz" above "d", while "c x"
  // falls between the bounds and is stored unchanged, blank included.
  s.setValue("t", std::string("a"));
  EXPECT_EQ(t, "b");
  s.setValue("t", std::string("zz"));
  EXPECT_EQ(t, "d");
  s.setValue("t", std::string("c x"));
  EXPECT_EQ(t, "c x");
  s.setValue("missing", 1); // nothing happens
}

// A store must match the setting's kind exactly; even the int 3 is refused by a float setting. The
// variables are checked afterwards because a refusal must leave the old value in place.
TEST(EnumerableSettings, StoresOfAnotherKindAreRefused)
{
  EnumerableSettings s;
  float f = 0.5f;
  int32_t n = 1;
  std::string t = "a";
  s.addFloatSetting(&f, nullptr, nullptr, "f", "", "C", "", 0);
  s.addIntSetting(&n, nullptr, nullptr, "n", "", "C", "", 0);
  s.addStringSetting(&t, nullptr, nullptr, "t", "", "C", "", 0);
  EXPECT_EQ(fatalMessage([&] { s.setValue("f", std::string("text")); }),
            "[EnumerableSettings::setValue] setting 'f' (type e_Float) holds no text value");
  EXPECT_EQ(fatalMessage([&] { s.setValue("t", 3); }),
            "[EnumerableSettings::setValue] setting 't' (type e_Unknown) holds no int value");
  EXPECT_EQ(fatalMessage([&] { s.setValue("f", 3); }),
            "[EnumerableSettings::setValue] setting 'f' (type e_Float) holds no int value");
  EXPECT_EQ(f, 0.5f);
  EXPECT_EQ(t, "a");
  s.setValue("n", 4);
  EXPECT_EQ(n, 4);
}

TEST(EnumerableSettings, RemoveSettingDropsEmptiedCategories)
{
  EnumerableSettings s;
  int32_t v = 0;
  s.addIntSetting(&v, nullptr, nullptr, "a", "", "A", "", 0);
  s.addIntSetting(&v, nullptr, nullptr, "b", "", "A", "", 0);
  s.removeSetting("a");
  EXPECT_FALSE(s.hasSetting("a"));
  // One member is left, so the category still exists with its default order 0. The largest int
  // further down marks it as gone.
  EXPECT_EQ(s.categoryOrder("A"), 0);
  s.removeSetting("b");
  EXPECT_EQ(s.categoryOrder("A"), 2147483647);
  EXPECT_TRUE(s.categoriesMap().empty());
  // Removing a name that is already gone is allowed and raises nothing.
  s.removeSetting("b");
}

TEST(EnumerableSettings, ACategoryEmptiedAndFilledAgainGetsItsEntriesBack)
{
  // Rows of one category come one after another, and a category may be
  // emptied (its entries go) while it is the last one rows went into: the
  // next row of that name brings its order, display name and members back.
  EnumerableSettings s;
  int32_t v = 0;
  s.addIntSetting(&v, nullptr, nullptr, "a_1", "", "Brush_1", "", 0);
  s.addIntSetting(&v, nullptr, nullptr, "b_1", "", "Brush_1", "", 0);
  s.setCategoryOrder("Brush_1", 7);
  s.addIntSetting(&v, nullptr, nullptr, "a_2", "", "Brush_2", "", 0);
  // Returns to Brush_1 after a row went into Brush_2: the row must join the two existing members,
  // and the order 7 must hold.
  s.addIntSetting(&v, nullptr, nullptr, "c_1", "", "Brush_1", "", 0);
  EXPECT_EQ(s.categoriesMap().at("Brush_1").size(), 3u);
  EXPECT_EQ(s.categoriesMap().at("Brush_2").size(), 1u);
  EXPECT_EQ(s.categoryOrder("Brush_1"), 7);

  for (const char *name : {"a_1", "b_1", "c_1"}) {
    s.removeSetting(name);
  }
  EXPECT_EQ(s.categoriesMap().count("Brush_1"), 0u);
  EXPECT_EQ(s.categoryOrder("Brush_1"), 2147483647);
  s.removeSetting("a_2");
  EXPECT_TRUE(s.categoriesMap().empty());

  s.addIntSetting(&v, nullptr, nullptr, "d_1", "", "Brush_1", "", 0);
  s.addIntSetting(&v, nullptr, nullptr, "e_1", "", "Brush_1", "", 0);
  ASSERT_EQ(s.categoriesMap().count("Brush_1"), 1u);
  EXPECT_EQ(s.categoriesMap().at("Brush_1").size(), 2u);
  // The order 7 went away with the emptied category, so the refilled one starts again at the
  // default 0.
  EXPECT_EQ(s.categoryOrder("Brush_1"), 0);
  EXPECT_EQ(s.categoryDisplayName("Brush_1"), "Brush 1");
  s.addIntSetting(&v, nullptr, nullptr, "a_2", "", "Brush_2", "", 0);
  EXPECT_EQ(s.categoryOrder("Brush_2"), 0);
  EXPECT_EQ(s.categoryDisplayName("Brush_2"), "Brush 2");
  // A name given twice keeps its first record and category.
  s.addIntSetting(&v, nullptr, nullptr, "d_1", "", "Brush_2", "", 0);
  EXPECT_EQ(s.categoriesMap().at("Brush_2").size(), 1u);
  EXPECT_EQ(s.getCategoryOrders().size(), 2u);
}

TEST(EnumerableSettings, RecordsOutliveTheRegistryThroughHandles)
{
  // Declared outside the registry's scope because the record points to this variable instead of
  // copying it. The handle keeps the record usable after the registry is gone, but the variable
  // must outlive both.
  float value = 2.5f;
  std::unique_ptr<KorvanInterface::EnumerableSettingsInterface::SettingInterface> handle;
  {
    EnumerableSettings s;
    s.addFloatSetting(&value, "f", "", "C", "", 0);
    handle.reset(s.getSetting("f"));
  }
  EXPECT_FLOAT_EQ(handle->getFloat(), 2.5f);
}

// ---------------------------------------------------------------------------
// Handles

TEST(EnumerableSettingsHandle, TypedAccessChecksTheType)
{
  EnumerableSettings s;
  int32_t i = 7;
  float f = 0.5f;
  bool b = false;
  // The flag only says that the setting can vary per layer; isPerLayer below still answers false,
  // as no per-layer data was given.
  s.addIntSetting(&i, nullptr, nullptr, "i", "", "C", "", 0, {}, 1, EnumerableSettings::e_CanBePerLayer);
  s.addFloatSetting(&f, "f", "", "C", "", 0);
  s.addBoolSetting(&b, "b", "", "C", "", 0);
  std::unique_ptr<EnumerableSettings::SettingInterface> hi(s.getSetting("i")), hf(s.getSetting("f")),
      hb(s.getSetting("b"));
  // Handles check the type on every access, and their message lists the actual and the expected
  // type, unlike the one raised by the registry's own getters.
  EXPECT_EQ(fatalMessage([&] { hi->getFloat(); }),
            "[EnumerableSettings::Setting::getValue/setValue] type mismatch!\nSetting type: e_Int\n"
            "Expected type: e_Float\n");
  EXPECT_EQ(fatalMessage([&] { hf->setSelection("x"); }),
            "[EnumerableSettings::Setting::getValue/setValue] type mismatch!\nSetting type: e_Float\n"
            "Expected type: e_Select\n");
  hi->setInt(-3);
  hf->setFloat(1e9f); // no clamping through a handle
  hb->setBool(true);
  // Stores through a handle land in the caller's variables, with no further step to apply them.
  EXPECT_EQ(i, -3);
  EXPECT_EQ(hf->getFloat(), 1e9f);
  EXPECT_TRUE(hb->getBool());
  EXPECT_EQ(hi->getType(), EnumerableSettings::e_Int);
  EXPECT_EQ(hi->getQuantityKind(), 1);
  EXPECT_EQ(hi->getFlags(), 1u);
  EXPECT_FALSE(hi->isPerLayer());
  EXPECT_FALSE(hi->isField());
  // A setting that does not vary by layer gives its plain value at the height asked for, converted
  // to double.
  EXPECT_EQ(hi->valueAtHeight(3.0), -3.0);
}

TEST(EnumerableSettingsHandle, Selections)
{
  EnumerableSettings s;
  int32_t sel = 0;
  std::unique_ptr<EnumerableSettings::SettingInterface> h(s.createSelectSetting(
      &sel, "pattern", {"a", "b", "c", "b"}, "Pattern", "C", "", 0, nullptr, nullptr, {}, 0, 0));
  // "b" stands at positions 1 and 3, and the first match is taken.
  h->setSelection("b");
  EXPECT_EQ(sel, 1);
  EXPECT_EQ(h->getSelection(), "b");
  EXPECT_EQ(fatalMessage([&] { h->setSelection("z"); }),
            "[EnumerableSettings::Setting::setValue] invalid selection 'z' for parameter 'pattern'");
  // The refused choice must leave the index as it was.
  EXPECT_EQ(sel, 1);
  // Writing the variable directly bypasses the handle's checks, which is how an index outside the
  // four choices arises. getSelection raises on it, while the display text clamps: 9 becomes 3,
  // giving "b", and -2 becomes 0, giving "a".
  sel = 9;
  EXPECT_EQ(fatalMessage([&] { h->getSelection(); }),
            "[EnumerableSettings::Setting::getSelection] selection 9 out of range for parameter 'pattern'");
  EXPECT_EQ(s.valueToString("pattern"), "b"); // display clamps to the last choice
  sel = -2;
  EXPECT_EQ(s.valueToString("pattern"), "a");
}
