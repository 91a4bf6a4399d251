// The plugin base and the registry of extension names. The registry and every
// declared plugin live on the heap and are never freed: GL calls made while
// the process ends still find them.
#include "glimt/glimtCatalogue.h"
#include "glimt/glimtRegistry.h"
#include "glimt/glimtOutput.h"

#include <cstring>

namespace glimt {

namespace {

// Plugins are kept under their names in a map that the first registration creates. The first
// plugin of a name becomes its root; later ones only link to it, so mark() loads through the root,
// and isAvailable() and isDisabled() answer from it. A name must be set before registration, and a
// root must be marked before its availability is asked for.
typedef detail::Registry Registry;

Registry *g_Registry = nullptr;

} // namespace

namespace detail {
const Registry *registry()
{
  return g_Registry;
}

void forgetRegistry()
{
  g_Registry = nullptr;
}
} // namespace detail

glimtPlugin::glimtPlugin(bool required)
  : m_Name("[unknown]"),
    m_Available(false),
    m_Required(required),
    m_Marked(false),
    m_Disabled(false),
    m_NotAdvertised(false),
    m_Link(nullptr)
{
}

glimtPlugin::~glimtPlugin() = default;

bool glimtPlugin::load(unsigned)
{
  return true;
}

bool glimtPlugin::mark(unsigned flags)
{
  // Loading happens once: a repeated call returns the first result and ignores its flags.
  if (m_Marked)
    return m_Available;
  m_Marked = true;
  bool ok;
  if (m_Link) {
    if (!m_Link->m_Marked)
      m_Link->mark(flags);
    ok = m_Link->isAvailable();
  } else {
    ok = load(flags);
  }
  // A plugin that loaded without being advertised counts only when this first call had
  // DeveloperMode.
  m_Available = ok && (!m_NotAdvertised || (flags & DeveloperMode));
  return m_Available;
}

bool glimtPlugin::isAvailable() const
{
  const glimtPlugin *r = root();
  if (!r->m_Marked)
    detail::fatalBug(1);
  return r->m_Available && !r->m_Disabled;
}

bool glimtPlugin::isDisabled() const
{
  return root()->m_Disabled;
}

void glimtPlugin::link(glimtPlugin *rootPlugin)
{
  m_Link = rootPlugin;
  bool r = m_Required || rootPlugin->m_Required;
  m_Required = r;
  rootPlugin->m_Required = r;
  // Links are one level deep, so a root that is itself linked is fatal.
  if (rootPlugin->m_Link)
    detail::fatalBug(2);
}

void registerPlugin(glimtPlugin *plugin)
{
  if (!g_Registry)
    g_Registry = new Registry;
  // The map keeps the pointer that name() returns, so that text must outlive the entry.
  auto found = g_Registry->find(plugin->name());
  if (found == g_Registry->end())
    g_Registry->emplace(plugin->name(), plugin);
  else
    plugin->link(found->second);
}

glimtPlugin *declarePlugin(glimtPlugin *plugin, const char *name)
{
  plugin->setName(name);
  registerPlugin(plugin);
  return plugin;
}

glimtPlugin *findPlugin(const char *name)
{
  if (!g_Registry)
    return nullptr;
  auto found = g_Registry->find(name);
  return found == g_Registry->end() ? nullptr : found->second;
}

} // namespace glimt
