// FilamentSlicer: the service's texts, the one registry it shares with the
// FDM settings, its own settings (defaults, reset, shared per-brush cells,
// bounds, visibility rules, XML files) and the setting adders it uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "CSGTree_sphere.h"
#include "Cadmo/Errors/Fatal.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"

namespace {

using NfoPtr = EnumerableSettings::NfoPtr;
using printer_test::CapturedStreams;

// Whether a setting would be shown now. A setting without a visibility rule applies in any state;
// otherwise its rule is run at the moment of the call, so a test can change a value and ask again.
// The name must be registered, since the entry is read right after the check.
bool applies(const EnumerableSettings &s, const std::string &name)
{
  const NfoPtr nfo = s.findSettingData(name);
  EXPECT_FALSE(nfo.isNull()) << name;
  return !nfo->visibility || nfo->visibility();
}

class FilamentSlicerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    CapturedStreams quiet(true);
    m_Service = m_Scratch.makeService();
  }

  // Declared before the service made from it, so it is destroyed last.
  service_test::ServiceScratch m_Scratch{"service"};
  std::unique_ptr<FilamentSlicer> m_Service;
};

TEST_F(FilamentSlicerTest, AnswersAsTheFilamentSlicerService)
{
  // Asked through the base class, the way an application that knows only services would do it.
  const ApplicationService &service = *m_Service;
  EXPECT_EQ(service.name(), "FilamentSlicer");
  EXPECT_EQ(service.title(), "Slice to GCode");
  EXPECT_EQ(service.description(), "Produces instructions for 3D printing [.gcode]");
  EXPECT_EQ(service.category(), "Printer slicers");
  EXPECT_EQ(service.extension(), "gcode");
  EXPECT_TRUE(service.serviceFlag());
  EXPECT_EQ(service.application(), &m_Scratch.application());

  // Every side answers through the one registry.
  const EnumerableSettings &registry = *m_Service;
  EXPECT_EQ(registry.maxBrushes(), 256);
  EXPECT_EQ(registry.maxExtruders(), 64);
  // Casts along both inheritance paths have to reach the same address. With two separate
  // registries, a setting added by the FDM side would be unknown to the service side.
  EXPECT_EQ(static_cast<const EnumerableSettings *>(static_cast<const ApplicationService *>(m_Service.get())),
            static_cast<const EnumerableSettings *>(static_cast<const MetricsFDM *>(m_Service.get())));
  // Matches the position of "Polygonal" among the selections of slicing_algorithm, counted from
  // zero. Reordering those choices requires changing this index too.
  EXPECT_EQ(m_Service->polygonalSlicingIndex(), 2);
  EXPECT_EQ(m_Service->defaultMeshSlicingIndex(), 0);
}

TEST_F(FilamentSlicerTest, RegistersItsOwnSettingsBesideTheFDMSettings)
{
  // The exact total catches a setting that is lost or added by accident. It has to be adjusted
  // whenever settings are added on purpose, and a per-brush one counts once for each brush.
  EXPECT_EQ(m_Service->settingsMap().size(), 16477u);
  size_t ownPerBrush = 0;
  for (const auto &[name, nfo] : m_Service->categoriesMap().at("Brush_9")) {
    // The service's own settings of a brush take the orders 1000 to 1007, eight in all, which sets
    // them apart from the FDM settings in the same category.
    if (nfo->order >= 1000 && nfo->order <= 1007) {
      ++ownPerBrush;
    }
  }
  EXPECT_EQ(ownPerBrush, 8u);

  const NfoPtr layerHeight = m_Service->findSettingData("z_layer_height_mm");
  const NfoPtr button = m_Service->findSettingData("button_optimize_z_layer_height_mm");
  ASSERT_FALSE(button.isNull());
  EXPECT_EQ(button->type, EnumerableSettings::e_Action);
  EXPECT_EQ(button->category, "Slicing");
  // The next order number places the button directly after the setting it works on.
  EXPECT_EQ(button->order, layerHeight->order + 1);

  const NfoPtr mesh = m_Service->findSettingData("mesh_slicing_algorithm");
  // The flag keeps the choice out of XML files, as the test of the mesh slicer checks on a written
  // file.
  EXPECT_EQ(mesh->flags, uint32_t(EnumerableSettings::e_SkipInXml));
  EXPECT_EQ(mesh->selections, std::vector<std::string>({"Default"}));
  EXPECT_EQ(m_Service->findSettingData("slicing_algorithm")->selections,
            std::vector<std::string>({"Auto select", "Discrete", "Polygonal"}));

  const NfoPtr interdiction = m_Service->findSettingData("support_interdiction_field");
  EXPECT_EQ(interdiction->type, EnumerableSettings::e_Field);
  // The entry carries its field size and weights itself; they are set at registration, before a
  // field is loaded.
  EXPECT_EQ(interdiction->quantity, 5);
  EXPECT_EQ(interdiction->field_weights[0][4], 0.0f);
  EXPECT_EQ(interdiction->field_weights[1][0], 1.0f);

  for (const char *name : {"button_distance_density_field_4", "button_cover_density_field_4",
                           "button_optimize_fan_speed"}) {
    EXPECT_EQ(m_Service->findSettingData(name)->flags, 8u) << name;
  }
  EXPECT_EQ(m_Service->findSettingData("button_overhangs")->flags, 0u);
}

TEST_F(FilamentSlicerTest, OverhangPointsSortLastAmongTheSupports)
{
  const NfoPtr points = m_Service->findSettingData("overhang_points");
  ASSERT_FALSE(points.isNull());
  EXPECT_EQ(points->type, EnumerableSettings::e_OverhangPoints);
  EXPECT_EQ(points->label, "Overhang point");
  EXPECT_EQ(points->category, "Supports");
  // The largest 32-bit value, so no later setting can sort behind the points. The loop below uses
  // a strict comparison, which also rules out a second setting with that order.
  EXPECT_EQ(points->order, std::numeric_limits<int32_t>::max());
  for (const auto &[name, nfo] : m_Service->categoriesMap().at("Supports")) {
    if (name != "overhang_points") {
      EXPECT_LT(nfo->order, points->order) << name;
    }
  }
}

TEST_F(FilamentSlicerTest, ConstructionAndEveryResetWriteTheDefaults)
{
  // Used after construction and after both kinds of reset, so the three have to agree. The trace
  // adds the stage to a failure message, as the line numbers would be the same each time.
  auto expectDefaults = [&](const char *when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(m_Service->getInt("support_algorithm"), 1);
    EXPECT_TRUE(m_Service->getBool("support_retract"));
    EXPECT_EQ(m_Service->getFloat("tile_size_mm"), 30.0f);
    EXPECT_EQ(m_Service->getInt("cavity_num_iterations"), 5);
    EXPECT_EQ(m_Service->getFloat("z_layer_height_first_layer_mm"), 0.3f);
    EXPECT_EQ(m_Service->getInt("number_layers_saved"), 1);
    // Brush 17 is read although the test changes brush 3: the brushes share one value, so
    // resetting it has to show under each name.
    EXPECT_EQ(m_Service->getFloat("distance_density_crust_mm_17"), 10.0f);
    EXPECT_EQ(m_Service->getFloat("fan_speed_percent_opt_overhang_angle"), 45.0f);
    // The points are kept in the entry and not in a plain variable, so a reset must clear the list
    // and the edited mark separately.
    EXPECT_TRUE(m_Service->findSettingData("overhang_points")->overhang_points.empty());
    EXPECT_FALSE(m_Service->findSettingData("overhang_points")->overhang_edited);
  };
  expectDefaults("after construction");

  // A selection is set by its text: "Bridges" is the first choice, index 0, and so differs from
  // the default 1.
  m_Service->setValueFromString("support_algorithm", "Bridges", false);
  m_Service->setValueFromString("support_retract", "false", false);
  m_Service->setValueFromString("tile_size_mm", "12", false);
  m_Service->setValueFromString("cavity_num_iterations", "2", false);
  m_Service->setValueFromString("z_layer_height_first_layer_mm", "0.1", false);
  m_Service->setValueFromString("distance_density_crust_mm_3", "4", false);
  const NfoPtr points = m_Service->findSettingData("overhang_points");
  points->overhang_points.resize(3);
  points->overhang_edited = true;
  // Proves that the changes took effect, as otherwise the check after the reset would pass without
  // a reset.
  ASSERT_EQ(m_Service->getInt("support_algorithm"), 0);

  // Through the reset operation of the settings holder, as printer loading calls it.
  static_cast<MetricsAM &>(*m_Service).setDefaults();
  expectDefaults("after a reset");

  // Made dirty again, because the reset before has just emptied the list.
  points->overhang_points.resize(1);
  points->overhang_edited = true;
  {
    CapturedStreams quiet(true);
    EXPECT_TRUE(m_Service->applyPrinterDefaults());
  }
  expectDefaults("after applying the printer's defaults");
}

TEST_F(FilamentSlicerTest, PerBrushDensitySettingsShareOneValue)
{
  // The 256 names of such a setting point to one cell, so a value written for brush 3 is read for
  // brush 200 and from the member itself.
  m_Service->setValueFromString("distance_density_crust_mm_3", "4", false);
  EXPECT_EQ(m_Service->getFloat("distance_density_crust_mm_200"), 4.0f);
  EXPECT_EQ(m_Service->distance_density_crust_mm, 4.0f);
  m_Service->setValueFromString("distance_xy_only_0", "true", false);
  EXPECT_TRUE(m_Service->getBool("distance_xy_only_255"));
  // Bounded like every float.
  m_Service->setValueFromString("cover_density_max_density_9", "150", false);
  EXPECT_EQ(m_Service->getFloat("cover_density_max_density_10"), 100.0f);
}

// Each bound is read when a value is set, not fixed at registration. With the maximum at 50, a
// minimum of 70 becomes 50; the maximum then cannot go below 50 either, so 10 is raised to it.
TEST_F(FilamentSlicerTest, FanSpeedBoundsAreEachOthersValues)
{
  m_Service->setValueFromString("fan_speed_percent_opt_min", "20", false);
  m_Service->setValueFromString("fan_speed_percent_opt_max", "50", false);
  m_Service->setValueFromString("fan_speed_percent_opt_min", "70", false);
  EXPECT_EQ(m_Service->getFloat("fan_speed_percent_opt_min"), 50.0f);
  m_Service->setValueFromString("fan_speed_percent_opt_max", "10", false);
  EXPECT_EQ(m_Service->getFloat("fan_speed_percent_opt_max"), 50.0f);
}

// With 256 brushes the valid numbers run from 0 to 255, and values outside move to the nearer end.
TEST_F(FilamentSlicerTest, CavityBrushStaysAmongTheBrushes)
{
  m_Service->setValueFromString("cavity_brush", "300", false);
  EXPECT_EQ(m_Service->getInt("cavity_brush"), 255);
  m_Service->setValueFromString("cavity_brush", "-4", false);
  EXPECT_EQ(m_Service->getInt("cavity_brush"), 0);
  m_Service->setValueFromString("cavity_brush", "12", false);
  EXPECT_EQ(m_Service->getInt("cavity_brush"), 12);
}

TEST_F(FilamentSlicerTest, SupportRulesFollowTheGeneratorsAndAlgorithms)
{
  FilamentSlicer &s = *m_Service;
  const char *wings[] = {"support_wing_min_width", "support_wing_angle", "support_wing_rib_width"};
  // Both generators are off by default, so not even the choice of the algorithm is offered.
  EXPECT_FALSE(applies(s, "support_extruder"));
  EXPECT_FALSE(applies(s, "support_algorithm"));

  // Switches the values directly; the rules read them at the next question, so no update call is
  // needed. Algorithm 0 brings the pillar settings and 1 the wing settings, never both.
  s.gen_supports = true;
  s.support_algorithm = 0;
  EXPECT_TRUE(applies(s, "support_pillar_cross_length"));
  for (const char *name : wings) {
    EXPECT_FALSE(applies(s, name)) << name;
  }
  s.support_algorithm = 1;
  EXPECT_FALSE(applies(s, "support_pillar_cross_length"));
  for (const char *name : wings) {
    EXPECT_TRUE(applies(s, name)) << name;
  }

  // Inner supports alone still need an extruder and their own rib angle, but not the anchors of
  // the normal supports, although the algorithm is still 1.
  s.gen_supports = false;
  s.gen_inner_supports = true;
  EXPECT_TRUE(applies(s, "support_extruder"));
  EXPECT_TRUE(applies(s, "inner_support_rib_angle"));
  EXPECT_FALSE(applies(s, "support_anchor_diameter"));
  EXPECT_FALSE(applies(s, "support_pillar_cross_length"));

  // From here on, three independent switches are each checked off first and then on, so a rule
  // without a condition would fail the first check.
  EXPECT_FALSE(applies(s, "cavity_brush"));
  s.gen_cavity = true;
  EXPECT_TRUE(applies(s, "cavity_brush"));
  EXPECT_FALSE(applies(s, "z_layer_height_first_layer_mm"));
  s.use_different_thickness_first_layer = true;
  EXPECT_TRUE(applies(s, "z_layer_height_first_layer_mm"));
  EXPECT_FALSE(applies(s, "number_layers_saved"));
  s.save_layer_subset = true;
  EXPECT_TRUE(applies(s, "number_layers_saved"));
}

TEST_F(FilamentSlicerTest, MeshSlicerAppliesOnlyToThePolygonalSlicer)
{
  for (int choice : {0, 1, 2}) {
    // Only 2, the polygonal slicer, uses a mesh slicer. The loop ends on it, so the setting
    // applies when the file is written and only its flag can keep it out.
    m_Service->slicing_algorithm = choice;
    EXPECT_EQ(applies(*m_Service, "mesh_slicing_algorithm"), choice == 2) << choice;
  }
  const std::string file = (m_Scratch.folder() / "settings.xml").string();
  ASSERT_TRUE(EnumerableSettings::saveSettingsXml(file, m_Service->settingsMap()));
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A setting that must be present shows that the file was really filled; without it, the missing
  // name below would prove nothing.
  EXPECT_NE(text.find("tile_size_mm"), std::string::npos);
  EXPECT_EQ(text.find("mesh_slicing_algorithm"), std::string::npos);
}

TEST_F(FilamentSlicerTest, SettingsUnderAButtonApplyWhileItIsOn)
{
  FilamentSlicer &s = *m_Service;
  // The density and fan buttons show only with a scene.
  m_Scratch.application().m_Root = CSGTree::Holder(new CSGTree_sphere());
  // The scene is there but the button is off, so the settings below it stay hidden.
  EXPECT_FALSE(applies(s, "distance_density_crust_mm_2"));
  s.findSettingData("button_distance_density_field_2")->action_state = true;
  EXPECT_TRUE(applies(s, "distance_density_crust_mm_2"));
  EXPECT_TRUE(applies(s, "distance_outside_2"));
  // Buttons are separate for each brush, unlike the values below them, and the cover settings
  // follow a button of their own.
  EXPECT_FALSE(applies(s, "distance_density_crust_mm_3"));
  EXPECT_FALSE(applies(s, "cover_density_crust_mm_2"));

  // The button's own rule is asked each time.
  bool shown = false;
  // Replaces the rule while the button stays switched on. The settings below it need both, the
  // switch and the button's own visibility.
  s.findSettingData("button_distance_density_field_2")->visibility = [&] { return shown; };
  EXPECT_FALSE(applies(s, "distance_density_crust_mm_2"));
  shown = true;
  EXPECT_TRUE(applies(s, "distance_density_crust_mm_2"));

  // The fan settings hang on one button for the whole print, not on one for each brush.
  EXPECT_FALSE(applies(s, "fan_speed_percent_opt_min"));
  s.findSettingData("button_optimize_fan_speed")->action_state = true;
  EXPECT_TRUE(applies(s, "fan_speed_percent_opt_min"));
}

TEST_F(FilamentSlicerTest, GettersNameAnUnknownSetting)
{
  try {
    m_Service->getFloat("no_such_setting");
    // FAIL returns from the test and does not throw, so the handler below cannot swallow it.
    FAIL() << "no Fatal";
  } catch (const Cadmo::Errors::Fatal &error) {
    // The message has to carry the name that was asked for, so that a misspelt setting can be
    // found.
    EXPECT_NE(std::string(error.message()).find("no_such_setting"), std::string::npos);
  }
}

// The adders as the service uses them, on a registry of their own.
TEST(SettingAdders, RepeatedNamesAndNewCategories)
{
  EnumerableSettings s;
  float a = 1.0f, b = 2.0f;
  int ruleCalls = 0;
  // The first setting of an unknown category creates it, with order 0 and a display name in which
  // the underscore becomes a space.
  const NfoPtr first = s.addFloatSetting(&a, "x", "X", "Brush_7", "", 5);
  EXPECT_EQ(s.categoryOrder("Brush_7"), 0);
  EXPECT_EQ(s.categoryDisplayName("Brush_7"), "Brush 7");
  s.setCategoryOrder("Brush_7", 9);
  // A repeated float name is refused with a null result: the first entry keeps its cell, so the
  // value stays 1 and not 2. The rule that came with it is never called.
  const NfoPtr again = s.addFloatSetting(&b, "x", "X2", "Brush_7", "", 6, [&] { return ++ruleCalls > 0; });
  EXPECT_TRUE(again.isNull());
  EXPECT_EQ(s.findSettingData("x").get(), first.get());
  EXPECT_EQ(s.getFloat("x"), 1.0f);
  EXPECT_EQ(ruleCalls, 0);
  s.addFloatSetting(&b, "y", "Y", "Brush_7", "", 1);
  // Adding another setting must not put the category's order back to 0.
  EXPECT_EQ(s.categoryOrder("Brush_7"), 9);

  int32_t c1 = 0, c2 = 1;
  const NfoPtr choice = s.addSelectSetting(&c1, {"a", "b"}, nullptr, nullptr, "pick", "", "C", "", 0);
  // A repeated select name behaves differently from a float: the caller gets a new entry of its
  // own, while a lookup by name still finds the first.
  const NfoPtr other = s.addSelectSetting(&c2, {"c"}, nullptr, nullptr, "pick", "", "C", "", 0);
  ASSERT_FALSE(other.isNull());
  EXPECT_NE(other.get(), choice.get());
  EXPECT_EQ(s.findSettingData("pick").get(), choice.get());

  s.addButtonSetting("go", "Go", "C", "", 0, false, [] {});
  try {
    // A repeated button is an error and throws, and the first one remains registered with its
    // label.
    s.addButtonSetting("go", "Go again", "C", "", 1, true, [] {});
    FAIL() << "no Fatal";
  } catch (const Cadmo::Errors::Fatal &error) {
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // message begins.
    EXPECT_EQ(std::string(error.message()).rfind("Invalid pointer !", 0), 0u) << error.message();
  }
  EXPECT_EQ(s.findSettingData("go")->label, "Go");
}

TEST(SettingAdders, PointListsSortLast)
{
  EnumerableSettings s;
  const NfoPtr points = s.addPointsSetting("picked", "Cat");
  EXPECT_EQ(points->type, EnumerableSettings::e_OverhangPoints);
  EXPECT_EQ(points->label, "Overhang point");
  EXPECT_EQ(points->description, "");
  EXPECT_EQ(points->order, 2147483647);
  // There is no outside variable: the points are stored in the entry itself.
  EXPECT_EQ(points->rawptr, nullptr);
  EXPECT_FALSE(points->visibility);
  // As with buttons, and unlike float settings, a repeated name throws.
  EXPECT_THROW(s.addPointsSetting("picked", "Cat"), Cadmo::Errors::Fatal);
}

} // namespace

// The files the system writes itself load as before, in both forms: every
// setting given once (no refusal of a setting given twice), every value back.
TEST_F(FilamentSlicerTest, SettingsFilesWrittenHereReadBackWhole)
{
  FilamentSlicer &s = *m_Service;
  // No group of numbered settings is named like a setting: a group line and
  // the setting's own line would give one name twice (no writer, earlier
  // ones included, had a reason to).
  for (const auto &[name, nfo] : s.settingsMap()) {
    // The call fills both the group and the index, but only the group matters here.
    std::string group;
    int64_t index = 0;
    if (EnumerableSettings::splitNumberedName(name, group, index)) {
      EXPECT_EQ(s.settingsMap().count(group), 0u) << name;
    }
  }
  s.print_speed_mm_per_sec = 42.0f;
  // Keyed values are stored beside the plain value and have to survive the files as well.
  s.findSettingData("z_layer_height_mm")->key_values = {{1.0, 0.2}, {5.0, 0.3}};
  const std::string before = s.saveSettingsText("test");
  // Drops the header up to the first blank line, since its date may differ between two saves. The
  // text must contain a blank line, as substr() throws when the search finds none.
  const auto withoutDate = [](const std::string &text) { return text.substr(text.find("\n\n")); };
  for (const char *name : {"mine.lua", "mine.xml"}) {
    SCOPED_TRACE(name);
    const std::string file = (m_Scratch.folder() / name).string();
    ASSERT_TRUE(s.saveSettings(file.c_str(), "test"));
    // Spoils both values after saving, so only a real load can bring them back. The Lua and XML
    // rounds start from the same content, because the first one restores it.
    s.print_speed_mm_per_sec = 50.0f;
    s.findSettingData("z_layer_height_mm")->key_values.clear();
    // The check is expected to accept the file before it is loaded; the load itself would throw on
    // an error.
    EXPECT_TRUE(s.checkSettingsFile(file));
    EXPECT_TRUE(s.loadSettingsOrThrow(file));
    EXPECT_EQ(s.print_speed_mm_per_sec, 42.0f);
    // Comparing the complete text covers the settings that are not checked one by one, including
    // the keyed layer heights.
    EXPECT_EQ(withoutDate(s.saveSettingsText("test")), withoutDate(before));
  }
}
