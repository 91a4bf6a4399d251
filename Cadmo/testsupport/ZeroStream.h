// A zlib stream of many zero bytes, made without holding them, and a PNG file
// of zero pixels made of one: the payloads and images of tests that announce
// hundreds of megabytes in a few hundred kilobytes.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// The zlib stream (header, deflate data, checksum) of 'count' zero bytes;
// empty when zlib fails.
inline std::string zlibZeros(uint64_t count)
{
  z_stream z = {};
  if (deflateInit(&z, 9) != Z_OK) {
    return std::string();
  }
  const std::vector<unsigned char> zeros(1 << 20, 0);
  std::vector<unsigned char> out(1 << 16);
  std::string stream;
  uint64_t left = count;
  int status = Z_OK;
  do {
    const uInt n = uInt(std::min<uint64_t>(left, zeros.size()));
    left -= n;
    z.next_in = const_cast<unsigned char *>(zeros.data());
    z.avail_in = n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      status = deflate(&z, flush);
      stream.append(reinterpret_cast<const char *>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  deflateEnd(&z);
  return status == Z_STREAM_END ? stream : std::string();
}

// The bytes of an 8-bit PNG file of width x height zero pixels of 1 (grey),
// 3 (RGB) or 4 (RGBA) channels.
inline std::string pngOfZeros(uint32_t width, uint32_t height, int channels)
{
  const auto bigEndian = [](std::string &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) {
      out.push_back(char((v >> s) & 0xff));
    }
  };
  const auto chunk = [&](const char *kind, const std::string &body) {
    std::string c;
    bigEndian(c, uint32_t(body.size()));
    const std::string typed = std::string(kind, 4) + body;
    c += typed;
    bigEndian(c, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(typed.data()), uInt(typed.size()))));
    return c;
  };
  std::string header;
  bigEndian(header, width);
  bigEndian(header, height);
  const char colorType = channels == 1 ? 0 : channels == 3 ? 2 : 6;
  header += std::string{'\x08', colorType, '\x00', '\x00', '\x00'};
  const std::string data = zlibZeros(uint64_t(height) * (uint64_t(width) * uint64_t(channels) + 1));
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", "");
}

} // namespace test_support
