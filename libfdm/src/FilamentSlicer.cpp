// FilamentSlicer: construction (the settings, then the printer remembered in
// the preferences) and teardown (the recent printers written back).
#include "FilamentSlicer.h"
#include "ProgramVersion.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <optional>
#include <vector>

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"
#include "Environment.h"
#include "Localization.h"

namespace Console = Cadmo::System::Console;
namespace File = Cadmo::System::File;

namespace {

// The printer selected when the preferences remember none.
constexpr const char *s_DefaultPrinter = "Ultimaker2";

ApplicationServiceHost &requireApplication(ApplicationServiceHost *application)
{
  if (application == nullptr) {
    throw Cadmo::Errors::Fatal("[FilamentSlicer] a service needs the application that owns it");
  }
  return *application;
}

std::string interfaceLanguage()
{
  const Localization *localization = globalLocalization();
  return localization != nullptr ? localization->currentLanguage() : std::string("en");
}

// The names of a comma-separated list, empty pieces skipped.
std::list<std::string> splitNames(const std::string &text)
{
  std::list<std::string> names;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(',', begin);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (end > begin) {
      names.push_back(text.substr(begin, end - begin));
    }
    begin = end + 1;
  }
  return names;
}

// Number of ".lua" scripts in a printer's subfolder.
int32_t countScripts(const std::string &folder)
{
  if (!File::exists(folder)) {
    return 0;
  }
  std::vector<std::string> files;
  File::listFiles(folder + "/", files);
  int32_t n = 0;
  for (const std::string &name : files) {
    if (File::extractExtension(name) == "lua") {
      ++n;
    }
  }
  return n;
}

} // namespace

const char *FilamentSlicer::versionText() { return k_ProgramVersion; }

FilamentSlicer::FilamentSlicer(ApplicationServiceHost *application)
    : MetricsFDM(interfaceLanguage(), requireApplication(application).getPreferencesFileName(), versionText(),
                 requireApplication(application).getAssetsDir()),
      ApplicationService(application)
{
  m_Name = "FilamentSlicer";
  m_Title = "Slice to GCode";
  m_Description = "Produces instructions for 3D printing [.gcode]";
  m_Category = "Printer slicers";
  m_Extension = "gcode";

  writeOwnDefaults();
  registerOwnSettings();
  restorePrinterSelection();
}

FilamentSlicer::~FilamentSlicer()
{
  if (m_Application == nullptr || m_Application->getEnvironment().isNull()) {
    return;
  }
  // One rewrite of the preferences: the recent printers, the profile and the
  // material. A failure is kept by the environment for the application to
  // tell (Python warns when the application is disposed of).
  std::vector<std::pair<std::string, std::string>> preferences;
  if (!m_RecentPrinters.empty()) {
    std::string joined;
    for (const std::string &name : m_RecentPrinters) {
      if (!joined.empty()) {
        joined += ",";
      }
      joined += name;
    }
    preferences.emplace_back("last_used_printers", joined);
  }
  if (!m_PreferencesFileName.empty()) {
    preferences.emplace_back("selected_profile", std::to_string(m_SelectedProfile));
    preferences.emplace_back("selected_material", std::to_string(m_SelectedMaterial));
    m_ProfileSelectionSaved = true;
  }
  if (preferences.empty()) {
    return;
  }
  try {
    m_Application->getEnvironment()->updatePreferences(preferences);
  } catch (const Cadmo::Errors::Fatal &error) {
    std::cerr << Console::red << "[settings] recent printers not saved: " << error.message() << Console::gray
              << std::endl;
  }
}

FilamentSlicer::CallerTells::CallerTells(FilamentSlicer *slicer, bool failures, bool warnings) : m_Slicer(slicer)
{
  if (m_Slicer != nullptr) {
    m_Failures = m_Slicer->m_RunFailuresToldByCaller;
    m_Warnings = m_Slicer->m_RunWarningsToldByCaller;
    m_Slicer->m_RunFailuresToldByCaller = failures;
    m_Slicer->m_RunWarningsToldByCaller = warnings;
  }
}

FilamentSlicer::CallerTells::~CallerTells()
{
  if (m_Slicer != nullptr) {
    m_Slicer->m_RunFailuresToldByCaller = m_Failures;
    m_Slicer->m_RunWarningsToldByCaller = m_Warnings;
  }
}

void FilamentSlicer::printerChosen()
{
  if (!m_PrinterLoadFailed) {
    pushRecentPrinter(currentPrinterName());
  }
}

void FilamentSlicer::restorePrinterSelection()
{
  const Cadmo::Memory::Pointer::AutoPtr<Environment> environment = m_Application->getEnvironment();
  const std::string printers = environment->readPreference("last_used_printers");

  for (std::string &name : splitNames(printers)) {
    m_RecentPrinters.push_back(std::move(name));
  }
  if (m_RecentPrinters.empty()) {
    // The indices belong to no printer: not used, but a text that is no
    // index is said to be ignored.
    for (const char *key : {"selected_profile", "selected_material"}) {
      environment->readNumberPreference(key, INT32_MIN, INT32_MAX, true);
    }
    selectRememberedPrinter(s_DefaultPrinter);
    return;
  }

  // The indices must name a profile (or the custom profile that follows
  // them) and a material of the printer that is about to be loaded, which
  // is the first installed printer when the remembered one is gone.
  const std::string &name = m_RecentPrinters.front();
  int32_t printer = findPrinter(name);
  if (printer < 0) {
    printer = 0;
  }
  std::string folder;
  if (printer < int32_t(m_Printers.size())) {
    folder = m_Printers[size_t(printer)].folder;
  }
  const int32_t numProfiles = countScripts(folder + "/profiles");
  const int32_t numMaterials = countScripts(folder + "/materials");
  if (const std::optional<double> profile = environment->readNumberPreference("selected_profile", 0, numProfiles, true)) {
    m_SelectedProfile = int32_t(*profile);
  }
  if (const std::optional<double> material =
          environment->readNumberPreference("selected_material", 0, std::max<int32_t>(numMaterials, 1) - 1, true)) {
    m_SelectedMaterial = int32_t(*material);
  }
  selectRememberedPrinter(name);
}

void FilamentSlicer::selectRememberedPrinter(const std::string &name)
{
  try {
    selectPrinter(name, true);
  } catch (const Cadmo::Errors::Fatal &) {
    // The printer is loaded, but your settings for it did not load: the
    // slicer is made all the same, and refuses to run with that message
    // (told then, once) until a printer is selected.
    if (m_CurrentPrinter < 0 || !m_PrinterLoadFailed) {
      throw;
    }
  }
}
