// The FDM settings side panel: printer entries and picks (recent printers,
// separator, failing callbacks), profile switches, settings files through a
// test file dialog, the temperature rule, the category filter, tooltips, and
// whole frames in a headless ImGui context.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Cadmo/Errors/Fatal.h"
#include "FileDialogs.h"
#include "HeadlessImGui.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"
#include "engine.h"

namespace {

using printer_test::CapturedStreams;
using NfoPtr = EnumerableSettings::NfoPtr;
using Strings = std::vector<std::string>;

// Records what the panel asked and answers with a set file.
struct TestDialogs : public FileDialogs
{
  std::string open(std::string path, const char *filter, bool) override
  {
    proposal = path;
    this->filter = filter;
    ++opens;
    return answer;
  }
  std::string save(std::string path, const char *filter) override
  {
    proposal = path;
    this->filter = filter;
    ++saves;
    return answer;
  }
  std::string chooseFolder(std::string path) override
  {
    proposal = path;
    ++folders;
    return answer;
  }
  std::string answer, proposal, filter;
  int opens = 0, saves = 0, folders = 0;
};

// Three printers are installed in a scratch folder before the service is made. B has two profiles,
// which the profile tests rely on.
class SettingsPanelTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_Scratch.addPrinter("A");
    m_Scratch.addPrinter("B", 2);
    m_Scratch.addPrinter("C");
    CapturedStreams quiet(true);
    m_Service = m_Scratch.makeService();
    // Starts without recent printers, so the entries are the plain printer list until a test picks
    // one.
    m_Service->recentPrinters().clear();
  }
  // The failure flag is static and outlives the service, so a test that raises it would otherwise
  // affect the next one.
  void TearDown() override { FilamentSlicer::setPrinterChangeFailed(false); }

  NfoPtr printer() const { return m_Service->findSettingData("printer"); }
  // The setting's cell holds an index into its selections, not the name.
  std::string currentPrinter() const
  {
    const NfoPtr p = printer();
    return p->selections[size_t(*static_cast<int32_t *>(p->rawptr))];
  }
  // Picks by name, as the position of an entry shifts with the recent printers; the entries are
  // therefore rebuilt at each call. A failed ASSERT leaves only this helper, not the calling test.
  // The two flags are dropped.
  void pick(const std::string &name)
  {
    CapturedStreams quiet(true);
    bool applied = false, custom = false;
    const Strings entries = FilamentSlicer::printerEntries(m_Service->recentPrinters(), printer()->selections);
    const auto it = std::find(entries.begin(), entries.end(), name);
    ASSERT_NE(it, entries.end()) << name;
    m_Service->pickPrinter(entries, int(it - entries.begin()), applied, custom);
  }
  // Whether a file of that name exists below the scratch folder.
  bool fileBelowScratch(const std::string &name) const
  {
    // Searches the whole tree, so the tests need not know in which subfolder the service keeps its
    // files.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(m_Scratch.folder())) {
      if (entry.path().filename() == name) {
        return true;
      }
    }
    return false;
  }

  service_test::ServiceScratch m_Scratch{"settings_panel"};
  std::unique_ptr<FilamentSlicer> m_Service;
};

TEST(SettingsPanelEntries, RecentPrintersComeFirstBehindASeparator)
{
  // One row: the recent printers, the installed ones, and the entries expected from them.
  struct Case
  {
    std::list<std::string> recent;
    Strings choices, entries;
  };
  // Recent printers keep their own order and are not repeated among the rest, which follow in the
  // order of the choices. The separator appears only if at least one recent printer is left: with
  // just "Gone" it is dropped too.
  const std::vector<Case> cases = {
      {{"B", "A"}, {"A", "B", "C"}, {"B", "A", "-------------------", "C"}},
      {{}, {"A", "B", "C"}, {"A", "B", "C"}},
      // Printers no longer installed are not offered.
      {{"Gone", "C"}, {"A", "B", "C"}, {"C", "-------------------", "A", "B"}},
      {{"Gone"}, {"A"}, {"A"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FilamentSlicer::printerEntries(c.recent, c.choices), c.entries);
  }
}

TEST_F(SettingsPanelTest, PickingAPrinterUpdatesTheRecentPrinters)
{
  m_Service->recentPrinters() = {"B", "A"};
  // The entries are B, A, separator, C, so index 2 below is the separator.
  const Strings entries = FilamentSlicer::printerEntries(m_Service->recentPrinters(), printer()->selections);
  bool applied = false, custom = false;
  {
    CapturedStreams quiet(true);
    // The separator selects the first entry.
    m_Service->pickPrinter(entries, 2, applied, custom);
  }
  EXPECT_EQ(currentPrinter(), "B");
  // Picking the printer that is already in front leaves the list as it was.
  EXPECT_EQ(m_Service->recentPrinters(), (std::list<std::string>{"B", "A"}));
  // B has two profiles and the first is selected after a printer change.
  EXPECT_TRUE(applied);
  EXPECT_FALSE(custom);

  pick("C");
  EXPECT_EQ(currentPrinter(), "C");
  EXPECT_EQ(m_Service->recentPrinters(), (std::list<std::string>{"C", "B", "A"}));

  // A sixth printer drops the least recent one.
  m_Service->recentPrinters() = {"1", "2", "3", "4", "5"};
  // The list holds five names: "6" goes to the front and "5" falls off the end.
  m_Service->pushRecentPrinter("6");
  EXPECT_EQ(m_Service->recentPrinters(), (std::list<std::string>{"6", "1", "2", "3", "4"}));
  // A name already in the list moves to the front instead of being added again, so nothing is
  // dropped here.
  m_Service->pushRecentPrinter("3");
  EXPECT_EQ(m_Service->recentPrinters(), (std::list<std::string>{"3", "6", "1", "2", "4"}));
}

TEST_F(SettingsPanelTest, AFailingPrinterChangeShowsTheErrorWindowFromTheNextFrame)
{
  m_Service->recentPrinters() = {"A"};
  // Replaces the printer setting's callback, so the change fails in the middle of the pick.
  printer()->callback = [](void *) { throw Cadmo::Errors::Fatal("printer script broken"); };
  const Strings entries = FilamentSlicer::printerEntries(m_Service->recentPrinters(), printer()->selections);
  bool applied = false, custom = false;
  // The exception does not leave pickPrinter(): its message goes to the error stream and the
  // static flag is raised, which the next frame reads.
  testing::internal::CaptureStderr();
  m_Service->pickPrinter(entries, 3, applied, custom); // "B"
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("printer script broken"), std::string::npos) << errors;
  EXPECT_TRUE(FilamentSlicer::printerChangeFailed());
  // A printer enters the recent list only after a successful change.
  EXPECT_EQ(m_Service->recentPrinters(), (std::list<std::string>{"A"}));

  panel_test::HeadlessImGui ui;
  bool slice = false, a = false, b = false;
  std::string title;
  CapturedStreams quiet(true);
  ui.begin();
  m_Service->drawSettingsPanel(slice, a, b, title);
  ImGuiWindow *window = ImGui::FindWindowByName("Error");
  ASSERT_NE(window, nullptr);
  // ImGui keeps its window objects between frames; Active tells that this one was really drawn in
  // the current frame.
  EXPECT_TRUE(window->Active);
  ui.end();
}

TEST_F(SettingsPanelTest, ProfileSwitchesSaveAndLoadTheCustomProfile)
{
  pick("B");
  // With two profiles the indices 0 and 1 name them, and 2, one past the last, stands for the
  // custom profile.
  ASSERT_EQ(m_Service->m_Profiles.size(), 2u);
  m_Service->m_SelectedProfile = 2;
  bool applied = false, custom = false;
  {
    CapturedStreams quiet(true);
    // The selection already holds the new choice when pickProfile() is called, and its first
    // argument is the one being left. Going from 2 to 0 therefore saves the custom settings to a
    // file before the profile is applied.
    m_Service->m_SelectedProfile = 0;
    m_Service->pickProfile(2, applied, custom);
  }
  EXPECT_TRUE(fileBelowScratch("settings_B.lua"));
  EXPECT_TRUE(applied);
  EXPECT_FALSE(custom);

  // Cleared so that the checks below show what the second call alone reports.
  applied = custom = false;
  // A value the saved file does not hold, so it can survive only if the file is not loaded.
  m_Service->z_layer_height_mm = 0.33f;
  {
    CapturedStreams quiet(true);
    // The way back, from profile 0 to the custom one, reads the file written above. It must come
    // second, as it needs that file.
    m_Service->m_SelectedProfile = 2;
    m_Service->pickProfile(0, applied, custom);
  }
  EXPECT_FALSE(applied);
  EXPECT_TRUE(custom);
  EXPECT_NE(m_Service->z_layer_height_mm, 0.33f); // reloaded from the saved file
}

TEST_F(SettingsPanelTest, FirstFrameRaisesTheCustomProfileAndNamesThePanel)
{
  // One past the last profile selects the custom one.
  m_Service->m_SelectedProfile = int32_t(m_Service->m_Profiles.size());
  panel_test::HeadlessImGui ui;
  // The flags and the title start with values other than those expected from the first frame,
  // which proves that the panel writes them. Mind the order: custom comes before applied here, but
  // after it in pickProfile().
  bool slice = true, custom = false, applied = true;
  std::string title = "x";
  CapturedStreams quiet(true);
  for (int frame = 0; frame < 2; ++frame) {
    ui.begin();
    m_Service->drawSettingsPanel(slice, custom, applied, title);
    ui.end();
    EXPECT_EQ(title, "Settings");
    EXPECT_FALSE(slice);
    EXPECT_FALSE(applied);
    // Raised in the first frame only; the second frame writes false again, so a caller does not
    // react twice.
    EXPECT_EQ(custom, frame == 0) << frame;
  }
  // The panel draws the printer itself.
  EXPECT_EQ(printer()->display, 0);
  // Without a view no scene errors are seen, and nothing was pressed.
  EXPECT_FALSE(m_Service->sceneHasErrors());
}

TEST_F(SettingsPanelTest, LoadAsksForASettingsFileAndSelectsItsPrinter)
{
  const std::filesystem::path file = m_Scratch.folder() / "from_b.xml";
  // Builds a file that names B and holds a layer height of its own. The printer is then changed to
  // A, so that loading has to switch both back.
  pick("B");
  m_Service->m_SelectedProfile = int32_t(m_Service->m_Profiles.size());
  m_Service->z_layer_height_mm = 0.17f;
  {
    CapturedStreams quiet(true);
    // The qualified name calls the FDM settings' version directly, whatever the service itself
    // defines under that name.
    ASSERT_TRUE(m_Service->MetricsFDM::saveSettings(file.string(), ""));
  }
  pick("A");
  EXPECT_EQ(currentPrinter(), "A");

  TestDialogs dialogs;
  // The empty answer and the null dialog both have to return false and leave the printer alone.
  EXPECT_FALSE(m_Service->loadSettingsPressed(&dialogs)); // cancelled
  EXPECT_FALSE(m_Service->loadSettingsPressed(nullptr));
  EXPECT_EQ(currentPrinter(), "A");
  dialogs.answer = file.string();
  {
    CapturedStreams quiet(true);
    EXPECT_TRUE(m_Service->loadSettingsPressed(&dialogs));
  }
  // The proposal is a fixed name in the script's folder, not the path of the file loaded last.
  EXPECT_EQ(dialogs.proposal, m_Scratch.application().getEnvironment()->scriptPathWithoutExtension() + "/settings.lua");
  EXPECT_EQ(dialogs.filter, "Settings (*.lua, *.xml)");
  EXPECT_EQ(currentPrinter(), "B");
  // Loaded values belong to none of the printer's profiles, so the custom one is selected.
  EXPECT_EQ(m_Service->m_SelectedProfile, int32_t(m_Service->m_Profiles.size()));
  EXPECT_FLOAT_EQ(m_Service->z_layer_height_mm, 0.17f);
}

TEST_F(SettingsPanelTest, SettingsFilesOfAnotherKindOrWithoutAPrinterKeepThePrinter)
{
  pick("C");
  m_Service->z_layer_height_mm = 0.21f;
  const std::filesystem::path other = m_Scratch.folder() / "settings.txt";
  // The temporary stream is closed at the end of this statement, so the text is on disk before it
  // is loaded. It names B, which would show if the file were read in spite of its extension.
  std::ofstream(other) << "printer = \"B\"\n";
  // An unsupported extension is reported on the error stream and does not throw.
  testing::internal::CaptureStderr();
  m_Service->loadSettingsFile(other.string());
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("[settings] Extension 'txt' not supported."), std::string::npos) << errors;
  EXPECT_EQ(currentPrinter(), "C");
  EXPECT_FLOAT_EQ(m_Service->z_layer_height_mm, 0.21f);

  // A Lua file naming no printer loads over the current one.
  const std::filesystem::path lua = m_Scratch.folder() / "noprinter.lua";
  // Holds a single setting. The printer stays, the layer height changes, and the custom profile
  // becomes selected even without a printer in the file.
  std::ofstream(lua) << "z_layer_height_mm = 0.15\n";
  {
    CapturedStreams quiet(true);
    m_Service->loadSettingsFile(lua.string());
  }
  EXPECT_EQ(currentPrinter(), "C");
  EXPECT_EQ(m_Service->m_SelectedProfile, int32_t(m_Service->m_Profiles.size()));
  EXPECT_FLOAT_EQ(m_Service->z_layer_height_mm, 0.15f);
}

TEST_F(SettingsPanelTest, SaveWritesTheChosenFile)
{
  TestDialogs dialogs;
  dialogs.answer = (m_Scratch.folder() / "saved.lua").string();
  CapturedStreams quiet(true);
  // The result tells that a file was chosen; the check below looks for the file itself.
  EXPECT_TRUE(m_Service->saveSettingsPressed(&dialogs));
  EXPECT_EQ(dialogs.filter, "Settings (*.lua, *.xml)");
  EXPECT_TRUE(std::filesystem::exists(dialogs.answer));
}

// With one extruder and no multi-material the rule switches the setting off and hides it. Either
// condition alone, two extruders or multi-material, leaves its value as the user set it.
TEST_F(SettingsPanelTest, ActiveTemperatureControlNeedsSeveralExtruders)
{
  const NfoPtr control = m_Service->findSettingData("enable_active_temperature_control");
  ASSERT_FALSE(control.isNull());
  *static_cast<bool *>(control->rawptr) = true;
  m_Service->extruder_count = 1;
  m_Service->m_MultiMaterial = false;
  m_Service->applyTemperatureRule();
  EXPECT_FALSE(*static_cast<bool *>(control->rawptr));
  EXPECT_EQ(control->display, 0);
  m_Service->extruder_count = 2;
  *static_cast<bool *>(control->rawptr) = true;
  m_Service->applyTemperatureRule();
  EXPECT_TRUE(*static_cast<bool *>(control->rawptr));
  // Hiding is undone as soon as the rule allows the setting again; the value is not, which is why
  // the test sets it to true once more.
  EXPECT_EQ(control->display, 1);
  m_Service->extruder_count = 1;
  m_Service->m_MultiMaterial = true;
  m_Service->applyTemperatureRule();
  EXPECT_TRUE(*static_cast<bool *>(control->rawptr));
}

TEST_F(SettingsPanelTest, CategoriesFollowTheBrushesAndExtrudersInUse)
{
  // Uses brushes 0 and 2 and leaves out 1, so a filter that merely counted up to the highest brush
  // would be noticed.
  const CSGTree::Holder scene =
      makeOp(0, makeBrush(makeBox(1, 1, 1, false), 0), makeBrush(makeBox(1, 1, 1, false), 2));
  // Writes straight into the setting's cell, without its bounds or callback. The name must belong
  // to a registered integer setting.
  const auto set = [this](const std::string &name, int32_t value) {
    *static_cast<int32_t *>(m_Service->findSettingData(name)->rawptr) = value;
  };
  set("extruder_0", 0);
  set("infill_extruder_0", 0);
  set("extruder_2", 1);
  set("infill_extruder_2", 1);
  // Keeps the support extruder out of the first comparison.
  m_Service->gen_supports = false;
  const EnumerableSettings::CategoryOrders all = m_Service->getCategoryOrders();
  const EnumerableSettings::CategoryOrders kept = m_Service->getCategoryOrders(scene);
  // Brush 0 prints with extruder 0 and brush 2 with extruder 1, so these four categories stay.
  // Categories that concern neither a brush nor an extruder are kept whatever the scene holds.
  for (const auto &[name, order] : all) {
    const bool brushOrExtruder = name.find("Brush") != std::string::npos || name.find("Extruder") != std::string::npos;
    const bool expected = !brushOrExtruder || name == "Brush_0" || name == "Brush_2" || name == "Extruder_0" ||
                          name == "Extruder_1";
    EXPECT_EQ(kept.count(name) == 1, expected) << name;
  }
  // Supports add their extruder.
  m_Service->gen_supports = true;
  m_Service->support_extruder = 5;
  EXPECT_EQ(m_Service->getCategoryOrders(scene).count("Extruder_5"), 1u);
  // The sorted categories use the filter.
  std::vector<std::string> sorted;
  m_Service->getSortedCategories(scene, sorted);
  // Equal sizes show that sorting neither loses nor adds a category after the filter.
  EXPECT_EQ(sorted.size(), m_Service->getCategoryOrders(scene).size());
  EXPECT_NE(std::find(sorted.begin(), sorted.end(), "Brush_2"), sorted.end());
  EXPECT_EQ(std::find(sorted.begin(), sorted.end(), "Brush_1"), sorted.end());
}

// The tooltip step takes the widget's name, whether it is hovered, whether it has a text, and the
// time in milliseconds. It remembers one pending widget, so the calls below build on each other
// and their order matters.
TEST_F(SettingsPanelTest, TooltipsWaitForTheMouseAndNoteScriptValues)
{
  EXPECT_EQ(FilamentSlicer::tooltipText("Tip", false), "Tip");
  EXPECT_EQ(FilamentSlicer::tooltipText("Tip", true), "Tip\n\n*Currently set by the script*");

  // Hovered from t = 1000: armed at the next call, shown after 500 ms.
  EXPECT_FALSE(m_Service->delayedTooltipStep("w", true, true, 1000));
  EXPECT_EQ(m_Service->pendingTooltip(), "w");
  // 400 ms after the start is still too early; 501 ms is past the delay.
  EXPECT_FALSE(m_Service->delayedTooltipStep("w", true, true, 1400));
  EXPECT_TRUE(m_Service->delayedTooltipStep("w", true, true, 1000 + 501));
  // Another widget waits its turn.
  EXPECT_FALSE(m_Service->delayedTooltipStep("v", true, true, 1600));
  // Leaving the widget forgets it.
  EXPECT_FALSE(m_Service->delayedTooltipStep("w", false, true, 1700));
  // Only the pending widget itself clears the entry, by reporting that it is no longer hovered.
  // Until then "v" could not take its place.
  EXPECT_TRUE(m_Service->pendingTooltip().empty());
  // A widget without text shows nothing.
  EXPECT_FALSE(m_Service->delayedTooltipStep("x", true, false, 2000));
  // Even a full second of hovering brings up nothing.
  EXPECT_FALSE(m_Service->delayedTooltipStep("x", true, false, 3000));

  // The printer's tooltip names the setting.
  const std::string tip = m_Service->printerTooltip();
  EXPECT_NE(tip.find("Internal name: printer"), std::string::npos) << tip;
}

} // namespace
