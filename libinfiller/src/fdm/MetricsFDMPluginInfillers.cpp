// MetricsFDM::createPluginInfiller: lives beside the plugin infiller host, so
// that the settings library links the infiller interface only.
#include <memory>
#include <utility>

#include "Cadmo/Errors/Fatal.h"
#include "IInfillerPlugin.h"
#include "InfillerFDMHost.h"
#include "MetricsFDM.h"

Cadmo::Memory::Pointer::AutoPtr<Infiller> MetricsFDM::createPluginInfiller(int32_t infillType)
{
  // Infill types list the built-in infillers, then the folder infillers, then
  // the plugins in the order they were registered.
  const int64_t idx =
      int64_t(infillType) - int64_t(numBuiltinInfillers()) - int64_t(infillerNamesAndLocations().size());
  if (!isPluginInfiller(infillType) || idx < 0 || idx >= int64_t(m_InfillerPlugins.size())) {
    throw Cadmo::Errors::Fatal("[MetricsFDM::createPluginInfiller] infill type %d is not a loaded plugin infiller "
                               "(%d plugin infiller(s) loaded)",
                               int(infillType), int(m_InfillerPlugins.size()));
  }
  KorvanInterface::IInfillerPlugin *plugin = m_InfillerPlugins[size_t(idx)];
  if (plugin == nullptr) {
    throw Cadmo::Errors::Fatal("[MetricsFDM::createPluginInfiller] infill type %d has no plugin", int(infillType));
  }
  std::unique_ptr<KorvanInterface::IInfiller> obj = plugin->createInfiller();
  if (obj == nullptr) {
    throw Cadmo::Errors::Fatal("[MetricsFDM::createPluginInfiller] the plugin '%s' of infill type %d made no infiller",
                               plugin->name().c_str(), int(infillType));
  }
  return Cadmo::Memory::Pointer::AutoPtr<Infiller>(new InfillerFDMHost(plugin->name(), std::move(obj)));
}
