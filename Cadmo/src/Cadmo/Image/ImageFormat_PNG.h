// Cadmo::Image::ImageFormat_PNG: the "png" image format (libpng 1.6). Reads and
// writes 8-bit grey (ImageL8), RGB (ImageRGB) and RGBA (ImageRGBA); row 0 is
// the top row of the file. Errors of libpng become Fatal, never an abort.
#pragma once

#include "Cadmo/Image/ImageFormat.h"

#include <map>
#include <ostream>
#include <string>

namespace Cadmo {
namespace Image {

class ImageFormat_PNG : public ImageFormat_plugin
{
public:
  // Registers "png" (the first registered object keeps it).
  ImageFormat_PNG();

  // No text chunks, no interlacing, zlib level 9.
  void save(const char *path, const Image &image) override;
  // A new ImageL8, ImageRGB or ImageRGBA owned by the caller.
  Image *load(const char *path) override;
  const char *signature() const override { return "png"; }

  // Writes the image as PNG to 'out' (left open, flushed) with one compressed
  // text chunk (zTXt) per pair, in ascending key order. A stream that fails
  // (by throwing or by its state) ends the save with a Fatal.
  void savePNGWithText(std::ostream &out, const Image &image, const std::map<std::string, std::string> &text);
};

} // namespace Image
} // namespace Cadmo
