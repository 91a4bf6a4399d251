// The printer-profile tree: listing and checking printers, selecting and
// loading one, profile and material lists, the custom profile's settings file
// and the preferences written at teardown.
#include <gtest/gtest.h>

#include <algorithm>

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/File.h"
#include "PrinterTestHelpers.h"

using namespace printer_test;

namespace {

// Runs MetricsFDM against a scratch printers tree and checks what it lists, loads, saves and
// reports. A test first writes its printer folders, then builds the settings object, because the
// tree is listed and every printer's scripts are checked during construction. Two indices carry
// the state through the tests: m_SelectedPrinter is the choice and m_CurrentPrinter the printer
// whose values are loaded, and they can differ. The streams are captured before the object is
// built, since listing already prints, and are destroyed after it, so that output at teardown is
// caught too.
std::vector<std::string> printerNames(const MetricsFDM &m)
{
  std::vector<std::string> names;
  for (const auto &p : m.m_Printers) {
    names.push_back(p.name);
  }
  return names;
}

// Profiles and materials share the entry type, so one helper serves both lists. Empty names are
// kept, so a file without a display name shows up as "" at its place.
std::vector<std::string> displayNames(const std::vector<MetricsFDM::ProfileEntry> &list)
{
  std::vector<std::string> names;
  for (const auto &p : list) {
    names.push_back(p.name);
  }
  return names;
}

// The printers folder exists before a test body starts, but no printer is in it: each test adds
// its own before makeMetrics(). The per-user folder is not made here, so tests that write into it
// create it themselves.
class PrinterTreeTest : public ::testing::Test
{
protected:
  PrinterScratch m_Scratch{"printers"};
};

TEST_F(PrinterTreeTest, ListsPrintersInCaseBlindOrderAndIgnoresBadOnes)
{
  // A plain byte comparison would sort these as A, C, b, because upper case comes before lower
  // case in ASCII. The expected A, b, C therefore needs a comparison that ignores case.
  for (const char *name : {"b", "A", "C"}) {
    m_Scratch.addPrinter(name);
  }
  // The argument names the callback that the generated script leaves out, here one that a printer
  // must have.
  m_Scratch.addPrinter("D_bad", "", printerScript("move_xyz"));

  CapturedStreams streams(true);
  const auto m = m_Scratch.makeMetrics();
  EXPECT_EQ(printerNames(*m), (std::vector<std::string>{"A", "b", "C"}));
  // The choices of the "printer" setting stand in the same order as m_Printers, so one index is
  // valid for both.
  EXPECT_EQ(m->findSettingData("printer")->selections, (std::vector<std::string>{"A", "b", "C"}));
  EXPECT_EQ(m->m_Printers[1].folder, (m_Scratch.printersFolder() / "b").string());
  // The first err() or out() ends both captures and stores the texts, and later calls return the
  // stored ones. What is to be checked has to be printed before that first call.
  EXPECT_NE(streams.err().find("function 'move_xyz' does not exist in '" +
                               (m_Scratch.printersFolder() / "D_bad" / "printer.lua").string() + "'!"),
            std::string::npos);
  EXPECT_NE(streams.err().find("Warning: ignored printer directory D_bad"), std::string::npos);
  EXPECT_NE(streams.err().find("errors in 'printer.lua' for "), std::string::npos);
  EXPECT_NE(streams.out().find("Found printer b\n"), std::string::npos);
  EXPECT_EQ(streams.out().find("Found printer D_bad"), std::string::npos);
  // Checking a printer declares and removes its settings again.
  EXPECT_FALSE(m->hasSetting("bed_size_x_mm_custom"));
}

TEST_F(PrinterTreeTest, FoldersFailingTheirCheck)
{
  // An empty features text still produces a file, which is valid Lua. NoPrinter therefore passes
  // its features.lua and fails just for the lack of printer.lua.
  struct Case
  {
    const char *name;
    const char *features; // nullptr: no file
    std::string printer;  // empty: no file
    const char *message;
  };
  // The cases go from a missing file over a syntax error to an error raised while running. The
  // last one compiles, so its message can appear only if the check also executes the script.
  const Case cases[] = {
      {"NoFeatures", nullptr, printerScript(), "cannot find script 'features.lua' for "},
      {"NoPrinter", "", "", "cannot find script 'printer.lua' for "},
      {"BrokenFeatures", "x = = 1", printerScript(), "errors in 'features.lua' for "},
      {"BrokenPrinter", "", "function header(", "errors in 'printer.lua' for "},
      {"FeaturesFails", "error('no bed')", printerScript(), "no bed"},
  };
  for (const Case &c : cases) {
    if (c.features != nullptr) {
      m_Scratch.write(std::string(c.name) + "/features.lua", c.features);
    } else {
      std::filesystem::create_directories(m_Scratch.printersFolder() / c.name);
    }
    if (!c.printer.empty()) {
      m_Scratch.write(std::string(c.name) + "/printer.lua", c.printer);
    }
  }
  // Only the optional callbacks missing: listed.
  m_Scratch.addPrinter("NoWait");

  CapturedStreams streams;
  const auto m = m_Scratch.makeMetrics();
  // Five folders fail and one is listed: a bad folder costs a warning and does not stop the scan
  // or the construction.
  EXPECT_EQ(printerNames(*m), std::vector<std::string>{"NoWait"});
  for (const Case &c : cases) {
    EXPECT_NE(streams.err().find(c.message), std::string::npos) << c.name;
    EXPECT_NE(streams.err().find(std::string(" ignored printer directory ") + c.name), std::string::npos) << c.name;
  }
}

TEST_F(PrinterTreeTest, MissingPrintersFolderIsFatal)
{
  // The fixture has already created the folder, so it is removed here, before the settings object
  // looks for it.
  std::filesystem::remove_all(m_Scratch.printersFolder());
  CapturedStreams streams(true);
  EXPECT_EQ(fatalOf([&] { m_Scratch.makeMetrics(); }), "Cannot find directory korvan-printers/fff/");
  EXPECT_NE(streams.out().find("MetricsFDM::listPrinterNames() Cannot find directory korvan-printers/fff/"),
            std::string::npos);
}

TEST_F(PrinterTreeTest, WherePrintersAreLookedFor)
{
  // makeMetrics() passes the scratch asset folder in every case; this builds the object with a
  // chosen one, where "" stands for no asset folder given.
  const auto withAssets = [](const std::string &assets) {
    return std::make_unique<MetricsFDM>("en", "korvan_settings.txt", "test", assets);
  };
  m_Scratch.addPrinter("Given");
  // This tree is written by hand because PrinterScratch::write() reaches only the asset folder.
  const std::filesystem::path user = m_Scratch.userFolder() / "korvan-printers" / "fff" / "User";
  std::filesystem::create_directories(user);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // listing reads it. Writing "" still creates the file, which the printer check requires.
  std::ofstream(user / "features.lua") << "";
  std::ofstream(user / "printer.lua") << printerScript();
  // The working folder's parents are never searched (their scripts would run).
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::create_directories(m_Scratch.folder() / "work");
  // The working folder belongs to the whole process, which is why the previous one is kept and set
  // again at the end.
  std::filesystem::current_path(m_Scratch.folder() / "work");
  const std::filesystem::path parent = m_Scratch.folder() / "korvan-printers";
  // A complete, valid printer one level above the working folder: it would be listed if the search
  // climbed to the parents.
  std::filesystem::create_directories(parent / "fff" / "Parent");
  std::ofstream(parent / "fff" / "Parent" / "features.lua") << "";
  std::ofstream(parent / "fff" / "Parent" / "printer.lua") << printerScript();

  CapturedStreams streams;
  // The per-user tree exists at this point too, yet its printer is not merged in: the given asset
  // folder wins.
  EXPECT_EQ(printerNames(*withAssets(m_Scratch.assetFolder())), std::vector<std::string>{"Given"});
  EXPECT_EQ(printerNames(*withAssets("")), std::vector<std::string>{"User"});
  // With the per-user tree gone, the one above the working folder is the last left, so the fatal
  // error shows that it is not used.
  std::filesystem::remove_all(m_Scratch.userFolder() / "korvan-printers");
  EXPECT_EQ(fatalOf([&] { withAssets(""); }), "Cannot find directory korvan-printers/fff/");
  std::filesystem::current_path(previous);
}

TEST_F(PrinterTreeTest, SelectingByName)
{
  // The bed widths differ so that the loaded value tells whose features.lua was run.
  m_Scratch.addPrinter("A", "bed_size_x_mm = 150");
  m_Scratch.addPrinter("B", "bed_size_x_mm = 250");
  // With a print profile present, index 0 is that profile and not the custom one, so no per-user
  // settings file takes part in this test.
  m_Scratch.addProfile("A", "profiles", "p.lua", "P");
  m_Scratch.addProfile("B", "profiles", "p.lua", "P");
  CapturedStreams streams;
  const auto m = m_Scratch.makeMetrics();

  m->selectPrinter("B");
  EXPECT_EQ(m->m_CurrentPrinter, 1);
  EXPECT_EQ(m->bed_size_x_mm, 250.0f);

  // A name that no installed printer has is refused: G-code for another
  // machine would be written.
  const std::string message = fatalOf([&] { m->selectPrinter("Z"); });
  EXPECT_EQ(message, "Cannot find printer Z -- check Korvan install ; maybe this is a custom printer whose files are "
                     "missing?");
  // The refusal leaves both indices on B, so the printer loaded before stays in use.
  EXPECT_EQ(m->m_CurrentPrinter, 1);
  EXPECT_EQ(m->m_SelectedPrinter, 1);

  // An empty name, or a remembered one, falls back to the first printer.
  m->selectPrinter("");
  EXPECT_EQ(m->m_CurrentPrinter, 0);
  EXPECT_EQ(m->bed_size_x_mm, 150.0f);
  m->selectPrinter("B");
  // The second argument marks the name as a remembered one. A missing printer is then reported on
  // the error stream and the first printer is loaded, without counting as a load failure.
  m->selectPrinter("Gone", true);
  EXPECT_EQ(m->m_CurrentPrinter, 0);
  EXPECT_FALSE(m->m_PrinterLoadFailed);
  EXPECT_NE(streams.err().find("[onSelectedPrinterChanged] selected printer is B\n"), std::string::npos);
  EXPECT_NE(streams.err().find("Cannot find printer Gone -- check Korvan install"), std::string::npos);
  // A refused name is told through the exception alone, while the fall-back for "Gone" has no
  // exception and so is printed.
  EXPECT_EQ(streams.err().find("Cannot find printer Z"), std::string::npos);
}

TEST_F(PrinterTreeTest, LoadFailureIsFatal)
{
  // No profile: the custom profile over the features, which went missing.
  m_Scratch.addPrinter("A");
  CapturedStreams streams;
  const auto m = m_Scratch.makeMetrics();
  // The printer has to pass the listing first; otherwise the selection would fail for an unknown
  // name and not for the load.
  ASSERT_EQ(printerNames(*m), std::vector<std::string>{"A"});
  // The file disappears between listing and selecting. Selecting reads it again, so the earlier
  // successful check does not help.
  std::filesystem::remove(m_Scratch.printersFolder() / "A" / "features.lua");
  EXPECT_EQ(fatalOf([&] { m->selectPrinter("A"); }), "error loading printer profile A");
  EXPECT_TRUE(m->m_PrinterLoadFailed);
  EXPECT_NE(streams.err().find("Cannot find 'features.lua' file for profile A"), std::string::npos);
}

TEST_F(PrinterTreeTest, BrokenPrinterIsAnErrorNeverReplacedSilently)
{
  m_Scratch.addPrinter("A");
  // The callbacks are all defined and the error comes after them, so the script fails by running,
  // not by lacking a function.
  m_Scratch.addPrinter("Broken", "", printerScript() + "\nerror('broken at load')\n");
  // The loop stands on the first line, so the callbacks are never reached. Construction can finish
  // only because a script that runs too long is stopped.
  m_Scratch.addPrinter("Endless", "", "while true do end\n" + printerScript());
  CapturedStreams streams;
  const auto m = m_Scratch.makeMetrics();
  ASSERT_EQ(printerNames(*m), std::vector<std::string>{"A"});
  m->selectPrinter("A");
  ASSERT_FALSE(m->m_PrinterLoadFailed);

  // The script's message, file and line (Lua shortens a long path from the front).
  const std::string callbacks = printerScript();
  const long line = std::count(callbacks.begin(), callbacks.end(), '\n') + 2;
  // Compares just the start and the end, as the path between them may be shortened. The size test
  // comes before the subtraction, which would wrap around for a message shorter than the tail.
  const auto isBroken = [line](const std::string &message) {
    const std::string head = "error loading printer profile Broken: ";
    const std::string tail = "Broken/printer.lua:" + std::to_string(line) + ": broken at load";
    return message.compare(0, head.size(), head) == 0 && message.size() > tail.size() &&
           message.compare(message.size() - tail.size(), tail.size(), tail) == 0;
  };
  // Asked for by name: an error; runs are refused with it until a printer loads.
  const std::string brokenLine = fatalOf([&] { m->selectPrinter("Broken"); });
  // Broken was left out of the list, yet selecting it gives the script's own error and not the
  // "Cannot find printer" text of an unknown name.
  EXPECT_TRUE(isBroken(brokenLine)) << brokenLine;
  EXPECT_TRUE(m->m_PrinterLoadFailed);
  // The current name stays A although the last selection failed, so the name does not tell whether
  // a run may start; requireLoadedPrinter() does.
  EXPECT_EQ(m->currentPrinterName(), "A");
  EXPECT_EQ(fatalOf([&] { m->requireLoadedPrinter(); }), brokenLine);
  EXPECT_EQ(fatalOf([&] { m->checkSelectionText("printer", "Broken"); }), brokenLine);
  // Neither call may throw: a name that belongs to no broken printer, and a setting other than
  // "printer", pass this check.
  m->checkSelectionText("printer", "Unknown");
  m->checkSelectionText("other", "Broken");
  const std::string endless = fatalOf([&] { m->selectPrinter("Endless"); });
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(endless.rfind("error loading printer profile Endless: ", 0), 0u) << endless;
  EXPECT_NE(endless.find("Endless/printer.lua:1: script runs too long"), std::string::npos) << endless;
  // A successful selection clears the stored failure, and runs are allowed again.
  m->selectPrinter("A");
  EXPECT_FALSE(m->m_PrinterLoadFailed);
  EXPECT_EQ(fatalOf([&] { m->requireLoadedPrinter(); }), "<no error>");

  // Remembered (a fall-back is allowed): loaded in its place, with the
  // message, but nothing is produced until a printer is chosen.
  m->selectPrinter("Broken", true);
  EXPECT_EQ(m->currentPrinterName(), "A");
  EXPECT_EQ(fatalOf([&] { m->requireLoadedPrinter(); }), brokenLine);
  EXPECT_NE(streams.err().find(brokenLine), std::string::npos);
}

TEST_F(PrinterTreeTest, ChangingPrinterResetsProfileAndMaterial)
{
  for (const char *printer : {"A", "B"}) {
    m_Scratch.addPrinter(printer);
    m_Scratch.addProfile(printer, "profiles", "p0.lua", "P0");
    m_Scratch.addProfile(printer, "profiles", "p1.lua", "P1");
    m_Scratch.addProfile(printer, "materials", "m0.lua", "M0");
    m_Scratch.addProfile(printer, "materials", "m1.lua", "M1");
  }
  CapturedStreams streams;
  const auto m = m_Scratch.makeMetrics();
  m->selectPrinter("A");
  // Sets the indices directly, which loads nothing by itself; the next selectPrinter() works with
  // them.
  m->m_SelectedProfile = 1;
  m->m_SelectedMaterial = 1;
  m->selectPrinter("A");
  EXPECT_EQ(m->m_SelectedProfile, 1);
  EXPECT_EQ(m->m_SelectedMaterial, 1);
  // B also has two profiles and two materials, so index 1 would be in range there. The reset to 0
  // comes from the change of printer, not from a range check.
  m->selectPrinter("B");
  EXPECT_EQ(m->m_SelectedProfile, 0);
  EXPECT_EQ(m->m_SelectedMaterial, 0);
}

TEST_F(PrinterTreeTest, ProfileListsAndDisplayNames)
{
  m_Scratch.addPrinter("A");
  m_Scratch.write("A/profiles/de.lua", "name_en = 'Fine'\nname_de = 'Fein'\n");
  m_Scratch.write("A/profiles/en.lua", "name_en = 'Draft'\n");
  m_Scratch.write("A/profiles/none.lua", "z_layer_height_mm = 0.3\n");
  // The name is assigned before the script fails, and the entry keeps it. The entry without a name
  // is listed as well, so list positions match the files in sorted order.
  m_Scratch.write("A/profiles/zbroken.lua", "name_en = 'Broken'\nerror('after the name')\n");
  m_Scratch.addProfile("A", "materials", "pla.lua", "PLA");
  m_Scratch.write("A/materials/notes.txt", "name_en = 'notes'\n");
  // The upper-case extension does not count as .lua, so this file is missing from the material
  // list just like the .txt file.
  m_Scratch.write("A/materials/PETG.LUA", "name_en = 'PETG'\n");

  CapturedStreams streams;
  // With "de" the first profile shows its name_de, "Fein". The second has no German name, falls
  // back to name_en, "Draft", and is logged.
  const auto m = m_Scratch.makeMetrics("de");
  m->selectPrinter("A");
  // Listing order (names sorted), the extension tested exactly.
  EXPECT_EQ(displayNames(m->m_Profiles), (std::vector<std::string>{"Fein", "Draft", "", "Broken"}));
  EXPECT_EQ(displayNames(m->m_Materials), std::vector<std::string>{"PLA"});
  EXPECT_EQ(m->m_Materials[0].file, (m_Scratch.printersFolder() / "A" / "materials" / "pla.lua").string());
  const std::string en = (m_Scratch.printersFolder() / "A" / "profiles" / "en.lua").string();
  EXPECT_NE(streams.err().find("[Localization] No (de) name for profile '" + en + "'\n"), std::string::npos);
}

TEST_F(PrinterTreeTest, SavedIndicesOutsideTheListsAndTheCustomProfile)
{
  m_Scratch.addPrinter("A", "bed_size_x_mm = 120");
  for (const char *p : {"p0.lua", "p1.lua", "p2.lua"}) {
    // The speed of 77 marks values that come from a print profile, as against those read from the
    // custom file below.
    m_Scratch.addProfile("A", "profiles", p, p, "print_speed_mm_per_sec = 77\n");
  }
  m_Scratch.addProfile("A", "materials", "m0.lua", "M0");
  CapturedStreams streams;
  const auto m = m_Scratch.makeMetrics();

  // Three profiles give the indices 0 to 2, and 3 means the custom profile, so 7 is out of range
  // and becomes 0. The same happens to 5 in a list of one material.
  m->m_SelectedProfile = 7;
  m->m_SelectedMaterial = 5;
  m->selectPrinter("A");
  EXPECT_EQ(m->m_SelectedProfile, 0);
  EXPECT_EQ(m->m_SelectedMaterial, 0);
  EXPECT_EQ(m->print_speed_mm_per_sec, 77.0f);

  // Index 3 of 3 profiles: the custom profile, read from the printer's file.
  m->m_SelectedProfile = 3;
  m->print_speed_mm_per_sec = 33.0f;
  ASSERT_TRUE(m->saveCustomProfile());
  // Changes the value in memory after saving 33, so that the 33 expected below can come only from
  // the file.
  m->print_speed_mm_per_sec = 10.0f;
  EXPECT_TRUE(m->loadPrinter());
  EXPECT_EQ(m->m_SelectedProfile, 3);
  EXPECT_EQ(m->print_speed_mm_per_sec, 33.0f);
  // The custom profile lies over the printer's features: the bed width still comes from
  // features.lua.
  EXPECT_EQ(m->bed_size_x_mm, 120.0f);

  // A printer chosen by a script keeps the custom profile.
  m->m_SelectedProfile = 1;
  // The modified flag stands for a printer set by a script. Loading then moves profile index 1 to
  // 3, the custom entry, where the test above without the flag kept its index.
  m->findSettingData("printer")->modified = true;
  EXPECT_TRUE(m->loadPrinter());
  EXPECT_EQ(m->m_SelectedProfile, 3);
  EXPECT_EQ(m->print_speed_mm_per_sec, 33.0f);
}

TEST_F(PrinterTreeTest, WaitChoiceFollowsThePrinter)
{
  // Adds the optional 'wait' callback, which X lacks.
  m_Scratch.addPrinter("W", "", printerScript("", {"wait"}));
  m_Scratch.addPrinter("X");
  CapturedStreams streams;
  const auto m = m_Scratch.makeMetrics();
  const auto choices = [&] { return m->findSettingData("min_layer_time_method")->selections; };
  m->selectPrinter("W");
  EXPECT_EQ(choices(), (std::vector<std::string>{"Tower", "Shield", "Function 'wait'"}));
  // Selecting the same printer again must not append the third choice a second time.
  m->selectPrinter("W");
  EXPECT_EQ(choices().size(), 3u);
  m->selectPrinter("X");
  EXPECT_EQ(choices(), (std::vector<std::string>{"Tower", "Shield"}));
}

TEST_F(PrinterTreeTest, CustomProfileFileFollowsThePrinter)
{
  m_Scratch.addPrinter("A");
  m_Scratch.addPrinter("B");
  CapturedStreams streams;
  const auto m = m_Scratch.makeMetrics();
  // Before a selection there is no printer to name the file after, so a placeholder stands in its
  // place.
  EXPECT_EQ(m->settingsFileName(), "settings_[none].lua");
  m->selectPrinter("A");
  EXPECT_EQ(m->settingsFileName(), "settings_A.lua");
  ASSERT_EQ(m->m_SelectedProfile, 0); // no profiles: the custom one

  // Changing the printer through its setting saves A's custom settings first.
  m->print_speed_mm_per_sec = 42.0f;
  // With false as the last argument the new printer is loaded at once, after the settings of the
  // one being left are saved.
  m->setValueFromString("printer", "B", false);
  const std::filesystem::path fileA = m_Scratch.userFolder() / "settings_A.lua";
  ASSERT_TRUE(std::filesystem::exists(fileA));
  // The file has to name A, although it is written while the setting is changing to B; otherwise
  // A's values would be recorded as B's.
  EXPECT_EQ(m->readValueFromLuaFile(fileA.c_str(), "printer"), "A");
  EXPECT_EQ(m->readValueFromLuaFile(fileA.c_str(), "print_speed_mm_per_sec"), "42");
  EXPECT_EQ(m->m_CurrentPrinter, 1);
  EXPECT_EQ(m->settingsFileName(), "settings_B.lua");

  // With the flag set only the value changes.
  m->setValueFromString("printer", "A", true);
  EXPECT_EQ(m->m_SelectedPrinter, 0);
  EXPECT_EQ(m->m_CurrentPrinter, 1);

  // Saving records the printer the settings belong to, and keeps the selection.
  const std::string saved = (m_Scratch.folder() / "saved.lua").string();
  // At this point the selection is A and the loaded printer B. The file gets B, the owner of the
  // values, and the selection is back at A after the call.
  EXPECT_TRUE(m->saveSettings(saved, "ignored"));
  EXPECT_EQ(m->readValueFromLuaFile(saved.c_str(), "printer"), "B");
  EXPECT_EQ(m->m_SelectedPrinter, 0);
  EXPECT_NE(Cadmo::System::loadFileIntoString(saved).find("-- Korvan test\n"), std::string::npos);
}

// Your settings file keeps the lines of names no setting has when it is
// written again: a plugin's setting, not registered in this run, comes back
// in the run that has it; each such line is one warning.
TEST_F(PrinterTreeTest, YourFileKeepsTheLinesOfSettingsThisRunDoesNotHave)
{
  m_Scratch.addPrinter("A");
  m_Scratch.addPrinter("B");
  std::filesystem::create_directories(m_Scratch.userFolder());
  const std::filesystem::path fileA = m_Scratch.userFolder() / "settings_A.lua";
  {
    std::ofstream out(fileA);
    out << "printer = \"A\"\nprint_speed_mm_per_sec = 42\nplugin_knob = 3.5\nprint_sped_mm_per_sec = 7\n";
  }
  CapturedStreams streams;
  {
    // The block ends the first run: the object is destroyed with it, and the next one starts from
    // the files alone.
    const auto m = m_Scratch.makeMetrics();
    m->selectPrinter("A");
    EXPECT_EQ(m->print_speed_mm_per_sec, 42.0f);
    EXPECT_EQ(m->takeLoadWarnings(),
              (std::vector<std::string>{
                  "[settings] " + fileA.string() + ":3: unknown setting 'plugin_knob'",
                  "[settings] " + fileA.string() +
                      ":4: unknown setting 'print_sped_mm_per_sec'; did you mean 'print_speed_mm_per_sec', "
                      "'z_lift_speed_mm_per_sec' or 'travel_speed_mm_per_sec'?"}));
    // Rewritten on the change of printer: the lines stay, in their own part.
    m->print_speed_mm_per_sec = 43.0f;
    m->selectPrinter("B");
    const std::string text = Cadmo::System::loadFileIntoString(fileA.string());
    EXPECT_NE(text.find("print_speed_mm_per_sec = 43\n"), std::string::npos) << text;
    EXPECT_NE(text.find("kept as they were\nplugin_knob = 3.5\nprint_sped_mm_per_sec = 7\n"), std::string::npos)
        << text;
    // B's own file (none) keeps nothing of A's.
    m->print_speed_mm_per_sec = 44.0f;
    // Leaving B writes its settings file, which is then searched for lines carried over from A.
    m->selectPrinter("A");
    const std::string b = Cadmo::System::loadFileIntoString((m_Scratch.userFolder() / "settings_B.lua").string());
    EXPECT_EQ(b.find("plugin_knob"), std::string::npos) << b;
  }
  // A later run with the plugin's setting reads it.
  const auto m = m_Scratch.makeMetrics();
  float knob = 0.0f;
  // The setting has to be registered before the printer is selected, because that is when the file
  // is read. It works on the local variable through its address.
  m->addFloatSetting(&knob, "plugin_knob", "Knob", "Plugin", "", 0);
  m->selectPrinter("A");
  EXPECT_EQ(knob, 3.5f);
  // The misspelling was told in this process already: once a process.
  EXPECT_TRUE(m->takeLoadWarnings().empty());
  // knob is declared after m and so is destroyed first. Removing the setting keeps m from holding
  // the address of a variable that is gone while m is torn down.
  m->removeSetting("plugin_knob");
}

TEST_F(PrinterTreeTest, LoadingSettingsOverTheCustomProfile)
{
  m_Scratch.addPrinter("A", "bed_size_y_mm = 180");
  m_Scratch.addPrinter("B");
  m_Scratch.addProfile("A", "profiles", "p.lua", "P");
  CapturedStreams streams;
  const auto m = m_Scratch.makeMetrics();
  m->selectPrinter("A");

  // Over a print profile a settings file is refused.
  EXPECT_NE(fatalOf([&] { m->loadSettings("x.lua"); }).find("custom profile"), std::string::npos);

  // Moves the selection to the entry after the print profiles. With one profile that is index 1,
  // the custom profile, over which settings files may be loaded.
  m->updateListSize();
  EXPECT_EQ(m->m_SelectedProfile, 1);
  m->bed_size_y_mm = 1.0f;
  // A missing file is a warning and not a failure. The printer's features are applied again all
  // the same, so the 1 set above turns back into 180.
  EXPECT_TRUE(m->loadSettings((m_Scratch.folder() / "missing.lua").string()));
  // This ends the capture, so later output goes to the real error stream; the checks below use
  // values and the exception instead.
  EXPECT_NE(streams.err().find("[warning] custom settings file not loaded"), std::string::npos);
  EXPECT_EQ(m->bed_size_y_mm, 180.0f);

  // The file's printer value does not change the selection.
  const std::string file = (m_Scratch.folder() / "other.lua").string();
  {
    std::ofstream out(file);
    out << "printer = \"B\"\nprint_speed_mm_per_sec = 61\n";
  }
  EXPECT_TRUE(m->loadSettings(file));
  EXPECT_EQ(m->print_speed_mm_per_sec, 61.0f);
  EXPECT_EQ(m->m_SelectedPrinter, m->m_CurrentPrinter);

  // A printer that is not installed is refused with the file and line, and
  // none of the file's values is applied.
  {
    std::ofstream out(file);
    out << "print_speed_mm_per_sec = 49\nprinter = \"Nope\"\n";
  }
  const std::string refused = fatalOf([&] { m->loadSettings(file); });
  EXPECT_NE(refused.find(file + ":2: [settings] string 'Nope' is not a valid value for setting 'printer'"),
            std::string::npos)
      << refused;
  EXPECT_NE(m->print_speed_mm_per_sec, 49.0f);
  EXPECT_EQ(m->m_SelectedPrinter, m->m_CurrentPrinter);
}

TEST_F(PrinterTreeTest, TeardownReplacesTheSelectionPreferences)
{
  m_Scratch.addPrinter("A");
  std::filesystem::create_directories(m_Scratch.userFolder());
  const std::filesystem::path preferences = m_Scratch.userFolder() / "korvan_settings.txt";
  {
    std::ofstream out(preferences);
    // Holds an old selected_profile between two other keys: the old line has to go, and the lines
    // around it have to stay.
    out << "last_used_printers A\nselected_profile 9\nzoom 2\n";
  }
  CapturedStreams streams;
  // Each round ends by destroying the object, which writes the preferences. The second round shows
  // that the keys written by the first are replaced and not added again.
  for (int round = 1; round <= 2; ++round) {
    const auto m = m_Scratch.makeMetrics();
    // No printer is selected here, so these indices are not checked against a list and are written
    // as they are: 2 and 12 after the second round.
    m->m_SelectedProfile = round;
    m->m_SelectedMaterial = 10 + round;
  }
  // Each key once, with the newest value (the others untouched).
  EXPECT_EQ(Cadmo::System::loadFileIntoString(preferences.string()), "last_used_printers A\nzoom 2\nselected_profile 2\nselected_material 12\n");
}

} // namespace
