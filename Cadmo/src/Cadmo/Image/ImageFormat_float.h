// Cadmo::Image::ImageFormat_float: the "float" image format, this system's own
// raw layout: width and height (unsigned 32-bit), the component count N (one
// byte, 1 to 63), then the pixel memory of an Image_generic<float,N>, all
// little-endian, row 0 first.
#pragma once

#include "Cadmo/Image/ImageFormat.h"

namespace Cadmo {
namespace Image {

class ImageFormat_float : public ImageFormat_plugin
{
public:
  // Registers "float" (the first registered object keeps it).
  ImageFormat_float();

  // Float images only (any channel count); other classes: Fatal, no file.
  void save(const char *path, const Image &image) override;
  // A new Image_generic<float,N> owned by the caller. A header announcing no
  // pixels, 64 or more components, or more data than the file holds: Fatal.
  Image *load(const char *path) override;
  const char *signature() const override { return "float"; }
};

} // namespace Image
} // namespace Cadmo
