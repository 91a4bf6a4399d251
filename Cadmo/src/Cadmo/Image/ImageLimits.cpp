#include "Cadmo/Image/ImageLimits.h"

#include "Cadmo/Errors/Fatal.h"

namespace Cadmo {
namespace Image {

void checkImageSize(const char *loader, uint32_t width, uint32_t height, unsigned bytesPerPixel, const char *path)
{
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  if (pixels > MaxImagePixels || pixels * uint64_t(bytesPerPixel) > MaxImageBytes) {
    throw Cadmo::Errors::Fatal("%s - image of %u x %u pixels is too large (%s)", loader, (unsigned)width,
                               (unsigned)height, path);
  }
}

} // namespace Image
} // namespace Cadmo
