// Cadmo::Image::ImageFormat_JPG: the "jpg" image format (libjpeg-turbo, API 62).
// Reads grey (ImageL8) and colour (ImageRGB) JPEG files; writes ImageL8,
// ImageRGB and ImageRGBA (alpha dropped) at quality 90 without JFIF or Adobe
// markers. Scanline 0 is row 0. Errors of libjpeg become Fatal, never an exit.
#pragma once

#include "Cadmo/Image/ImageFormat.h"

namespace Cadmo {
namespace Image {

class ImageFormat_JPG : public ImageFormat_plugin
{
public:
  // Registers "jpg" (the first registered object keeps it).
  ImageFormat_JPG();

  void save(const char *path, const Image &image) override;
  // A new ImageL8 or ImageRGB owned by the caller.
  Image *load(const char *path) override;
  const char *signature() const override { return "jpg"; }
};

} // namespace Image
} // namespace Cadmo
