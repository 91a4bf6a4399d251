// Cadmo::CppHelpers::FormatRegistry<t_Plugin>: file-format plugins by the file
// extension they serve (their signature: lower case, without the dot). The
// registry does not own the plugins. Mesh and image registries derive from it.
#pragma once

#include <cctype>
#include <map>
#include <string>

namespace Cadmo {
namespace CppHelpers {

template <class t_Plugin>
class FormatRegistry
{
public:
  // The first plugin registered for a signature keeps it.
  void registerPlugin(t_Plugin *plugin) { m_Plugins.emplace(plugin->signature(), plugin); }

protected:
  // The plugin serving 'extension', compared after lower-casing; nullptr when
  // there is none.
  t_Plugin *find(const char *extension) const
  {
    std::string lower = extension;
    for (char &c : lower) {
      c = (char)tolower((unsigned char)c);
    }
    auto it = m_Plugins.find(lower);
    return it == m_Plugins.end() ? nullptr : it->second;
  }
  // Every plugin by its signature, in the signatures' order.
  const std::map<std::string, t_Plugin *> &plugins() const { return m_Plugins; }

private:
  std::map<std::string, t_Plugin *> m_Plugins;
};

} // namespace CppHelpers
} // namespace Cadmo
