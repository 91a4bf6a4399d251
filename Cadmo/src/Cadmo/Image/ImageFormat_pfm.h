// Cadmo::Image::ImageFormat_pfm: the "pfm" image format (Portable Float Map):
// "Pf" one-component (ImageFloat1) or "PF" three-component (ImageFloat3)
// images of 32-bit floats. Rows are stored bottom-up, so the image's row 0 is
// the file's last row; a negative scale marks little-endian data, a positive
// one big-endian. Saves write little-endian with the scale -1.
#pragma once

#include "Cadmo/Image/ImageFormat.h"

namespace Cadmo {
namespace Image {

class ImageFormat_pfm : public ImageFormat_plugin
{
public:
  // Registers "pfm" (the first registered object keeps it).
  ImageFormat_pfm();

  // ImageFloat1 or ImageFloat3 (left unchanged); other classes: Fatal, no file.
  void save(const char *path, const Image &image) override;
  // A new ImageFloat1 or ImageFloat3 owned by the caller. A size of 0 or
  // less, or more data announced than the file holds: Fatal.
  Image *load(const char *path) override;
  const char *signature() const override { return "pfm"; }
};

} // namespace Image
} // namespace Cadmo
