#include "Cadmo/Image/ImageFormat_pfm.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Image/Image.h"
#include "Cadmo/Image/ImageAdmission.h"
#include "Cadmo/Image/ImageFile.h"
#include "Cadmo/Image/ImageLimits.h"

#include <bit>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <memory>

using Cadmo::Errors::Fatal;

namespace Cadmo {
namespace Image {

static_assert(std::endian::native == std::endian::little, "PFM data are written in the machine's order");

// The one plugin object: registers "pfm" when the library is loaded.
static ImageFormat_pfm s_ImageFormat_pfm;

namespace {

const int MaxToken = 1024;

bool isTokenByte(int c, int length)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         (c == '-' && length == 0);
}

// One header token: letters, digits, '.', and '-' as the first byte. The byte
// that ends it (or the end of the file) is consumed with it.
int readToken(FILE *f, char *token)
{
  int length = 0;
  for (;;) {
    const int c = getc(f);
    if (c == EOF || !isTokenByte(c, length)) {
      break;
    }
    if (length + 1 >= MaxToken) {
      throw Fatal("ImageFormat_pfm - error reading file header");
    }
    token[length++] = (char)c;
  }
  token[length] = '\0';
  return length;
}

// Leading decimal integer of the token (atoi rules), clamped to int64; an
// empty or non-numeric token gives 0.
int64_t tokenInteger(const char *token, int length)
{
  int64_t v = 0;
  auto r = std::from_chars(token, token + length, v);
  if (r.ec == std::errc::result_out_of_range) {
    return token[0] == '-' ? INT64_MIN : INT64_MAX;
  }
  return r.ec == std::errc() ? v : 0;
}

// Leading decimal number of the token, whatever the locale; 0 when none.
double tokenNumber(const char *token, int length)
{
  double v = 0.0;
  auto r = std::from_chars(token, token + length, v);
  return r.ec == std::errc() ? v : 0.0;
}

} // namespace

ImageFormat_pfm::ImageFormat_pfm()
{
  registerSelf();
}

Image *ImageFormat_pfm::load(const char *path)
{
  ImageFile file(path, "rb");
  if (!file.isOpen()) {
    throw Fatal("ImageFormat_pfm::load - Sorry, cannot open file '%s'", path);
  }
  unsigned char magic[3] = {};
  file.read(magic, 3);
  if (magic[0] != 'P' || (magic[1] != 'f' && magic[1] != 'F')) {
    throw Fatal("ImageFormat_pfm::load - '%s' does not appear to be in PFM format", path);
  }
  const int numComp = magic[1] == 'f' ? 1 : 3;
  char token[MaxToken];
  int n = readToken(file.get(), token);
  const int64_t w = tokenInteger(token, n);
  n = readToken(file.get(), token);
  const int64_t h = tokenInteger(token, n);
  n = readToken(file.get(), token);
  const double scale = tokenNumber(token, n);

  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX || uint64_t(w) * uint64_t(h) > UINT32_MAX) {
    throw Fatal("ImageFormat_pfm::load - bad size %" PRId64 " x %" PRId64 " in file '%s'", w, h, path);
  }
  // Checked before allocating: a short header must not reserve gigabytes.
  const uint64_t bytes = uint64_t(w) * uint64_t(h) * uint64_t(numComp) * 4;
  const int64_t present = file.remaining();
  if (present >= 0 && uint64_t(present) < bytes) {
    throw Fatal("ImageFormat_pfm::load - file '%s' is shorter than its header announces (%" PRIu64
                " bytes of pixels, %" PRId64 " present)",
                path, bytes, present);
  }
  checkImageSize("ImageFormat_pfm::load", uint32_t(w), uint32_t(h), unsigned(numComp) * 4, path);
  ImageAdmission::request({uint32_t(w), uint32_t(h), unsigned(numComp), 4, 0, path});
  std::unique_ptr<Image> image;
  if (numComp == 1) {
    image.reset(new ImageFloat1(uint32_t(w), uint32_t(h), 0.0f));
  } else {
    image.reset(new ImageFloat3(uint32_t(w), uint32_t(h), 0.0f));
  }
  const size_t got = file.read(image->raw(), size_t(bytes));
  if (got != bytes) {
    throw Fatal("ImageFormat_pfm::load - file '%s' is shorter than its header announces (%" PRIu64
                " bytes of pixels, %zu present)",
                path, bytes, got);
  }
  // A positive scale announces big-endian data.
  if (scale > 0.0) {
    uint32_t *v = static_cast<uint32_t *>(image->raw());
    for (uint64_t i = 0, count = bytes / 4; i < count; ++i) {
      v[i] = __builtin_bswap32(v[i]);
    }
  }
  // Rows are stored bottom-up: the file's last row becomes row 0.
  if (numComp == 1) {
    static_cast<ImageFloat1 *>(image.get())->flipV();
  } else {
    static_cast<ImageFloat3 *>(image.get())->flipV();
  }
  return image.release();
}

void ImageFormat_pfm::save(const char *path, const Image &image)
{
  const bool one = dynamic_cast<const ImageFloat1 *>(&image) != nullptr;
  if (!one && dynamic_cast<const ImageFloat3 *>(&image) == nullptr) {
    throw Fatal("ImageFormat_pfm::save - PFM plugin only supports ImageFloat1, ImageFloat3 images "
                "(while saving '%s')",
                path);
  }
  ImageFile file(path, "wb");
  if (!file.isOpen()) {
    throw Fatal("ImageFormat_pfm::save - Sorry, cannot open file '%s'", path);
  }
  char header[64];
  const int headerLength =
    snprintf(header, sizeof(header), "%s%u %u\n-1.0000000\n", one ? "Pf\n" : "PF\n", image.w(), image.h());
  bool ok = file.write(header, size_t(headerLength));
  // Rows from the last up to row 0; the image itself is not touched.
  const size_t rowBytes = size_t(image.w()) * size_t(image.numComp()) * 4;
  const unsigned char *pixels = static_cast<const unsigned char *>(image.raw());
  for (uint32_t y = image.h(); y > 0 && ok; --y) {
    ok = file.write(pixels + size_t(y - 1) * rowBytes, rowBytes);
  }
  if (!file.close() || !ok) {
    throw Fatal("ImageFormat_pfm::save - write error in file '%s'", path);
  }
}

} // namespace Image
} // namespace Cadmo
