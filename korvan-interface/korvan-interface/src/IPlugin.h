// KorvanInterface::IPlugin: the base of every plugin object a plugin library's
// createPlugin makes. Its layout is the plugin binary interface: the interface
// version text directly after the virtual table pointer, then the name of the
// setting that switches the plugin on, and the virtual operations in the order
// below (never reorder, insert or remove a member or an operation). The plugin
// kinds (infillers, post-processing, machine code, previewers...) derive from
// it and add their operations after these.
#pragma once

#include <string>

#include "EnumerableSettingsInterface.h"
#include "IPluginEnvironment.h"

namespace KorvanInterface {

// The plugin interface version; the host refuses a plugin built against another.
inline constexpr const char *PluginInterfaceVersion = "0.13";

class IPlugin
{
public:
  // The version the plugin was built against: this header's, compiled into it.
  std::string m_InterfaceVersion = PluginInterfaceVersion;
  // The name of the host's setting that switches this plugin on (set by the
  // host when it registers a post-processing plugin; empty until then).
  std::string m_SettingName;

  virtual ~IPlugin() {} // 1: the library disposes of its objects through destroyPlugin
  // 2: called once after the host's checks; false rejects the plugin.
  virtual bool init(IPluginEnvironment *environment) = 0;
  // 3: called once on every kept plugin before any plugin is destroyed.
  virtual void release() = 0;
  virtual void reservedSlot4() {} // 4: not called by the host
  // 5: the FDM slicer's settings, given to post-processing plugins.
  virtual void setSettings(EnumerableSettingsInterface *settings) {}
  virtual std::string name() const = 0; // 6: unique; the key of the host's maps
  virtual void reservedSlot7() {}       // 7: not called by the host
  // 8: the label of the plugin's settings (translated by the host).
  virtual std::string displayName() const { return name(); }
  // 9: the plugin's fixed identifier (36 characters, GUID form).
  virtual std::string identifier() const = 0;
};

} // namespace KorvanInterface
