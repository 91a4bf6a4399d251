// KorvanInterface::PluginMap: the loaded plugin objects by the name each one
// reports (byte-wise name order). The plugin loader keeps them; the parts of
// the host that use plugins read this map, never the loader itself. The map
// does not own the plugins (their libraries do).
#pragma once

#include <map>
#include <string>

namespace KorvanInterface {

class IPlugin;

using PluginMap = std::map<std::string, IPlugin *>;

} // namespace KorvanInterface
