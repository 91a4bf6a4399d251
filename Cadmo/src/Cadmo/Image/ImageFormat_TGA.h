// Cadmo::Image::ImageFormat_TGA: the "tga" image format. Loads colour TGA files
// (all types the raw reader decodes) as ImageRGB (24 bits) or ImageRGBA (32
// bits), rows in stored order; saves ImageRGB, ImageRGBA and ImageL8 as
// uncompressed TGA with a top-left origin, row 0 first.
#pragma once

#include "Cadmo/Image/ImageFormat.h"

namespace Cadmo {
namespace Image {

class ImageFormat_TGA : public ImageFormat_plugin
{
public:
  // Registers "tga" (the first registered object keeps it).
  ImageFormat_TGA();

  // Widths and heights above 65,535 do not fit the header: Fatal, no file.
  void save(const char *path, const Image &image) override;
  // A new ImageRGB or ImageRGBA owned by the caller.
  Image *load(const char *path) override;
  const char *signature() const override { return "tga"; }
};

} // namespace Image
} // namespace Cadmo
