#include "Cadmo/ArrayHelpers/ArrayHelpers.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

#include <climits>
#include <zlib.h>

namespace ArrayHelpers {

namespace {

void checkSize(size_t n, const char *what)
{
  if (n > size_t(UINT_MAX)) {
    throw Cadmo::Errors::Fatal("[ArrayHelpers::%s] error", what);
  }
}

// An inflate stream reading the packed bytes (zlib refuses a null input even
// when it is empty).
void startInflate(z_stream &strm, const void *packed, size_t packedBytes)
{
  strm = z_stream();
  int ret = inflateInit(&strm);
  CADMO_ASSERT(ret == Z_OK);
  static Bytef empty = 0;
  strm.next_in = packedBytes > 0 ? static_cast<Bytef *>(const_cast<void *>(packed)) : &empty;
  strm.avail_in = uInt(packedBytes);
}

} // namespace

size_t packBound(size_t srcBytes)
{
  return size_t(compressBound(uLong(srcBytes)));
}

size_t packRaw(const void *src, size_t srcBytes, void *dst, size_t capacity)
{
  checkSize(srcBytes, "pack");
  if (capacity > size_t(UINT_MAX)) {
    capacity = size_t(UINT_MAX);
  }
  z_stream strm = {};
  int ret = deflateInit(&strm, Z_DEFAULT_COMPRESSION);
  CADMO_ASSERT(ret == Z_OK);
  static Bytef empty = 0;
  strm.next_in = srcBytes > 0 ? static_cast<Bytef *>(const_cast<void *>(src)) : &empty;
  strm.avail_in = uInt(srcBytes);
  // zlib refuses a null output even when it is empty.
  Bytef none;
  strm.next_out = capacity > 0 ? static_cast<Bytef *>(dst) : &none;
  strm.avail_out = uInt(capacity);
  ret = deflate(&strm, Z_FINISH);
  size_t produced = capacity - strm.avail_out;
  deflateEnd(&strm);
  if (ret == Z_STREAM_END) {
    return produced;
  }
  if (ret == Z_OK || ret == Z_BUF_ERROR) {
    // The destination filled up before the stream ended.
    throw Cadmo::Errors::Fatal("[ArrayHelpers::pack] output buffer is not large enough");
  }
  throw Cadmo::Errors::Fatal("[ArrayHelpers::pack] error");
}

size_t unpackRaw(const void *packed, size_t packedBytes, void *dst, size_t capacity)
{
  checkSize(packedBytes, "unpack");
  checkSize(capacity, "unpack");
  z_stream strm;
  startInflate(strm, packed, packedBytes);
  Bytef none;
  strm.next_out = capacity > 0 ? static_cast<Bytef *>(dst) : &none;
  strm.avail_out = uInt(capacity);
  int ret = inflate(&strm, Z_FINISH);
  size_t produced = capacity - strm.avail_out;
  bool ok;
  if (ret == Z_STREAM_END) {
    // A complete stream shorter than expected is an error.
    ok = produced == capacity;
  } else if ((ret == Z_OK || ret == Z_BUF_ERROR) && strm.avail_out == 0) {
    // More data than expected: the destination keeps the first bytes. The
    // rest of the stream is still checked, so a damaged or cut tail is seen.
    unsigned char scratch[16384];
    do {
      strm.next_out = scratch;
      strm.avail_out = sizeof(scratch);
      ret = inflate(&strm, Z_NO_FLUSH);
    } while (ret == Z_OK);
    ok = ret == Z_STREAM_END;
  } else {
    // Data, dictionary or memory errors, or a stream cut short.
    ok = false;
  }
  inflateEnd(&strm);
  if (!ok) {
    throw Cadmo::Errors::Fatal("[ArrayHelpers::unpack] error");
  }
  return produced;
}

uint64_t unpackedSize(const void *packed, size_t packedBytes, uint64_t limit)
{
  checkSize(packedBytes, "unpack");
  z_stream strm;
  startInflate(strm, packed, packedBytes);
  unsigned char scratch[16384];
  uint64_t produced = 0;
  int ret;
  do {
    strm.next_out = scratch;
    strm.avail_out = sizeof(scratch);
    ret = inflate(&strm, Z_NO_FLUSH);
    produced += sizeof(scratch) - strm.avail_out;
  } while (ret == Z_OK && produced <= limit);
  inflateEnd(&strm);
  if (produced > limit) {
    return limit + 1;
  }
  if (ret != Z_STREAM_END) {
    // Data, dictionary or memory errors, or a stream cut short.
    throw Cadmo::Errors::Fatal("[ArrayHelpers::unpack] error");
  }
  return produced;
}

} // namespace ArrayHelpers
