// MetricsFDM: the printer-profile tree "korvan-printers/fff": listing and
// checking the installed printers, selecting and loading one, the lists of
// its print profiles and materials with their display names, the custom
// profile's settings file, and the profile selection kept in the preferences.
#include "MetricsFDM.h"

#include <algorithm>
#include <cctype>
#include <iostream>

extern "C" {
#include <lua.h>
}

#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"
#include "Environment.h"
#include "LuaGlobals.h"
#include "PrinterScripts.h"

namespace Console = Cadmo::System::Console;
namespace File = Cadmo::System::File;

namespace {

// The callbacks a printer.lua defines, in the order they are checked, and
// whether the printer needs them.
struct PrinterCallback
{
  const char *name;
  bool required;
};
constexpr PrinterCallback s_PrinterCallbacks[] = {
    {"header", true},
    {"footer", true},
    {"comment", true},
    {"layer_start", true},
    {"layer_stop", true},
    {"extruder_start", true},
    {"extruder_stop", true},
    {"select_extruder", true},
    {"swap_extruder", true},
    {"prime", true},
    {"retract", true},
    {"move_e", true},
    {"move_xyz", true},
    {"move_xyze", true},
    {"progress", true},
    {"set_feedrate", true},
    {"set_fan_speed", true},
    {"set_extruder_temperature", true},
    {"wait", false},
    {"set_and_wait_extruder_temperature", false},
    {"set_mixing_ratios", false},
};

std::string lowerCase(std::string text)
{
  for (char &c : text) {
    c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

} // namespace

// ---------------------------------------------------------------------------
// Listing

bool MetricsFDM::findPrintersFolder(std::string &path) const
{
  return findAssetPath("/korvan-printers/fff", path);
}

void MetricsFDM::listPrinterNames()
{
  m_Printers.clear();
  std::string found;
  if (!findPrintersFolder(found)) {
    std::cout << "MetricsFDM::listPrinterNames() Cannot find directory korvan-printers/fff/" << std::endl;
    std::cerr << Console::red << "Cannot find directory korvan-printers/fff/" << Console::gray << std::endl;
    throw Cadmo::Errors::Fatal("Cannot find directory korvan-printers/fff/");
  }
  const std::string base = found + "/";
  std::vector<std::string> names;
  if (File::exists(base)) {
    File::listDirectories(base, names);
  }
  if (names.size() < 2) {
    std::cout << "MetricsFDM::listPrinterNames() Cannot find printers in directory korvan-printers/fff/"
              << std::endl;
    std::cerr << Console::red << "Cannot find printers in directory korvan-printers/fff/" << Console::gray
              << std::endl;
    throw Cadmo::Errors::Fatal("Cannot find printers in directory korvan-printers/fff/");
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string &a, const std::string &b) { return lowerCase(a) < lowerCase(b); });
  for (const std::string &name : names) {
    if (name == "." || name == "..") {
      continue;
    }
    const std::string folder = base + name;
    std::string reason;
    if (checkPrinterFolder(folder, reason)) {
      std::cout << "Found printer " << name << std::endl;
      m_Printers.push_back(PrinterEntry{name, folder});
    } else {
      m_BrokenPrinters[name] = "error loading printer profile " + name + ": " + reason;
      std::cerr << Console::red << "Warning:" << Console::gray << " ignored printer directory " << name
                << std::endl;
    }
  }
}

bool MetricsFDM::checkPrinterFolder(const std::string &folder, std::string &reason)
{
  bool ok = true;
  const auto fail = [&ok, &reason](const std::string &why) {
    if (ok) {
      reason = why;
    }
    ok = false;
  };
  const std::string features = folder + "/features.lua";
  const std::string printer = folder + "/printer.lua";
  const bool hasFeatures = File::exists(features);
  const bool hasPrinter = File::exists(printer);
  if (!hasFeatures) {
    std::cerr << Console::red << "cannot find script 'features.lua' for " << folder << Console::gray << std::endl;
    fail("cannot find script 'features.lua' for " + folder);
  }
  if (!hasPrinter) {
    std::cerr << Console::red << "cannot find script 'printer.lua' for " << folder << Console::gray << std::endl;
    fail("cannot find script 'printer.lua' for " + folder);
  }
  if (hasFeatures) {
    FeaturesState state(*this);
    std::string error;
    m_CheckingPrinterFolder = true;
    const bool ran = executeSettingsFromScript(state.get(), features, &error);
    m_CheckingPrinterFolder = false;
    if (!ran) {
      std::cerr << Console::yellow << "errors in 'features.lua' for " << folder << Console::gray << std::endl;
      fail(error);
    }
    if (hasPrinter && !checkPrinterScript(printer, state.get(), error)) {
      std::cerr << Console::yellow << "errors in 'printer.lua' for " << folder << Console::gray << std::endl;
      fail(error);
    }
    // The printer's own settings come back whenever its features are applied.
    removeCustomSettings();
  }
  return ok;
}

bool MetricsFDM::checkPrinterScript(const std::string &file, lua_State *L, std::string &reason)
{
  std::string error;
  if (!PrinterScripts::runScript(L, file, error)) {
    std::cerr << Console::yellow << error << Console::gray << std::endl;
    reason = error;
    return false;
  }
  bool ok = true;
  const PrinterScripts::PlainGlobals plain(L);
  for (const PrinterCallback &callback : s_PrinterCallbacks) {
    lua_getglobal(L, callback.name);
    const bool isFunction = lua_isfunction(L, -1);
    lua_pop(L, 1);
    if (!isFunction && callback.required) {
      std::cerr << Console::red << "Error: " << Console::gray << "function '" << callback.name
                << "' does not exist in '" << file << "'!" << std::endl;
      if (ok) {
        reason = "function '" + std::string(callback.name) + "' does not exist in '" + file + "'!";
      }
      ok = false;
    }
  }
  return ok;
}

int32_t MetricsFDM::findPrinter(const std::string &name) const
{
  for (size_t i = 0; i < m_Printers.size(); ++i) {
    if (m_Printers[i].name == name) {
      return int32_t(i);
    }
  }
  return -1;
}

std::string MetricsFDM::currentPrinterName() const
{
  if (m_CurrentPrinter >= 0 && m_CurrentPrinter < int32_t(m_Printers.size())) {
    return m_Printers[size_t(m_CurrentPrinter)].name;
  }
  return "[none]";
}

// ---------------------------------------------------------------------------
// Selecting and loading

void MetricsFDM::selectPrinter(const std::string &name, bool fallBack)
{
  int32_t i = findPrinter(name);
  const auto broken = i == -1 ? m_BrokenPrinters.find(name) : m_BrokenPrinters.end();
  if (broken != m_BrokenPrinters.end()) {
    if (!fallBack) {
      m_PrinterLoadFailed = true;
      m_PrinterLoadError = broken->second;
      throw Cadmo::Errors::Fatal("%s", broken->second.c_str());
    }
    std::cerr << Console::red << broken->second << Console::gray << std::endl;
  }
  if (i == -1) {
    const std::string message =
        "Cannot find printer " + Cadmo::CppHelpers::escapedControls(name) +
        " -- check Korvan install ; maybe this is a custom printer whose files are missing?";
    // Writing G-code for another machine than the one asked for is never right:
    // only a missing name or a remembered one falls back to the first printer.
    if (!name.empty() && !fallBack) {
      throw Cadmo::Errors::Fatal(message);
    }
    std::cerr << Console::red << "\n" << message << "\n" << Console::gray << "\n";
    if (m_Printers.empty()) {
      std::cerr << Console::red << "\n"
                << "No printers where found! -- please re-install Korvan"
                << "\n"
                << Console::gray << "\n";
      throw Cadmo::Errors::Fatal("No printers where found! -- please re-install Korvan");
    }
    i = 0;
  }
  m_SelectedPrinter = i;
  onSelectedPrinterChanged();
  if (broken != m_BrokenPrinters.end()) {
    // Loaded in its place, but nothing is produced for it.
    m_PrinterLoadFailed = true;
    m_PrinterLoadError = broken->second;
  }
}

void MetricsFDM::loadPrinterSettingsFile(const std::string &path)
{
  std::string printer = EnumerableSettings::readCheckedValue(path, "printer");
  if (printer.empty() && m_CurrentPrinter >= 0) {
    printer = currentPrinterName();
  }
  // Every value is checked before the printer changes; what depends on the
  // printer (its choices) is checked while loading, and undone on a refusal.
  checkSettingsFile(path);
  const PrinterInUse kept = printerInUse();
  try {
    selectPrinter(printer);
    m_SelectedProfile = int32_t(m_Profiles.size());
    loadSettings(path);
  } catch (...) {
    putBackPrinter(kept);
    throw;
  }
}

MetricsFDM::PrinterInUse MetricsFDM::printerInUse()
{
  PrinterInUse kept;
  kept.current = m_CurrentPrinter;
  kept.selected = m_SelectedPrinter;
  kept.profile = m_SelectedProfile;
  kept.material = m_SelectedMaterial;
  kept.failed = m_PrinterLoadFailed;
  kept.error = m_PrinterLoadError;
  kept.values = saveSettingsText(m_VersionText.c_str());
  return kept;
}

void MetricsFDM::putBackPrinter(const PrinterInUse &kept)
{
  // The printer in use again, without saving the other one's values; the
  // values exactly as they were. (The refusal is the error to report: what
  // the printer's scripts told was told when it was selected.)
  const bool raising = m_RaisingScriptFailures;
  m_RaisingScriptFailures = true;
  try {
    m_SelectedPrinter = m_CurrentPrinter = kept.current;
    m_SelectedProfile = kept.profile;
    m_SelectedMaterial = kept.material;
    if (kept.current >= 0) {
      loadPrinter();
    }
    m_SelectedProfile = kept.profile;
    loadSettingsText(kept.values, "the settings in force");
  } catch (const Cadmo::Errors::Fatal &) {
  }
  m_RaisingScriptFailures = raising;
  m_SelectedPrinter = kept.selected;
  m_PrinterLoadFailed = kept.failed;
  m_PrinterLoadError = kept.error;
  takeLoadWarnings();
}

void MetricsFDM::requireLoadedPrinter() const
{
  if (m_PrinterLoadFailed) {
    throw Cadmo::Errors::Fatal("%s", m_PrinterLoadError.empty() ? "error loading printer profile"
                                                                 : m_PrinterLoadError.c_str());
  }
}

void MetricsFDM::checkSelectionText(const std::string &name, const std::string &text)
{
  if (name != "printer") {
    return;
  }
  const auto broken = m_BrokenPrinters.find(text);
  if (broken != m_BrokenPrinters.end()) {
    m_PrinterLoadFailed = true;
    m_PrinterLoadError = broken->second;
    throw Cadmo::Errors::Fatal("%s", broken->second.c_str());
  }
}

void MetricsFDM::onSelectedPrinterChanged(void *data)
{
  MetricsFDM *metrics = static_cast<MetricsFDM *>(data);
  metrics->onSelectedPrinterChanged();
  metrics->printerChosen();
}

void MetricsFDM::saveBeforeSelection()
{
  // Selecting again the printer whose settings file of yours did not load
  // reads that file again, and its error says it is kept as it is: the save
  // it skips is not told besides.
  if (m_CurrentPrinter >= 0 && m_SelectedPrinter == m_CurrentPrinter &&
      m_UnreadSettingsFiles.count(settingsFolder() + settingsFileName()) != 0) {
    return;
  }
  saveCustomProfile();
}

void MetricsFDM::onSelectedPrinterChanged()
{
  saveBeforeSelection();
  if (m_CurrentPrinter >= 0 && m_CurrentPrinter != m_SelectedPrinter) {
    m_SelectedProfile = 0;
    m_SelectedMaterial = 0;
  }
  m_CurrentPrinter = m_SelectedPrinter;
  const std::string name = currentPrinterName();
  bool loaded = false;
  m_ScriptFailure.clear();
  // A script's failure is told by the error raised below, not printed as well.
  const bool raising = m_RaisingScriptFailures;
  m_RaisingScriptFailures = true;
  try {
    loaded = loadPrinter();
    m_RaisingScriptFailures = raising;
  } catch (const Cadmo::Errors::Fatal &error) {
    m_RaisingScriptFailures = raising;
    // (Its own settings file did not load.) Nothing is produced for it.
    m_PrinterLoadFailed = true;
    m_PrinterLoadError = error.message();
    throw;
  }
  if (loaded) {
    m_PrinterLoadFailed = false;
    m_PrinterLoadError.clear();
    std::cerr << "[onSelectedPrinterChanged] selected printer is " << name << std::endl;
  } else {
    m_PrinterLoadFailed = true;
    m_PrinterLoadError = "error loading printer profile " + name;
    if (!m_ScriptFailure.empty()) {
      m_PrinterLoadError += ": " + m_ScriptFailure;
    }
    throw Cadmo::Errors::Fatal("%s", m_PrinterLoadError.c_str());
  }
}

bool MetricsFDM::loadPrinter()
{
  m_KeptUnknownLines.clear();
  m_KeptValuesLeft = KeptLineValues;
  listProfileFiles("profiles", m_Profiles);
  if (m_Profiles.empty()) {
    std::cerr << Console::red << "Printer has no profiles directory" << Console::gray << std::endl;
  }
  listProfileFiles("materials", m_Materials);
  if (m_Materials.empty()) {
    std::cerr << Console::red << "Printer has no materials directory" << Console::gray << std::endl;
  }
  updateWaitMethodChoice();

  const int32_t numProfiles = int32_t(m_Profiles.size());
  if (m_SelectedProfile < 0 || m_SelectedProfile > numProfiles) {
    m_SelectedProfile = 0;
    m_SelectedMaterial = 0;
  }
  if (m_SelectedMaterial < 0 || m_SelectedMaterial >= int32_t(m_Materials.size())) {
    m_SelectedMaterial = 0;
  }
  const NfoPtr printer = findSettingData("printer");
  CADMO_ASSERT(!printer.isNull());
  // A printer chosen by a script keeps the user's own settings.
  if (printer->modified) {
    m_SelectedProfile = numProfiles;
  }

  if (m_SelectedProfile < numProfiles) {
    return applySelectedProfile();
  }
  return loadSettings(std::string());
}

void MetricsFDM::listProfileFiles(const std::string &subfolder, std::vector<ProfileEntry> &list)
{
  list.clear();
  if (m_CurrentPrinter < 0 || m_CurrentPrinter >= int32_t(m_Printers.size())) {
    return;
  }
  const std::string dir = m_Printers[size_t(m_CurrentPrinter)].folder + "/" + subfolder;
  if (!File::exists(dir)) {
    return;
  }
  std::vector<std::string> files;
  File::listFiles(dir + "/", files);
  for (const std::string &name : files) {
    if (File::extractExtension(name) != "lua") {
      continue;
    }
    const std::string path = dir + "/" + name;
    list.push_back(ProfileEntry{path, profileDisplayName(path)});
  }
}

std::string MetricsFDM::profileDisplayName(const std::string &file) const
{
  lua_State *L = PrinterScripts::newState(true, false);
  std::string error;
  PrinterScripts::runScript(L, file, error); // errors ignored: the names set before stay

  std::string name;
  const PrinterScripts::PlainGlobals plain(L);
  const std::string key = "name_" + m_LanguageCode;
  if (!luaGetGlobalString(L, key.c_str(), name)) {
    std::cerr << "[Localization] No (" << m_LanguageCode << ") name for profile '" << file << "'" << std::endl;
    if (!luaGetGlobalString(L, "name_en", name)) {
      name.clear();
    }
  }
  lua_close(L);
  return name;
}

void MetricsFDM::updateWaitMethodChoice()
{
  if (m_CurrentPrinter < 0 || m_CurrentPrinter >= int32_t(m_Printers.size())) {
    return;
  }
  const std::string &folder = m_Printers[size_t(m_CurrentPrinter)].folder;
  lua_State *L = PrinterScripts::newState(false, false);
  std::string error;
  PrinterScripts::runScript(L, folder + "/features.lua", error); // without its functions: errors ignored
  if (PrinterScripts::runScript(L, folder + "/printer.lua", error)) {
    const PrinterScripts::PlainGlobals plain(L);
    lua_getglobal(L, "wait");
    const bool hasWait = lua_isfunction(L, -1);
    lua_pop(L, 1);
    const NfoPtr method = findSettingData("min_layer_time_method");
    if (!method.isNull()) {
      std::vector<std::string> &choices = method->selections;
      const auto it = std::find(choices.begin(), choices.end(), m_WaitMethodText);
      if (hasWait && it == choices.end()) {
        choices.push_back(m_WaitMethodText);
      } else if (!hasWait && it != choices.end()) {
        choices.erase(it, choices.end());
      }
    }
  }
  lua_close(L);
}

// ---------------------------------------------------------------------------
// Custom profile

std::string MetricsFDM::settingsFileName() { return "settings_" + currentPrinterName() + ".lua"; }

bool MetricsFDM::saveCustomProfile()
{
  if (m_CurrentPrinter >= 0 && m_SelectedProfile == int32_t(m_Profiles.size())) {
    return saveSettings(std::string(), m_VersionText);
  }
  return true;
}

bool MetricsFDM::saveSettings(const std::string &path, const std::string &)
{
  const std::string file = path.empty() ? settingsFolder() + settingsFileName() : path;
  if (path.empty()) {
    // The user's own file stays as it is while it does not load, and a
    // per-user path that is not a regular file is not written through.
    if (m_UnreadSettingsFiles.count(file) != 0) {
      std::cerr << Console::yellow << "[settings] '" << file
                << "' is kept as it is (it did not load): these settings are not saved" << Console::gray
                << std::endl;
      return false;
    }
    const std::string refusal = perUserFileRefusal(file);
    if (!refusal.empty()) {
      tellSaveFailure("[settings] " + refusal);
      return false;
    }
  }
  // The file names the printer its settings belong to, also while a change of
  // printer is under way.
  const int32_t selected = m_SelectedPrinter;
  m_SelectedPrinter = m_CurrentPrinter;
  bool saved = false;
  try {
    saved = path.empty() && !m_KeptUnknownLines.empty() ? saveSettingsKeeping(file, m_VersionText, m_KeptUnknownLines)
                                                        : Metrics::saveSettings(file, m_VersionText);
  } catch (...) {
    m_SelectedPrinter = selected;
    throw;
  }
  m_SelectedPrinter = selected;
  // (A failed save has told why.)
  return saved;
}

namespace {

// A settings file's notice "[settings] <file>:<line>: ..." without its line.
std::string withoutLine(const std::string &text, const std::string &file)
{
  const std::string start = "[settings] " + file + ":";
  if (text.compare(0, start.size(), start) != 0) {
    return text;
  }
  size_t end = start.size();
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
    ++end;
  }
  return start + text.substr(end);
}

} // namespace

bool MetricsFDM::loadSettings(const std::string &path)
{
  if (m_SelectedProfile != int32_t(m_Profiles.size())) {
    throw Cadmo::Errors::Fatal("[MetricsFDM::loadSettings] a settings file is loaded over the custom profile: "
                               "select it first");
  }
  const bool featuresApplied = applyPrinterDefaults();
  if (!featuresApplied) {
    // The printer does not load (its script's failure is the error to tell):
    // no settings go over it.
    holdMixCounts();
    m_SelectedPrinter = m_CurrentPrinter;
    return false;
  }
  const std::string file = path.empty() ? settingsFolder() + settingsFileName() : path;
  bool loaded = false;
  try {
    if (path.empty()) {
      const std::string refusal = perUserFileRefusal(file);
      if (!refusal.empty()) {
        throw Cadmo::Errors::Fatal("[settings] %s", refusal.c_str());
      }
    }
    // No file is the usual case of a printer without settings of yours (the
    // warning below). A file that exists but does not read, or holds a
    // refused value, is an error naming the file and line; none of its values
    // is applied.
    std::vector<std::string> unknown;
    size_t keptValues = path.empty() ? KeptLineValues : m_KeptValuesLeft;
    if (path.empty()) {
      std::vector<std::string> told = takeLoadWarnings();
      loaded = loadSettingsOrThrow(file, &unknown, true, &keptValues);
      // Your file is read at each selection of its printer and written again
      // (the names no setting has move to its end): each of its notices is
      // told once a process, at the line where it stands when first told.
      std::vector<std::string> notices = takeLoadWarnings();
      for (const std::string &text : told) {
        addLoadWarning(text);
      }
      for (const std::string &text : notices) {
        tellLoadWarningOnce(withoutLine(text, file), text);
      }
    } else {
      loaded = loadSettingsOrThrow(file, &unknown, false, &keptValues);
    }
    // Your file's lines of names no setting has are kept; a file loaded over
    // it adds its own, as far as the values left for them go (a line it
    // replaces gives none back).
    if (path.empty()) {
      m_KeptUnknownLines.clear();
    }
    m_KeptValuesLeft = keptValues;
    for (const std::string &line : unknown) {
      const std::string name = line.substr(0, line.find(' ') + 1);
      m_KeptUnknownLines.erase(std::remove_if(m_KeptUnknownLines.begin(), m_KeptUnknownLines.end(),
                                              [&name](const std::string &kept) { return Cadmo::CppHelpers::startsWith(kept, name); }),
                               m_KeptUnknownLines.end());
      m_KeptUnknownLines.push_back(line);
    }
  } catch (const Cadmo::Errors::Fatal &error) {
    holdMixCounts();
    m_SelectedPrinter = m_CurrentPrinter;
    if (!path.empty()) {
      throw;
    }
    m_UnreadSettingsFiles.insert(file);
    throw Cadmo::Errors::Fatal("%s\n[settings] your settings for printer %s are not loaded, and '%s' is kept as it "
                               "is: mend or delete it",
                               error.message(), currentPrinterName().c_str(), file.c_str());
  }
  if (path.empty()) {
    m_UnreadSettingsFiles.erase(file);
  }
  if (loaded) {
    rememberSafetySwitches(file);
  }
  holdMixCounts();
  if (!loaded) {
    std::cerr << Console::yellow << "[warning] custom settings file not loaded" << Console::gray << std::endl;
  }
  // The file's own printer value does not change the selection.
  m_SelectedPrinter = m_CurrentPrinter;
  return featuresApplied;
}

namespace {

// The settings that switch a safety check off while they are on, and the
// check they switch off.
struct SafetySwitch
{
  const char *name;
  bool MetricsFDM::*value;
  const char *check;
};

const SafetySwitch s_SafetySwitches[] = {
    {"allow_print_beyond_bed", &MetricsFDM::allow_print_beyond_bed,
     "the bed check is off, and a print beyond the bed is written with a warning instead of refused"},
};

} // namespace

void MetricsFDM::rememberSafetySwitches(const std::string &file)
{
  for (const SafetySwitch &s : s_SafetySwitches) {
    if (this->*s.value) {
      m_SafetySwitchFiles[s.name] = file;
    } else {
      m_SafetySwitchFiles.erase(s.name);
    }
  }
}

std::vector<std::string> MetricsFDM::storedSafetyChecksOff() const
{
  std::vector<std::string> texts;
  for (const SafetySwitch &s : s_SafetySwitches) {
    const auto stored = m_SafetySwitchFiles.find(s.name);
    if (this->*s.value && stored != m_SafetySwitchFiles.end()) {
      texts.push_back(std::string("The setting '") + s.name + "' is on, stored in '" + stored->second +
                      "': " + s.check + ".");
    }
  }
  return texts;
}

void MetricsFDM::setValueFromString(const std::string &name, const std::string &text, bool flag)
{
  if (name == "printer" && !flag) {
    m_SelectedPrinter = findPrinter(text);
    saveBeforeSelection();
    m_CurrentPrinter = m_SelectedPrinter;
    loadPrinter();
    return;
  }
  EnumerableSettings::setValueFromString(name, text, false);
}

void MetricsFDM::saveProfileSelection()
{
  if (m_PreferencesFileName.empty() || m_ProfileSelectionSaved) {
    return;
  }
  // The keys are replaced: the newest selection is the one read back.
  const Environment preferences(nullptr, m_PreferencesFileName);
  preferences.appendPreference("selected_profile", std::to_string(m_SelectedProfile));
  preferences.appendPreference("selected_material", std::to_string(m_SelectedMaterial));
}
