// Application::registerPlugins: hands every loaded plugin to the part of the
// system that uses it, with the settings that switch it on and order it.
#include "Application.h"

#include "ApplicationService.h"
#include "DynamicLinker.h"
#include "IPluginKinds.h"
#include "MetricsFDM.h"
#include "ScriptHost.h"

#include <list>

using namespace KorvanInterface;

namespace {

// The two settings of each post-processing plugin of 'plugins': "<prefix><i>"
// (on or off, label "<kind>: <name>") and "<prefix><i>_order" (its place among
// the enabled ones, shown while it is on), with display orders from 'order'.
template <class Plugin>
void addSwitchSettings(MetricsFDM &fdm, const std::vector<Plugin *> &plugins,
                       std::list<MetricsFDM::PostProcessingSwitch> &switches, const std::string &prefix,
                       const std::string &kind, const int32_t *minOrder, int32_t &order)
{
  // The list gets its full length before the loop because the settings below keep pointers into
  // its entries. List nodes do not move, so those addresses hold as long as the entry itself does.
  switches.resize(plugins.size());
  auto entry = switches.begin();
  for (size_t i = 0; i < plugins.size(); ++i, ++entry) {
    Plugin *plugin = plugins[i];
    *entry = MetricsFDM::PostProcessingSwitch{false, 0};
    const std::string name = prefix + std::to_string(i);
    bool *enabled = &entry->enabled;
    // Each plugin uses two display orders in a row: starting from 500, plugin 0 takes 500 for its
    // switch and 501 for its order, plugin 1 takes 502 and 503. The counter is a reference, so the
    // next group continues where this one stopped.
    fdm.addBoolSetting(enabled, nullptr, nullptr, name, translate(kind) + ": " + plugin->name(), "Processing",
                       translate(plugin->displayName()), order++);
    fdm.addIntSetting(&entry->order, minOrder, &fdm.m_ClosedBounds.index_max, name + "_order",
                      plugin->name() + " (" + translate("order") + ")", "Processing",
                      translate("Execution order (i.e., 0 means first)"), order++,
                      [enabled] { return *enabled; });
    // Tells the plugin the name of its own switch, for example "post_processing_plugin_0".
    plugin->m_SettingName = name;
  }
}

} // namespace

// Lua binders are handed over first, since they need only the script host; everything after them
// needs the slicer service and is skipped when that service is missing or is not a MetricsFDM. A
// second call would append every plugin again.
void Application::registerPlugins()
{
  if (m_DynamicLinker == nullptr) {
    return;
  }
  const auto &plugins = m_DynamicLinker->m_Plugins;

  for (const auto &[name, plugin] : plugins) {
    // Each kind is tested on its own rather than in an else chain, so a plugin that implements
    // several interfaces is registered once for each of them.
    if (auto *lua = dynamic_cast<ILuaPlugin *>(plugin)) {
      ILuaPlugin::Binder binder = lua->binder();
      if (binder && !m_ScriptHost.isNull()) {
        m_ScriptHost->addBinder(binder);
      }
    }
  }

  ServicePtr service = getService("FilamentSlicer");
  auto *fdm = dynamic_cast<MetricsFDM *>(service.raw());
  if (fdm == nullptr) {
    return;
  }
  EnumerableSettings *settings = fdm;
  int32_t order = 500;

  for (const auto &[name, plugin] : plugins) {
    // Plugins are collected in the map's iteration order, and the position in this vector becomes
    // the number in the setting names. Adding or removing a plugin can therefore shift the numbers
    // of others.
    if (auto *p = dynamic_cast<IPostProcessingPlugin *>(plugin)) {
      fdm->m_PostProcessingPlugins.push_back(p);
      p->setSettings(settings);
    }
  }
  addSwitchSettings(*fdm, fdm->m_PostProcessingPlugins, fdm->m_PostProcessingSwitches, "post_processing_plugin_",
                    "Post-processing", &m_MinOrder, order);

  for (const auto &[name, plugin] : plugins) {
    if (auto *p = dynamic_cast<IPostProcessingContoursPlugin *>(plugin)) {
      fdm->m_PostProcessingContoursPlugins.push_back(p);
      p->setSettings(settings);
    }
  }
  for (const auto &[name, plugin] : plugins) {
    if (auto *p = dynamic_cast<IMachineCodePlugin *>(plugin)) {
      fdm->m_MachineCodePlugins.push_back(p);
      // The setting must already exist, since the result of the lookup is used directly. The same
      // holds for the infill settings below.
      fdm->findSettingData("output_machine_code")->selections.push_back(p->name());
      p->setSettings(settings);
    }
  }
  addSwitchSettings(*fdm, fdm->m_PostProcessingContoursPlugins, fdm->m_PostProcessingContoursSwitches,
                    "post_processing_contours_plugin_", "Post-processing contours", &m_MinOrder, order);

  for (const auto &[name, plugin] : plugins) {
    if (auto *p = dynamic_cast<IInfillerPlugin *>(plugin)) {
      fdm->m_InfillerPlugins.push_back(p);
      // Every brush has its own infill setting, so the infiller's name is added to each, from
      // "infill_type_0" up to e_NumBrushes - 1.
      for (int i = 0; i < MetricsFDM::e_NumBrushes; ++i) {
        fdm->findSettingData("infill_type_" + std::to_string(i))->selections.push_back(p->name());
      }
      p->setSettings(settings);
    }
  }
}
