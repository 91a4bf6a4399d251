// Cadmo::Image::readRawTGA: a low-level reader of Truevision TGA files that
// returns the decoded pixels as bytes, rows in the order the file stores them
// (the origin bit is not looked at). Colour pixels come out R, G, B (A).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Cadmo {
namespace Image {

struct RawTGA
{
  uint32_t width = 0;
  uint32_t height = 0;
  // Bits per decoded pixel: 8 or 16 (grey files), 24 or 32 (colour files;
  // 16-bit colour is widened to 24).
  uint8_t bitsPerPixel = 0;
  // width * height * bitsPerPixel / 8 bytes.
  std::unique_ptr<unsigned char[]> pixels;
};

// Reads the file at 'path'. On failure (file missing, unknown or unsupported
// image type or depth, colour map index past the map, file shorter than its
// pixels) writes one "error: " line on the error stream, puts its reason
// (the line's text) into 'reason' when given, and returns nothing.
std::unique_ptr<RawTGA> readRawTGA(const char *path, std::string *reason = nullptr);

} // namespace Image
} // namespace Cadmo
