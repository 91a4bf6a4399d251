/*
 * Stops a loader whose file header announces too large an image: the pixel count is tested first,
 * then the bytes of the pixels plus the decoder's own, and the first limit passed throws. Nothing
 * is returned or stored, so coming back at all means the size was accepted.
 */
#include "Cadmo/Image/ImageLimits.h"

#include "Cadmo/Errors/Fatal.h"

namespace Cadmo {
namespace Image {

void checkImageSize(const char *loader, uint32_t width, uint32_t height, unsigned bytesPerPixel, const char *path,
                    uint64_t decoderBytes)
{
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  if (pixels > MaxImagePixels) {
    throw Cadmo::Errors::Fatal("%s - image of %u x %u pixels is too large: %llu pixels, the limit is %llu (%s)", loader,
                               (unsigned)width, (unsigned)height, (unsigned long long)pixels,
                               (unsigned long long)MaxImagePixels, path);
  }
  // pixels < 2^29 and bytesPerPixel < 2^32: no overflow; the decoder's bytes
  // are added only when they cannot overflow either.
  const uint64_t imageBytes = pixels * uint64_t(bytesPerPixel);
  const uint64_t MiB = uint64_t(1) << 20;
  // Testing imageBytes first keeps the subtraction from wrapping. 16384 x 16384 pixels of 4 bytes
  // make exactly 1 GiB and pass with 0 decoder bytes; 1 decoder byte more is refused and reported
  // as 1025 MiB.
  if (imageBytes > MaxImageBytes || decoderBytes > MaxImageBytes - imageBytes) {
    const uint64_t total =
        decoderBytes > UINT64_MAX - imageBytes - MiB ? UINT64_MAX / MiB : (imageBytes + decoderBytes + MiB - 1) / MiB;
    throw Cadmo::Errors::Fatal("%s - image of %u x %u pixels is too large: reading it takes %llu MiB, the limit is "
                               "%llu MiB (%s)",
                               loader, (unsigned)width, (unsigned)height, (unsigned long long)total,
                               (unsigned long long)(MaxImageBytes / MiB), path);
  }
}

} // namespace Image
} // namespace Cadmo
