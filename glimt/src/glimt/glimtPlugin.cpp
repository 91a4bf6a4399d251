// The plugin base, the registry of extension names and the extensions the
// system declares. The registry and every declared plugin live on the heap and
// are never freed: GL calls made while the process ends still find them.
#include "glimt/glimtCatalogue.h"
#include "glimt/glimtRegistry.h"
#include "glimt/glimtOutput.h"

#include <cstring>

namespace glimt {

namespace {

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
  if (rootPlugin->m_Link)
    detail::fatalBug(2);
}

void registerPlugin(glimtPlugin *plugin)
{
  if (!g_Registry)
    g_Registry = new Registry;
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

// The extensions the system's GPU code declares, with their flags, so that
// every binary that links the loader reports the same list at start-up. The
// units that use them declare them again; repeated declarations only link.

// Shared by every GPU unit.
GLIMT_LOAD(GL_ARB_half_float_pixel);
GLIMT_LOAD(GL_ARB_texture_float);
GLIMT_LOAD(GL_ATI_texture_float);
GLIMT_LOAD(GL_NV_texture_shader2);
GLIMT_LOAD(GL_EXT_framebuffer_object);
GLIMT_LOAD(GL_ARB_draw_buffers);
GLIMT_LOAD(GL_EXT_texture3D);
GLIMT_LOAD(GL_ARB_multitexture);
GLIMT_LOAD(GL_ARB_vertex_program);
GLIMT_LOAD(GL_ARB_vertex_buffer_object);
GLIMT_LOAD(GL_ARB_vertex_array_object);
GLIMT_LOAD(GL_ARB_draw_instanced);
GLIMT_LOAD(GL_ARB_base_instance);
GLIMT_LOAD(GL_ARB_occlusion_query);
// The GL helper classes.
GLIMT_LOAD(GL_ARB_shader_objects);
GLIMT_LOAD(GL_ARB_vertex_shader);
GLIMT_LOAD(GL_ARB_fragment_shader);
GLIMT_LOAD(GL_EXT_geometry_shader4);
GLIMT_LOAD(GL_EXT_gpu_shader4);
GLIMT_LOAD(GL_ARB_timer_query);
GLIMT_LOAD(GL_ARB_texture_buffer_object);
GLIMT_LOAD(GL_ARB_shader_image_load_store);
GLIMT_LOAD(GL_ARB_map_buffer_range);
GLIMT_LOAD(GL_ARB_shader_atomic_counters);
GLIMT_LOAD(GL_NV_shader_buffer_load);
GLIMT_LOAD(GL_ARB_compute_shader);
GLIMT_LOAD(GL_NV_mesh_shader);
// The fragment-list engines.
GLIMT_REQUIRE(GL_ARB_sync);
GLIMT_REQUIRE(GL_VERSION_3_0);
GLIMT_REQUIRE(GL_VERSION_4_0);
GLIMT_REQUIRE(GL_VERSION_3_1);
// Buffer clearing.
GLIMT_LOAD(GL_ARB_clear_buffer_object);
