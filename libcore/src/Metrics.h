// Metrics: the base of the slicers' settings holders: a per-user settings folder,
// an asset folder, the default settings file, and constant bound cells that the
// derived registrations point at. Shares one registry through virtual bases.
#pragma once

#include <string>

#include "EnumerableSettings.h"

class Metrics : public virtual EnumerableSettings
{
public:
  Metrics();
  ~Metrics() override;

  // Slots of Metrics' own table, in this order.
  virtual std::string settingsFileName();                                   // "settings.lua"
  virtual bool loadSettings(const std::string &path);                       // empty path: true
  virtual bool saveSettings(const std::string &path, const std::string &version); // empty path: true

  // The per-user folder with a trailing "/" (created at construction).
  const std::string &settingsFolder() const { return m_SettingsFolder; }
  // The application's assets folder, searched first for assets; empty here.
  const std::string &assetFolder() const { return m_AssetFolder; }
  void setAssetFolder(const std::string &folder) { m_AssetFolder = folder; }

protected:
  std::string m_SettingsFolder;
  std::string m_AssetFolder;

public:
  // Constant bound cells (lower bound of xy_mm_per_int and xy_max_deviation_mm,
  // and the usual unit, percentage and angle ranges).
  const float m_BoundFloat0 = 0.0f;
  const float m_BoundFloat1 = 1.0f;
  const float m_BoundFloat100 = 100.0f;
  const int32_t m_BoundInt0 = 0;
  const int32_t m_BoundInt1 = 1;
  const float m_BoundAngleMin = 0.0f;
  const float m_BoundFloat360 = 360.0f;
};
