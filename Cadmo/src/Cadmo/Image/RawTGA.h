// Cadmo::Image::RawTGA: a low-level reader of Truevision TGA files. open()
// reads the header and the colour map; decode() streams the pixels from the
// file straight into memory the caller owns, as bytes, rows in the order the
// file stores them (the origin bit is not looked at). Colour pixels come out
// R, G, B (A). Sizes in pixels and bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Cadmo {
namespace Image {

class ImageFile;

class RawTGA
{
public:
  RawTGA();
  ~RawTGA();
  RawTGA(const RawTGA &) = delete;
  RawTGA &operator=(const RawTGA &) = delete;

  // Opens 'path' and reads its header and colour map. Refuses a missing file,
  // an unknown or unsupported image type or depth, and a file shorter than
  // its colour map or than the least data its pixels need.
  bool open(const char *path, std::string *reason = nullptr);

  uint32_t width() const { return m_Width; }
  uint32_t height() const { return m_Height; }
  // Bits per decoded pixel: 8 or 16 (grey files), 24 or 32 (colour files;
  // 16-bit colour is widened to 24).
  unsigned bitsPerPixel() const { return m_Bits; }
  // Bytes decode() writes: width * height * bitsPerPixel / 8.
  uint64_t pixelBytes() const { return uint64_t(m_Width) * m_Height * (m_Bits / 8); }
  // Decodes the pixels into 'pixels' (pixelBytes() bytes). Refuses a file
  // that ends before its last pixel and a colour map index past the map.
  bool decode(unsigned char *pixels, std::string *reason = nullptr);

  // Every refusal writes one "error: <reason>!" line on the error stream and
  // puts the reason into 'reason' when given.

private:
  bool refuse(const std::string &why, std::string *reason);
  // Makes n contiguous bytes (at most the buffer's size) available at the
  // read position; nullptr when the file ends first.
  const unsigned char *need(size_t n);

  std::unique_ptr<ImageFile> m_File;
  std::string m_Path;
  uint32_t m_Width = 0;
  uint32_t m_Height = 0;
  unsigned m_Bits = 0;
  int m_Kind = 0;
  bool m_Rle = false;
  unsigned m_InBytes = 0;
  std::vector<unsigned char> m_Map;
  std::vector<unsigned char> m_Buffer;
  size_t m_At = 0;
  size_t m_End = 0;
};

} // namespace Image
} // namespace Cadmo
