// DynamicLinker: loads the plugin libraries of the plugin folder, checks and
// initialises their plugin objects, keeps them by the name each plugin reports,
// and releases, destroys and unloads them when it goes.
//
// A plugin library exports "createPlugin" (required: returns a new
// KorvanInterface::IPlugin) and "destroyPlugin" (optional: disposes of it).
// Plugins are looked for in "korvan-plugins" of the package's data folder,
// then of the per-user folder; the first of the two that exists is used.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "IPlugin.h"
#include "PluginMap.h"

// The name of the plugin folder.
extern const char *const PluginFolderName;

class DynamicLinker
{
public:
  // Takes ownership of 'environment' and stores the ImGui context current now
  // into it. 'dataFolder' (with its trailing "/") holds the first plugin folder
  // looked at; by default the package's data folder. Loads nothing.
  DynamicLinker(const std::string &userFolder, KorvanInterface::IPluginEnvironment *environment,
                const std::string &dataFolder = defaultDataFolder());
  // Releases every kept plugin (in name order), then destroys and unloads them
  // one library at a time; then deletes the environment.
  ~DynamicLinker();
  DynamicLinker(const DynamicLinker &) = delete;
  DynamicLinker &operator=(const DynamicLinker &) = delete;

  // Loads the libraries (".so" or ".SO") of the first existing plugin folder,
  // in name order; with all false only allow-listed plugins are kept. Each
  // rejected library is reported and unloaded. False when no plugin folder
  // exists. Throws Fatal only when the found folder cannot be listed.
  bool loadPlugins(bool all);

  // The folders looked at, in order.
  std::string dataPluginFolder() const;
  std::string userPluginFolder() const;

  KorvanInterface::IPluginEnvironment *environment() const { return m_Environment.get(); }
  // The kept plugins, as the rest of the host reads them.
  const KorvanInterface::PluginMap &plugins() const { return m_Plugins; }

  static std::string defaultDataFolder();

  std::string m_UserFolder;
  std::unique_ptr<KorvanInterface::IPluginEnvironment> m_Environment;
  // The kept plugins and their libraries, by the name the plugin reports.
  KorvanInterface::PluginMap m_Plugins;
  std::map<std::string, void *> m_Modules;

private:
  std::string m_DataFolder;
};
