/*
 * Loads plugin libraries from one folder, checks each plugin and keeps the accepted ones until the
 * linker is destroyed. loadPlugins takes every library through the same steps: open, create,
 * compare versions, check the allow list, initialise and store. A library that fails a step is
 * closed and the loop goes on with the next. m_Plugins and m_Modules are filled together under the
 * plugin's name, which lets the destructor match each object with the library that must destroy
 * it.
 */
#include "DynamicLinker.h"

#include "PluginAllowList.h"

#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"

#include <dlfcn.h>
#include <imgui.h>

#include <iostream>
#include <vector>

const char *const PluginFolderName = "korvan-plugins";

namespace {

using Cadmo::System::Console::gray;
using Cadmo::System::Console::red;
using KorvanInterface::IPlugin;

using CreatePlugin = IPlugin *(*)();
using DestroyPlugin = void (*)(IPlugin *);

// The library of a file of the plugin folder: exactly "so" or "SO" after the
// last dot (a name without a dot counts as a whole).
bool isPluginLibrary(const std::string &fileName)
{
  const std::string extension = Cadmo::System::File::extractExtension(fileName);
  return extension == "so" || extension == "SO";
}

DestroyPlugin findDestroy(void *module)
{
  return reinterpret_cast<DestroyPlugin>(dlsym(module, "destroyPlugin"));
}

// Destroys a rejected plugin (when its library can) and unloads its library.
void discard(void *module, IPlugin *plugin, DestroyPlugin destroy)
{
  // The order matters: the plugin's code lives in the library, so the object has to go before the
  // library is closed.
  if (plugin != nullptr && destroy != nullptr) {
    destroy(plugin);
  }
  dlclose(module);
}

} // namespace

DynamicLinker::DynamicLinker(const std::string &userFolder, KorvanInterface::IPluginEnvironment *environment,
                             const std::string &dataFolder)
    : m_UserFolder(userFolder), m_Environment(environment), m_DataFolder(dataFolder)
{
  // The context is read once, here, so it must already be current when the linker is constructed.
  if (m_Environment) {
    m_Environment->m_ImGuiContext = ImGui::GetCurrentContext();
  }
}

DynamicLinker::~DynamicLinker()
{
  // All plugins are released in a first pass, while every library is still loaded; only then are
  // they destroyed and closed one by one.
  for (auto &[name, plugin] : m_Plugins) {
    plugin->release();
  }
  for (auto &[name, module] : m_Modules) {
    if (DestroyPlugin destroy = findDestroy(module)) {
      // Both maps use the same keys, so this finds the plugin that came from this library. It must
      // run before dlclose, which may unmap the function being called.
      destroy(m_Plugins[name]);
    } else {
      std::cerr << red << "[DynamicLinker::~DynamicLinker] plugin '" << name
                << "' has no 'destroyPlugin' external function, plugin will not be destroyed!" << std::endl
                << gray;
    }
    dlclose(module);
  }
}

std::string DynamicLinker::defaultDataFolder()
{
  return Cadmo::System::executableRelativePath("../");
}

std::string DynamicLinker::dataPluginFolder() const
{
  // No separator is added, so the data folder must end in "/": "data/" gives
  // "data/korvan-plugins". The user folder below is given without one.
  return m_DataFolder + PluginFolderName;
}

std::string DynamicLinker::userPluginFolder() const
{
  return m_UserFolder + "/" + PluginFolderName;
}

// The answer tells whether a plugin folder was found, not whether a plugin was loaded: an empty
// folder, or one where each library is rejected, still gives true. 'all' skips the allow list but
// none of the other checks.
bool DynamicLinker::loadPlugins(bool all)
{
  // Only the package's own folder and the user's: a folder found relative to
  // the working folder would run whatever code was planted there.
  std::string folder;
  // The first existing folder wins and the other is not read, so the user's plugins are considered
  // only when the package has no plugin folder.
  for (const std::string &candidate : {dataPluginFolder(), userPluginFolder()}) {
    if (Cadmo::System::File::exists(candidate)) {
      folder = candidate;
      break;
    }
  }
  if (folder.empty()) {
    return false;
  }
  folder += "/";

  std::vector<std::string> files;
  Cadmo::System::File::listFiles(folder, files);
  std::vector<std::string> libraries;
  for (const std::string &file : files) {
    if (isPluginLibrary(file)) {
      libraries.push_back(folder + file);
    }
  }

  for (const std::string &path : libraries) {
    std::cout << path << std::endl;

    // RTLD_NOW makes an unresolved symbol fail here instead of during a later call. RTLD_LOCAL
    // keeps the library's symbols out of the lookup for others, which matters because each plugin
    // exports the same function names.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char *error = dlerror();
      // dlerror may return null, and streaming a null character pointer is undefined, hence the
      // empty text.
      std::cerr << red << "[DynamicLinker::loadPlugins] could not load plugin '" << path
                << "' Error: " << (error != nullptr ? error : "") << std::endl
                << gray;
      continue;
    }

    auto create = reinterpret_cast<CreatePlugin>(dlsym(module, "createPlugin"));
    if (create == nullptr) {
      std::cerr << red << "[DynamicLinker::loadPlugins] plugin '" << path
                << "' has no 'createPlugin' symbol exported, will be ignored!" << std::endl
                << gray;
      dlclose(module);
      continue;
    }
    IPlugin *plugin = create();

    DestroyPlugin destroy = findDestroy(module);
    // A missing destroyPlugin is only reported; the plugin can still be accepted, and its object
    // is then never destroyed.
    if (destroy == nullptr) {
      std::cerr << red << "[DynamicLinker::loadPlugins] plugin '" << path
                << "' has no 'destroyPlugin' external function, plugin will not be destroyed!" << std::endl
                << gray;
    }
    if (plugin == nullptr) {
      // Nothing to check or keep; treat it like a failed initialisation.
      std::cerr << red << "[DynamicLinker::loadModules] plugin '" << path << "' failed to initialize properly"
                << std::endl
                << gray;
      dlclose(module);
      continue;
    }

    // Compared before identifier, init or name is called, because a plugin built against another
    // interface may lay out its virtual functions differently.
    if (plugin->m_InterfaceVersion != KorvanInterface::PluginInterfaceVersion) {
      std::cerr << red << "[DynamicLinker::loadPlugins] plugin '" << path
                << "' does not match the korvan-interface library used by Korvan, will be ignored." << std::endl
                << gray;
      std::cerr << red << "[DynamicLinker::loadPlugins] Version expected: " << KorvanInterface::PluginInterfaceVersion
                << std::endl
                << gray;
      std::cerr << red << "[DynamicLinker::loadPlugins] Version used un plugin: " << plugin->m_InterfaceVersion
                << std::endl
                << gray;
      discard(module, plugin, destroy);
      continue;
    }

    // The identifier comes from the plugin object, so this check has to follow createPlugin; it
    // still precedes init, so an unlisted plugin never receives the environment.
    if (!all && !isPluginAllowListed(plugin->identifier())) {
      discard(module, plugin, destroy);
      continue;
    }

    if (!plugin->init(m_Environment.get())) {
      std::cerr << red << "[DynamicLinker::loadModules] plugin '" << path << "' failed to initialize properly"
                << std::endl
                << gray;
      // release is not called here, unlike for a duplicate name below, where init had already
      // succeeded.
      discard(module, plugin, destroy);
      continue;
    }

    const std::string name = plugin->name();
    if (m_Plugins.count(name) != 0) {
      // The first plugin of a name stays; the later one is let go whole.
      std::cerr << red << "[DynamicLinker::loadPlugins] plugin '" << path
                << "' has the same name as an earlier plugin, will be ignored." << std::endl
                << gray;
      plugin->release();
      discard(module, plugin, destroy);
      continue;
    }
    // Stored only after every check, so whatever the destructor finds in the maps has been
    // initialised.
    m_Plugins[name] = plugin;
    m_Modules[name] = module;
  }
  return true;
}
