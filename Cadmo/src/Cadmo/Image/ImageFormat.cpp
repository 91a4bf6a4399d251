#include "Cadmo/Image/ImageFormat.h"

#include "Cadmo/Errors/Fatal.h"

#include <cctype>
#include <cstring>
#include <iostream>

using Cadmo::Errors::Fatal;

namespace Cadmo {
namespace Image {

void ImageFormat_plugin::registerSelf()
{
  try {
    ImageFormatManager::instance().registerPlugin(this);
  } catch (const Fatal &e) {
    std::cerr << e.message() << std::endl;
  }
}

ImageFormatManager &ImageFormatManager::instance()
{
  // Created on first use and never destroyed: plugins register from global
  // constructors in any order.
  static ImageFormatManager *s_Instance = new ImageFormatManager();
  return *s_Instance;
}

void ImageFormatManager::registerPlugin(ImageFormat_plugin *plugin)
{
  std::string signature = plugin->signature();
  if (m_Plugins.find(signature) != m_Plugins.end()) {
    return;
  }
  m_Plugins[signature] = plugin;
}

ImageFormat_plugin *ImageFormatManager::getPlugin(const char *extension) const
{
  std::string lower = extension;
  for (char &c : lower) {
    c = (char)tolower((unsigned char)c);
  }
  auto it = m_Plugins.find(lower);
  if (it == m_Plugins.end()) {
    throw Fatal("ImageFormatManager - Cannot find any plugin for '%s' (unknown format), file %s, line %d",
                extension, __FILE__, __LINE__);
  }
  return it->second;
}

Image *loadImage(const char *path)
{
  const char *dot = strrchr(path, '.');
  if (dot == nullptr) {
    throw Fatal("Image - Cannot determine file type ('%s'), file %s, line %d", path, __FILE__, __LINE__);
  }
  return ImageFormatManager::instance().getPlugin(dot + 1)->load(path);
}

} // namespace Image
} // namespace Cadmo
