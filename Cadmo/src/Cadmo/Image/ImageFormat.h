// Image file formats: the plugin interface each format implements and the
// registry that maps a file extension (lower case, no dot) to its plugin.
// Formats register themselves through one global plugin object each.
#pragma once

#include "Cadmo/CppHelpers/FormatRegistry.h"

namespace Cadmo {
namespace Image {

class Image;

class ImageFormat_plugin
{
public:
  virtual void save(const char *path, const Image &image) = 0;
  // A new image owned by the caller.
  virtual Image *load(const char *path) = 0;
  // The extension served, lower case, without the dot.
  virtual const char *signature() const = 0;
  virtual ~ImageFormat_plugin() {}

protected:
  // Registers this plugin under its signature; called by the constructor of
  // each concrete format. A Fatal is printed on stderr and start-up goes on.
  void registerSelf();
};

class ImageFormatManager : public Cadmo::CppHelpers::FormatRegistry<ImageFormat_plugin>
{
public:
  // The registry, created at the first call and never destroyed.
  static ImageFormatManager &instance();

  // Extension compared after lower-casing; Fatal when no plugin serves it.
  ImageFormat_plugin *getPlugin(const char *extension) const;

private:
  ImageFormatManager() = default;
};

// Loads by the text after the last '.' of the path; a new image owned by the
// caller.
Image *loadImage(const char *path);

} // namespace Image
} // namespace Cadmo
