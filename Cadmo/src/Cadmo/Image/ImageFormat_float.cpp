/*
 * Moves float images between memory and a file made of a 9-byte header and the bare pixel memory,
 * with no conversion on the way. Loading distrusts the header: dimensions, component count, file
 * length, size budget and admission are all checked, in that order, before the image is allocated
 * and filled by one read. Saving writes the same two blocks, and both directions report failure by
 * throwing Fatal.
 */
#include "Cadmo/Image/ImageFormat_float.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Image/Image.h"
#include "Cadmo/Image/ImageAdmission.h"
#include "Cadmo/Image/ImageFile.h"
#include "Cadmo/Image/ImageLimits.h"

#include <bit>
#include <cinttypes>
#include <memory>

using Cadmo::Errors::Fatal;

namespace Cadmo {
namespace Image {

static_assert(std::endian::native == std::endian::little, "the float format stores the pixel memory as it lies");

// The one plugin object: registers "float" when the library is loaded.
static ImageFormat_float s_ImageFormat_float;

namespace {

const unsigned MaxComponents = 63;
const size_t HeaderSize = 9;

// Each byte is widened to unsigned before its shift, since a top byte of 128 or more shifted by 24
// would not fit a signed int.
uint32_t le32(const unsigned char *b)
{
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

void putLe32(unsigned char *b, uint32_t v)
{
  b[0] = (unsigned char)v;
  b[1] = (unsigned char)(v >> 8);
  b[2] = (unsigned char)(v >> 16);
  b[3] = (unsigned char)(v >> 24);
}

} // namespace

ImageFormat_float::ImageFormat_float()
{
  registerSelf();
}

Image *ImageFormat_float::load(const char *path)
{
  ImageFile file(path, "rb");
  if (!file.isOpen()) {
    throw Fatal("ImageFormat_float::load - Sorry, cannot open file '%s'", path);
  }
  // Bytes missing at the end of a short header leave their field 0.
  unsigned char header[HeaderSize] = {};
  // The count read is not tested here. The component count is the last header byte, so a file of
  // fewer than 9 bytes leaves it 0 and is refused below.
  file.read(header, HeaderSize);
  const uint32_t w = le32(header), h = le32(header + 4);
  const unsigned n = header[8];
  if (w == 0 || h == 0 || n == 0 || n > MaxComponents) {
    throw Fatal("ImageFormat_float::load - bad header (%" PRIu32 " x %" PRIu32 " pixels of %u components) in file '%s'",
                w, h, n, path);
  }
  const uint64_t numPixels = uint64_t(w) * uint64_t(h);
  // This bound also keeps the byte count in range: fewer than 2^32 pixels of at most 63 components
  // of 4 bytes stay below 2^40.
  if (numPixels > UINT32_MAX) {
    throw Fatal("ImageFormat_float::load - %" PRIu32 " x %" PRIu32 " pixels are too many, file '%s'", w, h, path);
  }
  // Checked before allocating: a 9-byte header must not reserve gigabytes.
  const uint64_t bytes = numPixels * n * 4;
  const int64_t present = file.remaining();
  // For 2 x 3 pixels of 1 component, 24 bytes must follow the header. A negative value skips this
  // test, and the count returned by the pixel read decides instead.
  if (present >= 0 && uint64_t(present) < bytes) {
    throw Fatal("ImageFormat_float::load - file '%s' is shorter than its header announces (%" PRIu64
                " bytes of pixels, %" PRId64 " present)",
                path, bytes, present);
  }
  checkImageSize("ImageFormat_float::load", w, h, n * 4, path);
  ImageAdmission::request({w, h, n, 4, 0, path});
  std::unique_ptr<Image> image(newImageFloat(w, h, int(n)));
  const size_t got = file.read(image->raw(), size_t(bytes));
  if (got != bytes) {
    throw Fatal("ImageFormat_float::load - file '%s' is shorter than its header announces (%" PRIu64
                " bytes of pixels, %zu present)",
                path, bytes, got);
  }
  return image.release();
}

void ImageFormat_float::save(const char *path, const Image &image)
{
  if (image.compSize() != 4) {
    throw Fatal("ImageFormat_float::save - only float images can be saved (%d components of %d bytes), file '%s'",
                image.numComp(), image.compSize(), path);
  }
  ImageFile file(path, "wb");
  if (!file.isOpen()) {
    throw Fatal("ImageFormat_float::save - Sorry, cannot open file '%s'", path);
  }
  unsigned char header[HeaderSize];
  putLe32(header, image.w());
  putLe32(header + 4, image.h());
  header[8] = (unsigned char)(image.numComp() & 0xff);
  // The first factor is a size_t, so the whole product is computed in that type and not in 32
  // bits.
  const size_t bytes = size_t(image.numComp()) * image.h() * image.w() * 4;
  bool ok = file.write(header, HeaderSize);
  ok = ok && file.write(image.raw(), bytes);
  if (!file.close() || !ok) {
    throw Fatal("ImageFormat_float::save - write error in file '%s'", path);
  }
}

} // namespace Image
} // namespace Cadmo
