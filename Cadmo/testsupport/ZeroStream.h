// A zlib stream of many zero bytes, made without holding them: the payloads
// and images of tests that announce hundreds of megabytes in a few hundred
// kilobytes.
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

} // namespace test_support
