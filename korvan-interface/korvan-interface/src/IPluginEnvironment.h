// KorvanInterface::IPluginEnvironment: what the host hands every plugin's init.
// The application's environment derives from it virtually, once per facet
// (localisation, Lua, ImGui); a plugin reaches a facet by dynamic cast.
#pragma once

struct ImGuiContext;

namespace KorvanInterface {

class IPluginEnvironment
{
public:
  virtual ~IPluginEnvironment() {}

  // The host's ImGui context, stored by the plugin loader when it takes the
  // environment; a plugin drawing with ImGui makes it current first.
  ImGuiContext *m_ImGuiContext = nullptr;
};

} // namespace KorvanInterface
