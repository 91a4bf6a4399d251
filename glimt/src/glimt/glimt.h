// glimt: the OpenGL extension loader. Every entry point beyond OpenGL 1.1 is
// called through one pointer of the loader, which starts at a trigger stub that
// loads the entry point's extension on first call. Extensions are declared at
// load time (GLIMT_LOAD / GLIMT_REQUIRE) and loaded and reported by glimtInit.
#pragma once

#include "glimt/glimtPlatform.h"
#include "glimt/glimt_procs.h"
#include "glimt/glimt_names.h"

namespace glimt {

// An extension plugin: one object per declaration or trigger stub. The first
// object registered under a name is its root; later ones link to it and only
// roots are loaded.
class glimtPlugin
{
public:
  explicit glimtPlugin(bool required);
  virtual ~glimtPlugin();
  // Fetches the extension's entry points; true when the extension can be used.
  virtual bool load(unsigned flags);

  // Loads once (through the root) and caches the availability.
  bool mark(unsigned flags);
  // Availability judged on the root; the root must have been marked.
  bool isAvailable() const;
  bool isDisabled() const;
  bool isRequired() const { return m_Required; }
  void setDisabled(bool value) { m_Disabled = value; }
  void link(glimtPlugin *root);

  const char *name() const { return m_Name; }
  void setName(const char *name) { m_Name = name; }
  bool isMarked() const { return m_Marked; }
  bool isNotAdvertised() const { return m_NotAdvertised; }
  void setNotAdvertised() { m_NotAdvertised = true; }
  glimtPlugin *linkedRoot() const { return m_Link; }

private:
  const glimtPlugin *root() const { return m_Link ? m_Link : this; }

  const char *m_Name;
  bool m_Available;
  bool m_Required;
  bool m_Marked;
  bool m_Disabled;
  bool m_NotAdvertised;
  glimtPlugin *m_Link;
};

// One class per extension of the catalogue: glimtPlugin_GL_ARB_sync, ...
#define GLIMT_CLASS(NAME)                                                        \
  class glimtPlugin_##NAME : public glimtPlugin                                  \
  {                                                                              \
  public:                                                                        \
    explicit glimtPlugin_##NAME(bool required) : glimtPlugin(required) {}       \
    bool load(unsigned flags) override;                                          \
  };
#include "glimt/glimt_classes.inc"
#undef GLIMT_CLASS

// Bit of the init flags that accepts extensions the driver does not advertise.
constexpr unsigned DeveloperMode = 2;

// Loads and reports every registered extension, once per process. 'profile'
// is the path of an extension profile file, or null.
void init(unsigned flags, const char *profile);
bool isInitialized();

// Files a plugin under its name, or links it to the root of its name.
void registerPlugin(glimtPlugin *plugin);
// Names and registers a declared plugin. Declared plugins are never freed, so
// they outlive every GL call made while the process ends.
glimtPlugin *declarePlugin(glimtPlugin *plugin, const char *name);
// The root plugin registered under 'name', or null.
glimtPlugin *findPlugin(const char *name);

// Whether 'name' is among the extensions the driver advertised to glimtInit.
bool isExtensionAdvertised(const char *name);
// Whether the blank-separated 'list' (an extension string; null holds nothing)
// holds 'name' as a whole word.
bool extensionListHas(const char *list, const char *name);

// The driver's address of an entry point, or null: null for every "wgl" name
// and whenever no OpenGL context is current.
void *getProcAddress(const char *name);
// The platform's answer, which getProcAddress gives unless a resolver is set.
void *platformGetProcAddress(const char *name);
// Replaces the platform's answer (tests stand for a driver); null restores it.
typedef void *(*ProcResolver)(const char *name);
void setProcResolver(ProcResolver resolver);

} // namespace glimt

// Loads and reports the declared extensions; call once the context is current.
void glimtInit();

#define GLIMT_CAT_(a, b) a##b
#define GLIMT_CAT(a, b) GLIMT_CAT_(a, b)

// Declares an extension the unit uses when it is there / cannot do without.
// The argument is the registry name (GL_ARB_timer_query, GL_VERSION_3_1).
#define GLIMT_LOAD(ext)                                                          \
  static glimt::glimtPlugin *const GLIMT_CAT(glimtDeclared_, __COUNTER__)        \
    [[maybe_unused]] = glimt::declarePlugin(new glimt::glimtPlugin_##ext(false), #ext)
#define GLIMT_REQUIRE(ext)                                                       \
  static glimt::glimtPlugin *const GLIMT_CAT(glimtDeclared_, __COUNTER__)        \
    [[maybe_unused]] = glimt::declarePlugin(new glimt::glimtPlugin_##ext(true), #ext)
