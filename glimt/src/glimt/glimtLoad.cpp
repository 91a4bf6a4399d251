// Entry-point look-up, the advertised-extension set and the load operation of
// the catalogue's classes.
#include "glimt/glimtCatalogue.h"
#include "glimt/glimtRegistry.h"
#include "glimt/glimtOutput.h"

#include <EGL/egl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace glimt {

namespace {

ProcResolver g_Resolver = nullptr;

// The core version (major * 10 + minor) that introduced a core entry point; 0
// for names of extensions.
int coreVersionOf(const char *name)
{
  static const std::unordered_map<std::string, int> *versions = [] {
    auto *map = new std::unordered_map<std::string, int>;
    for (unsigned c = 0; c < detail::g_NumClasses; ++c) {
      const detail::ClassInfo &info = detail::g_Classes[c];
      if (info.kind != detail::GLIMT_KIND_CORE)
        continue;
      // "GL_VERSION_M_N"
      int version = (info.name[11] - '0') * 10 + (info.name[13] - '0');
      for (unsigned e = 0; e < info.numEntries; ++e)
        map->emplace(info.entries[e].name, version);
    }
    return map;
  }();
  auto found = versions->find(name);
  return found == versions->end() ? 0 : found->second;
}

// The current context's version, major * 10 + minor, from its version string
// ("4.5 (Core Profile) Mesa ..."; OpenGL ES strings are not expected here).
int contextVersion()
{
  const char *text = reinterpret_cast<const char *>(glGetString(GL_VERSION));
  if (!text)
    return 0;
  char *end = nullptr;
  long major = std::strtol(text, &end, 10);
  long minor = (end && *end == '.') ? std::strtol(end + 1, nullptr, 10) : 0;
  return int(major * 10 + minor);
}

} // namespace

void *platformGetProcAddress(const char *name)
{
  // WGL does not exist here: reporting it missing keeps its classes from
  // "succeeding" into stubs that do nothing.
  if (std::strncmp(name, "wgl", 3) == 0)
    return nullptr;
  // Without a current context a dispatch stub would turn every call into a
  // no-op, so nothing counts as found.
  if (eglGetCurrentContext() == EGL_NO_CONTEXT)
    return nullptr;
  // The dispatch answers for every name: a core entry point of a version above
  // the context's would be a no-op, so it counts as missing.
  int version = coreVersionOf(name);
  if (version != 0 && version > contextVersion())
    return nullptr;
  return reinterpret_cast<void *>(eglGetProcAddress(name));
}

void *getProcAddress(const char *name)
{
  return g_Resolver ? g_Resolver(name) : platformGetProcAddress(name);
}

void setProcResolver(ProcResolver resolver)
{
  g_Resolver = resolver;
}

std::set<std::string> &advertisedExtensions()
{
  // On the heap and never freed: loads may still run while the process ends.
  static std::set<std::string> *set = new std::set<std::string>;
  return *set;
}

bool isExtensionAdvertised(const char *name)
{
  const std::set<std::string> &set = advertisedExtensions();
  return set.find(name) != set.end();
}

bool extensionListHas(const char *list, const char *name)
{
  size_t n = std::strlen(name);
  if (!list || n == 0)
    return false;
  for (const char *p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    bool startOk = p == list || p[-1] == ' ';
    bool endOk = p[n] == '\0' || p[n] == ' ';
    if (startOk && endOk)
      return true;
  }
  return false;
}

namespace detail {

void fillAdvertisedExtensions()
{
  typedef const GLubyte *(APIENTRY * GetStringi)(GLenum, GLuint);
  GetStringi getStringi = reinterpret_cast<GetStringi>(getProcAddress("glGetStringi"));
  if (!getStringi)
    return;
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  std::set<std::string> &set = advertisedExtensions();
  for (GLint i = 0; i < count; ++i) {
    const GLubyte *ext = getStringi(GL_EXTENSIONS, GLuint(i));
    if (ext)
      set.insert(reinterpret_cast<const char *>(ext));
  }
  // A context without the query leaves GL_INVALID_ENUM behind: not ours to report.
  while (glGetError() != GL_NO_ERROR) {
  }
}

bool isAdvertisedForLoad(const char *name)
{
  std::set<std::string> &set = advertisedExtensions();
  if (set.empty())
    fillAdvertisedExtensions();
  if (!set.empty())
    return set.find(name) != set.end();
  // No extension list by index: a legacy context, when one is current.
  if (eglGetCurrentContext() == EGL_NO_CONTEXT)
    return false;
  const GLubyte *list = glGetString(GL_EXTENSIONS);
  while (glGetError() != GL_NO_ERROR) {
  }
  return extensionListHas(reinterpret_cast<const char *>(list), name);
}

bool loadClass(glimtPlugin &plugin, const ClassInfo &info)
{
  if (info.kind == GLIMT_KIND_ADVERTISE_ONLY)
    return isAdvertisedForLoad(info.name);
  if (info.kind == GLIMT_KIND_GL && !isAdvertisedForLoad(info.name))
    plugin.setNotAdvertised();
  for (unsigned i = 0; i < info.numEntries; ++i) {
    const glimtEntry &e = info.entries[i];
    void *p = getProcAddress(e.name);
    *e.slot = reinterpret_cast<glimtProc>(p);
    if (p)
      continue;
    *e.slot = e.stub;
    if (!plugin.isNotAdvertised())
      return false;
    warnMissingEntry(info.name, e.name);
  }
  return true;
}

const ClassInfo *findClass(const char *name)
{
  size_t lo = 0, hi = g_NumClasses;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = std::strcmp(g_Classes[mid].name, name);
    if (c == 0)
      return &g_Classes[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

} // namespace detail
} // namespace glimt
