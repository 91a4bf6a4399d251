#include "Cadmo/Image/RawTGA.h"

#include "Cadmo/Image/ImageFile.h"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace Cadmo {
namespace Image {

namespace {

const size_t HeaderSize = 18;

// The bytes of the file after the header, read in one piece when the file can
// be measured.
std::vector<unsigned char> readRest(ImageFile &file)
{
  std::vector<unsigned char> data;
  const int64_t n = file.remaining();
  if (n >= 0) {
    data.resize(size_t(n));
    data.resize(file.read(data.data(), data.size()));
    return data;
  }
  unsigned char chunk[65536];
  size_t got;
  while ((got = file.read(chunk, sizeof(chunk))) > 0) {
    data.insert(data.end(), chunk, chunk + got);
  }
  return data;
}

// Where the pixel values of the file come from and how they decode.
enum class Kind
{
  Mapped,
  TrueColour,
  Grey
};

struct Decoder
{
  Kind kind;
  int inBytes;  // bytes of one stored pixel value
  int outBytes; // bytes of one decoded pixel
  const unsigned char *map;
  size_t mapBytes;

  // Decodes one stored value; false for a colour map index past the map.
  bool decode(const unsigned char *src, unsigned char *dst, int *badIndex) const
  {
    switch (kind) {
    case Kind::Mapped: {
      const size_t at = size_t(src[0]) * 3;
      if (at + 3 > mapBytes) {
        *badIndex = src[0];
        return false;
      }
      dst[0] = map[at + 2];
      dst[1] = map[at + 1];
      dst[2] = map[at];
      return true;
    }
    case Kind::TrueColour:
      if (inBytes == 2) {
        const unsigned v = unsigned(src[0]) | (unsigned(src[1]) << 8);
        dst[0] = (unsigned char)(((v >> 10) & 31) * 8);
        dst[1] = (unsigned char)(((v >> 5) & 31) * 8);
        dst[2] = (unsigned char)((v & 31) * 8);
      } else {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        if (inBytes == 4) {
          dst[3] = src[3];
        }
      }
      return true;
    case Kind::Grey:
      memcpy(dst, src, size_t(inBytes));
      return true;
    }
    return false;
  }
};

} // namespace

std::unique_ptr<RawTGA> readRawTGA(const char *path, std::string *reason)
{
  // The reason of a refusal: on the error stream, and to the caller.
  auto refuse = [&](const std::string &why) {
    std::cerr << "error: " << why << "!\n";
    if (reason != nullptr) {
      *reason = why;
    }
    return std::unique_ptr<RawTGA>();
  };
  ImageFile file(path, "rb");
  if (!file.isOpen()) {
    return refuse(std::string("couldn't open \"") + path + "\"");
  }
  unsigned char header[HeaderSize];
  if (file.read(header, HeaderSize) != HeaderSize) {
    return refuse(std::string("TGA file \"") + path + "\" is shorter than its header");
  }
  const unsigned idLength = header[0];
  const unsigned mapType = header[1];
  const int imageType = header[2];
  const unsigned mapLength = unsigned(header[5]) | (unsigned(header[6]) << 8);
  const unsigned mapEntryBits = header[7];
  const uint32_t width = uint32_t(header[12]) | (uint32_t(header[13]) << 8);
  const uint32_t height = uint32_t(header[14]) | (uint32_t(header[15]) << 8);
  const int depth = header[16];

  Decoder dec = {};
  bool rle = false;
  int bits = 0;
  switch (imageType) {
  case 0:
    return refuse("TGA image type 0 holds no image data");
  case 9:
    rle = true;
    [[fallthrough]];
  case 1:
    dec.kind = Kind::Mapped;
    dec.inBytes = 1;
    bits = depth < 25 ? 24 : 32;
    break;
  case 10:
    rle = true;
    [[fallthrough]];
  case 2:
    dec.kind = Kind::TrueColour;
    if (depth != 16 && depth != 24 && depth != 32) {
      return refuse("TGA colour depth " + std::to_string(depth) + " is not supported");
    }
    dec.inBytes = depth / 8;
    bits = depth < 25 ? 24 : 32;
    break;
  case 11:
    rle = true;
    [[fallthrough]];
  case 3:
    dec.kind = Kind::Grey;
    bits = depth == 8 ? 8 : 16;
    dec.inBytes = bits / 8;
    break;
  default:
    return refuse("unknown TGA image type " + std::to_string(imageType));
  }
  dec.outBytes = bits / 8;

  const std::vector<unsigned char> data = readRest(file);
  const std::string truncated = std::string("TGA file \"") + path + "\" is shorter than its pixels";
  size_t pos = idLength;
  if (mapType != 0) {
    dec.mapBytes = size_t(mapLength) * ((mapEntryBits + 7) / 8);
    if (pos + dec.mapBytes > data.size()) {
      return refuse(truncated);
    }
    dec.map = data.data() + pos;
    pos += dec.mapBytes;
  }
  if (dec.kind == Kind::Mapped && (mapType == 0 || mapEntryBits != 24)) {
    return refuse("TGA colour map entries of " + std::to_string(mapType == 0 ? 0 : mapEntryBits) +
                  " bits are not supported");
  }
  if (pos > data.size()) {
    return refuse(truncated);
  }

  // The least data the pixels need (a run packet gives at most 128 pixels),
  // checked before the pixels are allocated.
  const size_t numPixels = size_t(width) * size_t(height);
  const size_t least = rle ? (numPixels + 127) / 128 * (1 + size_t(dec.inBytes)) : numPixels * size_t(dec.inBytes);
  if (least > data.size() - pos) {
    return refuse(truncated);
  }

  std::unique_ptr<RawTGA> result(new RawTGA());
  result->width = width;
  result->height = height;
  result->bitsPerPixel = (uint8_t)bits;
  result->pixels.reset(new unsigned char[numPixels * size_t(dec.outBytes)]());

  const unsigned char *src = data.data() + pos;
  const size_t avail = data.size() - pos;
  unsigned char *dst = result->pixels.get();
  const size_t in = size_t(dec.inBytes), out = size_t(dec.outBytes);
  int badIndex = 0;
  size_t used = 0;
  bool ok = true;
  if (!rle) {
    for (size_t i = 0; i < numPixels && ok; ++i) {
      ok = dec.decode(src + i * in, dst + i * out, &badIndex);
    }
  } else {
    // Packets are read until the pixels are full; a packet running past the
    // last pixel is cut there.
    size_t done = 0;
    while (done < numPixels && ok) {
      if (used + 1 > avail) {
        return refuse(truncated);
      }
      const unsigned h = src[used++];
      size_t count = (h & 127) + 1;
      if (count > numPixels - done) {
        count = numPixels - done;
      }
      if (h & 128) {
        if (used + in > avail) {
          return refuse(truncated);
        }
        ok = dec.decode(src + used, dst + done * out, &badIndex);
        used += in;
        for (size_t k = 1; k < count && ok; ++k) {
          memcpy(dst + (done + k) * out, dst + done * out, out);
        }
      } else {
        if (used + count * in > avail) {
          return refuse(truncated);
        }
        for (size_t k = 0; k < count && ok; ++k) {
          ok = dec.decode(src + used + k * in, dst + (done + k) * out, &badIndex);
        }
        used += count * in;
      }
      done += count;
    }
  }
  if (!ok) {
    return refuse("TGA colour map index " + std::to_string(badIndex) + " is past the map");
  }
  return result;
}

} // namespace Image
} // namespace Cadmo
