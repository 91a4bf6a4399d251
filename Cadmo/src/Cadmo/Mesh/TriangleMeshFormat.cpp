#include "Cadmo/Mesh/TriangleMeshFormat.h"

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/FileRewrite.h"

#include <cerrno>

#include <cmath>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

using Cadmo::Errors::Fatal;

namespace Cadmo {
namespace Mesh {

void TriangleMeshFormat_plugin::registerSelf()
{
  try {
    TriangleMeshFormatManager::instance().registerPlugin(this);
  } catch (const Fatal &e) {
    std::cerr << e.message() << std::endl;
  }
}

void TriangleMeshFormat_plugin::failToWrite(const char *path) const
{
  const int cause = errno;
  const char *text = cannotWriteText();
  std::string message = Fatal(text != nullptr ? text : "TriangleMesh - cannot write file '%s'", path).message();
  if (cause != 0) {
    message += std::string(" (") + std::strerror(cause) + ")";
  }
  throw Fatal(message);
}

TriangleMeshFormatManager &TriangleMeshFormatManager::instance()
{
  // Created on first use and never destroyed: plugins register from global
  // constructors in any order.
  static TriangleMeshFormatManager *s_Instance = new TriangleMeshFormatManager();
  return *s_Instance;
}

TriangleMeshFormat_plugin *TriangleMeshFormatManager::getPlugin(const char *extension) const
{
  TriangleMeshFormat_plugin *plugin = find(extension);
  if (plugin == nullptr) {
    throw Fatal("TriangleMeshFormatManager - Cannot find any plugin for '%s' (unknown format), file %s, line %d",
                extension, CADMO_SOURCE_FILE, __LINE__);
  }
  return plugin;
}

static TriangleMeshFormat_plugin *pluginForPath(const char *path)
{
  // A folder is named as such, whatever its name looks like.
  struct stat st;
  if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    throw Fatal("TriangleMesh - '%s' is a folder, not a mesh file", path);
  }
  const char *dot = strrchr(path, '.');
  if (dot == nullptr) {
    throw Fatal("TriangleMesh - Cannot determine file type ('%s'), file %s, line %d", path, CADMO_SOURCE_FILE, __LINE__);
  }
  return TriangleMeshFormatManager::instance().getPlugin(dot + 1);
}

// Text formats read and write numbers by the C locale's rules, whatever locale
// the host process set.
TriangleMesh *loadTriangleMesh(const char *path)
{
  const CppHelpers::CLocaleScope cLocale;
  return pluginForPath(path)->load(path);
}

bool loadTriangleMeshPositions(const char *path, TriangleMesh &mesh)
{
  const CppHelpers::CLocaleScope cLocale;
  return pluginForPath(path)->loadPositions(path, mesh);
}

void requireFinitePosition(const float *position, unsigned vertex, const char *path)
{
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(position[k])) {
      throw Cadmo::Errors::Fatal("non-finite coordinate in '%s' (vertex %u)", path, vertex);
    }
  }
}

// The file is rewritten whole (System::File::rewrite): the format writes a
// temporary beside it, and its messages name the file asked for. A file that
// cannot be made at all (a missing folder) fails with the format's own text
// and the cause. A format that does not write refuses at once.
void saveTriangleMesh(const char *path, const TriangleMesh &mesh)
{
  const CppHelpers::CLocaleScope cLocale;
  TriangleMeshFormat_plugin *plugin = pluginForPath(path);
  if (plugin->cannotWriteText() == nullptr) {
    // A format that does not write: its refusal, whatever the folder.
    plugin->save(path, mesh);
    return;
  }
  const std::string target = path;
  bool called = false;
  const bool written = System::File::rewrite(target, [&](const std::string &writePath) {
    called = true;
    try {
      plugin->save(writePath.c_str(), mesh);
    } catch (const Fatal &e) {
      if (writePath == target) {
        throw;
      }
      std::string message = e.message();
      for (size_t at = message.find(writePath); at != std::string::npos;
           at = message.find(writePath, at + target.size())) {
        message.replace(at, writePath.size(), target);
      }
      throw Fatal(message);
    }
    return true;
  });
  if (!written && !called) {
    plugin->failToWrite(path);
  }
  if (!written) {
    throw Fatal("TriangleMesh - cannot write file '%s' (%s)", path, std::strerror(errno));
  }
}

} // namespace Mesh
} // namespace Cadmo
