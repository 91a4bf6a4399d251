// Metrics: per-user settings folder and the default settings file.
#include "Metrics.h"

#include "Cadmo/System/File.h"
#include "Environment.h"

// Keeps the per-user settings folder, with "/" appended, and puts path checks before the inherited
// load and save: an empty path succeeds without touching a file, and loading a missing file
// returns false.
Metrics::Metrics() : m_SettingsFolder(getAppDataFolder() + "/") {}

Metrics::~Metrics() = default;

std::string Metrics::settingsFileName() { return "settings.lua"; }

bool Metrics::loadSettings(const std::string &path)
{
  if (path.empty()) {
    return true;
  }
  if (!Cadmo::System::File::exists(path)) {
    return false;
  }
  return EnumerableSettings::loadSettings(path.c_str());
}

bool Metrics::saveSettings(const std::string &path, const std::string &version)
{
  if (path.empty()) {
    return true;
  }
  return EnumerableSettings::saveSettings(path.c_str(), version.c_str());
}
