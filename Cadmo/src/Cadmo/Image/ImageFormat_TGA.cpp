/*
 * Reads and writes TGA pictures as a plugin that a file-scope object registers. Loading has RawTGA
 * read the header first, then checks the announced size, asks for admission and decodes into a new
 * image, so no pixel memory is reserved for a picture that is refused. Saving builds the 18-byte
 * header by hand and writes the pixels through ImageFile. Failures in both directions surface as
 * Fatal.
 */
#include "Cadmo/Image/ImageFormat_TGA.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Image/Image.h"
#include "Cadmo/Image/ImageAdmission.h"
#include "Cadmo/Image/ImageFile.h"
#include "Cadmo/Image/ImageLimits.h"
#include "Cadmo/Image/RawTGA.h"

#include <memory>
#include <string>
#include <vector>

using Cadmo::Errors::Fatal;

namespace Cadmo {
namespace Image {

// The one plugin object: registers "tga" when the library is loaded.
static ImageFormat_TGA s_ImageFormat_TGA;

namespace {

// Width and height take two bytes each in the TGA header, which sets this bound.
const uint32_t MaxSide = 65535;

} // namespace

ImageFormat_TGA::ImageFormat_TGA()
{
  registerSelf();
}

Image *ImageFormat_TGA::load(const char *path)
{
  std::string reason;
  RawTGA raw;
  if (!raw.open(path, &reason)) {
    throw Fatal("ImageFormat_TGA::load - Sorry, cannot open file '%s': %s", path, reason.c_str());
  }
  if (raw.bitsPerPixel() != 24 && raw.bitsPerPixel() != 32) {
    throw Fatal("ImageFormat_TGA::load - Sorry, unknown tga format (file '%s')", path);
  }
  // The pixels are decoded straight into the image: beside it the reader
  // keeps only its colour map and read buffer.
  checkImageSize("ImageFormat_TGA::load", raw.width(), raw.height(), raw.bitsPerPixel() / 8, path);
  ImageAdmission::request({raw.width(), raw.height(), raw.bitsPerPixel() / 8, 1, 0, path});
  // The smart pointer frees the image when decode fails and the Fatal is thrown; release hands it
  // over only on success.
  std::unique_ptr<Image> image;
  if (raw.bitsPerPixel() == 24) {
    image.reset(new ImageRGB(raw.width(), raw.height(), 0));
  } else {
    image.reset(new ImageRGBA(raw.width(), raw.height(), 0));
  }
  if (!raw.decode(static_cast<unsigned char *>(image->raw()), &reason)) {
    throw Fatal("ImageFormat_TGA::load - Sorry, cannot open file '%s': %s", path, reason.c_str());
  }
  return image.release();
}

void ImageFormat_TGA::save(const char *path, const Image &image)
{
  const bool grey = dynamic_cast<const ImageL8 *>(&image) != nullptr;
  // Class and size are tested before the file is opened, because opening with "wb" would already
  // create it or empty an existing one.
  if (!grey && dynamic_cast<const ImageRGB *>(&image) == nullptr &&
      dynamic_cast<const ImageRGBA *>(&image) == nullptr) {
    throw Fatal("ImageFormat_TGA::save - Cannot save this format in file '%s'", path);
  }
  const uint32_t w = image.w(), h = image.h();
  if (w > MaxSide || h > MaxSide) {
    throw Fatal("ImageFormat_TGA::save - %u x %u pixels do not fit a TGA file (at most %u x %u), file '%s'", w, h,
                MaxSide, MaxSide, path);
  }
  ImageFile file(path, "wb");
  if (!file.isOpen()) {
    throw Fatal("ImageFormat_TGA::save - Sorry, cannot open file '%s'", path);
  }
  const int n = image.numComp();
  unsigned char header[18] = {};
  // Type 3 is uncompressed grey, type 2 uncompressed colour. The bytes left at 0 announce no id
  // field and no colour map, so the pixels follow the header directly.
  header[2] = grey ? 3 : 2;
  // Sizes are stored low byte first: a width of 300 becomes 44 in byte 12 and 1 in byte 13.
  header[12] = (unsigned char)(w & 0xff);
  header[13] = (unsigned char)(w >> 8);
  header[14] = (unsigned char)(h & 0xff);
  header[15] = (unsigned char)(h >> 8);
  header[16] = (unsigned char)(n * 8);
  header[17] = 0x20; // top-left origin
  bool ok = file.write(header, sizeof(header));
  const unsigned char *pixels = static_cast<const unsigned char *>(image.raw());
  const size_t rowBytes = size_t(w) * size_t(n);
  if (grey) {
    ok = ok && file.write(pixels, rowBytes * h);
  } else {
    // B, G, R (A) per pixel, one row at a time.
    std::vector<unsigned char> row(rowBytes);
    for (uint32_t y = 0; y < h && ok; ++y) {
      const unsigned char *src = pixels + size_t(y) * rowBytes;
      for (size_t i = 0; i < rowBytes; i += size_t(n)) {
        row[i] = src[i + 2];
        row[i + 1] = src[i + 1];
        row[i + 2] = src[i];
        if (n == 4) {
          row[i + 3] = src[i + 3];
        }
      }
      ok = file.write(row.data(), rowBytes);
    }
  }
  // close comes first in the test so that it runs even after a failed write, and its own failure
  // counts as a write error too.
  if (!file.close() || !ok) {
    throw Fatal("ImageFormat_TGA::save - write error in file '%s'", path);
  }
}

} // namespace Image
} // namespace Cadmo
