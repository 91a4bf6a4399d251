#include "Cadmo/Mesh/TriangleMeshFormat.h"

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Errors/UserText.h"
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

static bool isFolder(const char *path)
{
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static TriangleMeshFormat_plugin *pluginForPath(const char *path)
{
  // A folder is named as such, whatever its name looks like.
  if (isFolder(path)) {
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

std::vector<std::string> TriangleMeshFormatManager::readExtensions() const
{
  std::vector<std::string> extensions;
  for (const auto &[signature, plugin] : plugins()) {
    if (plugin->reads()) {
      extensions.push_back(signature);
    }
  }
  return extensions;
}

void requireReadMeshFile(const char *path)
{
  const std::string name = path;
  if (isFolder(path)) {
    throw Fatal("cannot read the mesh file '%s': it is a folder, not a mesh file", path);
  }
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of('/');
  std::string cause;
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    cause = "its name has no extension";
  } else {
    const std::string extension = name.substr(dot + 1);
    const TriangleMeshFormatManager &formats = TriangleMeshFormatManager::instance();
    if (!formats.hasPlugin(extension.c_str())) {
      cause = "no mesh format reads the extension '" + extension + "'";
    } else if (!formats.getPlugin(extension.c_str())->reads()) {
      cause = "the format of the extension '" + extension + "' is written, not read";
    } else {
      return;
    }
  }
  const std::vector<std::string> read = TriangleMeshFormatManager::instance().readExtensions();
  std::string list;
  for (size_t i = 0; i < read.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == read.size() ? " and " : ", ") + read[i];
  }
  throw Fatal("cannot read the mesh file '%s': %s; the extensions read are %s", path, cause.c_str(), list.c_str());
}

Fatal meshFileFailure(const char *path, const Fatal &failure)
{
  return Fatal("cannot read the mesh file '%s': %s", path, Errors::userText(failure.message()).c_str());
}

} // namespace Mesh
} // namespace Cadmo
