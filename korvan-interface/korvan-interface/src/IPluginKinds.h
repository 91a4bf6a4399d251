// The plugin kinds: what a plugin object may be besides a KorvanInterface::IPlugin.
// The host tells them apart by dynamic cast, so one object may be of several
// kinds. Each kind's own virtual operations come after IPlugin's and are part
// of the plugin binary interface: never reorder, insert or remove one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>
#include <string>

#include "EnumerableSettingsInterface.h"
#include "ILayerSet.h"
#include "ILayerPostProcessor.h"
#include "IPathPreviewer.h"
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
  // 1: the plugin's post-processor for one run with these settings, owned by
  // the caller; null when the plugin has nothing to do in this run.
  virtual ILayerPostProcessor *createPostProcessor(EnumerableSettingsInterface *settings) { return nullptr; }
};

// One contour of one brush in one slice, in integer units.
struct SliceContourRecord
{
  int32_t brush = 0;
  std::vector<std::array<int32_t, 2>> points;
};

// Changes the contours of every slice of one run, in place.
class IContoursPostProcessor
{
public:
  virtual ~IContoursPostProcessor() {}
  // mmPerInt: millimetres per unit of the points; slices: (bottom, top) of
  // each slice in mm; contours: one list per slice. False on failure (the
  // contours as left are still used).
  virtual bool process(float mmPerInt, const std::vector<std::pair<double, double>> &slices,
                       std::vector<std::vector<SliceContourRecord>> &contours) = 0;
};

// Post-processing of the slice contours.
class IPostProcessingContoursPlugin : public virtual IPlugin
{
public:
  ~IPostProcessingContoursPlugin() override {}
  // A new post-processor for one run, owned by the caller; null for none.
  virtual IContoursPostProcessor *createPostProcessor(EnumerableSettingsInterface *settings)
  {
    (void)settings;
    return nullptr;
  }
};

// Writes one print in a machine-code format, part after part.
class IMachineCodeWriter
{
public:
  virtual ~IMachineCodeWriter() {}
  // Opens the output; false on failure.
  virtual bool open(const std::string &file) = 0;
  // Writes the next part; false once everything is written.
  virtual bool step() = 0;
  virtual void reservedSlot3() {} // not called by the host
  // In [0, 1].
  virtual float progress() = 0;
};

// An output format of its own, chosen by the setting "output_machine_code".
class IMachineCodePlugin : public virtual IPlugin
{
public:
  ~IMachineCodePlugin() override {}
  // Extension of the output files, without the dot.
  virtual std::string extension() const { return std::string(); }
  // A writer of 'layers' (owned by the writer from now on), owned by the
  // caller; null when the plugin cannot write this print.
  virtual IMachineCodeWriter *createWriter(ILayerSet *layers, EnumerableSettingsInterface *settings,
                                           const std::set<int32_t> &brushes)
  {
    (void)settings;
    (void)brushes;
    delete layers;
    return nullptr;
  }
};

// A previewer of the deposition paths, offered beside the built-in one once a
// run of the FDM slicer has its layers.
class IPathPreviewerPlugin : public virtual IPlugin
{
public:
  ~IPathPreviewerPlugin() override {}
  // A previewer of 'layers' (see IPathPreviewer's constructor for the
  // arguments, which it may keep), owned by the caller; null for none. May
  // throw Cadmo::Errors::Fatal.
  virtual IPathPreviewer *createPreviewer(const IPathPreviewer::t_LayerList *layers,
                                          const IPathPreviewer::t_SupportPtr &supports, MetricsFDM *metrics,
                                          const Cadmo::Geometry::AAB<3, float> &box, float zOffset)
  {
    (void)layers;
    (void)supports;
    (void)metrics;
    (void)box;
    (void)zOffset;
    return nullptr;
  }
};

// An infill pattern, offered by every brush's "infill_type_" setting.
class IInfillerPlugin : public virtual IPlugin
{
public:
  ~IInfillerPlugin() override {}
};

} // namespace KorvanInterface
