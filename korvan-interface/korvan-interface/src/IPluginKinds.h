// The plugin kinds: what a plugin object may be besides a KorvanInterface::IPlugin.
// The host tells them apart by dynamic cast, so one object may be of several
// kinds. Each kind's own virtual operations come after IPlugin's and are part
// of the plugin binary interface: never reorder, insert or remove one.
#pragma once

#include <functional>
#include <string>

#include "IPlugin.h"

struct lua_State;
class CSGTree;
class DynamicLinker;
class SceneRenderer;
namespace Cadmo {
namespace Memory {
namespace Pointer {
template <class T>
class DHAutoPtr;
} // namespace Pointer
} // namespace Memory
} // namespace Cadmo

namespace KorvanInterface {

// Extends the scene language: its binder runs on every new Lua state of the
// application's scripts.
class ILuaPlugin : public virtual IPlugin
{
public:
  using Binder = std::function<void(lua_State *)>;
  ~ILuaPlugin() override {}
  // The binder; an empty one adds nothing.
  virtual Binder binder() = 0;
};

// Draws the scene in the view: a renderer name and the factory that makes it
// (the plugin loader, the scene) -> a new renderer owned by the caller.
class IRendererPlugin : public virtual IPlugin
{
public:
  using Factory = std::function<SceneRenderer *(DynamicLinker *,
                                                const Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> &)>;
  using Entry = std::pair<std::string, Factory>;
  ~IRendererPlugin() override {}
  virtual Entry rendererEntry() = 0;
};

// The slicing service's plugin kinds. The application only registers them
// (their settings and option names); the service uses their own operations.
// Post-processing of the finished layers.
class IPostProcessingPlugin : public virtual IPlugin
{
public:
  ~IPostProcessingPlugin() override {}
};

// Post-processing of the slice contours.
class IPostProcessingContoursPlugin : public virtual IPlugin
{
public:
  ~IPostProcessingContoursPlugin() override {}
};

// An output format of its own, chosen by the setting "output_machine_code".
class IMachineCodePlugin : public virtual IPlugin
{
public:
  ~IMachineCodePlugin() override {}
};

// An infill pattern, offered by every brush's "infill_type_" setting.
class IInfillerPlugin : public virtual IPlugin
{
public:
  ~IInfillerPlugin() override {}
};

} // namespace KorvanInterface
