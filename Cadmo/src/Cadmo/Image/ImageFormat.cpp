/*
 * Picks the loader for an image file by its extension: plugins enter the registry through
 * registerSelf, and loadImage looks one up there and hands it the whole path.
 */
#include "Cadmo/Image/ImageFormat.h"

#include "Cadmo/Errors/Fatal.h"

#include <cstring>
#include <iostream>

using Cadmo::Errors::Fatal;

namespace Cadmo {
namespace Image {

void ImageFormat_plugin::registerSelf()
{
  // Runs within the constructors of global plugin objects, where an exception that escaped would
  // terminate the program.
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

ImageFormat_plugin *ImageFormatManager::getPlugin(const char *extension) const
{
  ImageFormat_plugin *plugin = find(extension);
  if (plugin == nullptr) {
    throw Fatal("ImageFormatManager - Cannot find any plugin for '%s' (unknown format), file %s, line %d",
                extension, CADMO_SOURCE_FILE, __LINE__);
  }
  return plugin;
}

Image *loadImage(const char *path)
{
  const char *dot = strrchr(path, '.');
  if (dot == nullptr) {
    throw Fatal("Image - Cannot determine file type ('%s'), file %s, line %d", path, CADMO_SOURCE_FILE, __LINE__);
  }
  // Only the last dot counts and is itself skipped: "a.b.png" looks up "png".
  return ImageFormatManager::instance().getPlugin(dot + 1)->load(path);
}

} // namespace Image
} // namespace Cadmo
