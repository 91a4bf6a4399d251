// The environment the application hands its plugins: one facet per service a
// plugin may use (interface texts, the Lua script host, ImGui), each deriving
// virtually from KorvanInterface::IPluginEnvironment, joined in
// IApplicationEnvironment. A plugin reaches a facet by dynamic cast. The
// pointers are not owned: the application keeps what they point at alive.
#pragma once

#include "IPluginEnvironment.h"

class Localization;
class ScriptHost;

class ILocalizationEnvironment : public virtual KorvanInterface::IPluginEnvironment
{
public:
  ~ILocalizationEnvironment() override {}
  Localization *m_Localization = nullptr;
};

class ILuaEnvironment : public virtual KorvanInterface::IPluginEnvironment
{
public:
  ~ILuaEnvironment() override {}
  // Null when the application has no script host.
  ScriptHost *m_ScriptHost = nullptr;
};

class IImGuiEnvironment : public virtual KorvanInterface::IPluginEnvironment
{
public:
  ~IImGuiEnvironment() override {}
  // The ImGui context current when the environment was made.
  ImGuiContext *m_Context = nullptr;
};

class IApplicationEnvironment : public ILocalizationEnvironment, public ILuaEnvironment, public IImGuiEnvironment
{
public:
  ~IApplicationEnvironment() override {}
};
