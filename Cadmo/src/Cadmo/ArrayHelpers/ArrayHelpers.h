// ArrayHelpers: byte arrays to text and back. zlib packing of a block of bytes
// into a byte Array and its inverse (a bare zlib stream: the reader must know
// the unpacked size), and Base64 encoding and decoding. Sizes are in bytes.
//
// Destination arrays are allocated by the caller: an operation uses the whole
// allocation as its space and sets the array's size to the bytes produced.
// Size them with packBound (pack), the expected raw size (unpack) and
// base64_decodedSize of the text (base64_decode).
#pragma once

#include "Cadmo/Memory/Array.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ArrayHelpers {

// The 64 digits in value order, then the padding character (RFC 4648).
extern const char g_Base64Alphabet[66];

// ---- On raw buffers ------------------------------------------------------------

// Largest packed size of 'srcBytes' bytes (zlib's compressBound).
size_t packBound(size_t srcBytes);
// Packs src into dst (capacity bytes) at the default level; returns the packed
// length. Throws Fatal "[ArrayHelpers::pack] output buffer is not large enough"
// when the packed data does not fit, "[ArrayHelpers::pack] error" otherwise.
size_t packRaw(const void *src, size_t srcBytes, void *dst, size_t capacity);
// Unpacks into dst, expecting exactly 'capacity' bytes; returns the bytes
// written. More data than expected is cut off at 'capacity' (the rest of the
// stream is still checked); a damaged or cut stream, or less data than
// expected, throws Fatal "[ArrayHelpers::unpack] error".
size_t unpackRaw(const void *packed, size_t packedBytes, void *dst, size_t capacity);
// The bytes a packed stream unpacks to, measured through a small buffer
// without keeping them: stops at limit + 1 when the stream goes past 'limit'.
// A damaged or cut stream throws Fatal "[ArrayHelpers::unpack] error".
uint64_t unpackedSize(const void *packed, size_t packedBytes, uint64_t limit);

// Base64 text of 'count' bytes; padded with the alphabet's 65th character.
std::string base64_encode(const void *bytes, size_t count, const char *alphabet = g_Base64Alphabet);
// Bytes that base64_decode produces from 'text': decoding stops at the first
// character that is not one of the 64 digits (padding, line break, blank).
size_t base64_decodedSize(const char *text, const char *alphabet = g_Base64Alphabet);
// Decodes into dst; returns the bytes written. Throws Fatal
// "[ArrayHelpers::base64_decode] output buffer is not large enough" when the
// next byte would pass 'capacity' (the bytes already written stay).
size_t base64_decodeRaw(const char *text, void *dst, size_t capacity,
                        const char *alphabet = g_Base64Alphabet);

// ---- On byte Arrays --------------------------------------------------------------

template <typename T, class T_Init, class T_Check>
void pack(const void *src, size_t srcBytes, Cadmo::Memory::Array::Array<T, T_Init, T_Check> &dst)
{
  static_assert(sizeof(T) == 1, "ArrayHelpers work on byte arrays");
  dst.resize(dst.allocSize());
  dst.resize(uint32_t(packRaw(src, srcBytes, dst.raw(), dst.allocSize())));
}

template <typename T, class T_Init, class T_Check>
void unpack(const void *packed, size_t packedBytes, Cadmo::Memory::Array::Array<T, T_Init, T_Check> &dst)
{
  static_assert(sizeof(T) == 1, "ArrayHelpers work on byte arrays");
  dst.resize(dst.allocSize());
  dst.resize(uint32_t(unpackRaw(packed, packedBytes, dst.raw(), dst.allocSize())));
}

template <typename T, class T_Init, class T_Check>
void base64_decode(const char *text, Cadmo::Memory::Array::Array<T, T_Init, T_Check> &dst,
                   const char *alphabet = g_Base64Alphabet)
{
  static_assert(sizeof(T) == 1, "ArrayHelpers work on byte arrays");
  dst.resize(dst.allocSize());
  dst.resize(uint32_t(base64_decodeRaw(text, dst.raw(), dst.allocSize(), alphabet)));
}

template <typename T, class T_Init, class T_Check>
void base64_decode(const std::string &text, Cadmo::Memory::Array::Array<T, T_Init, T_Check> &dst,
                   const char *alphabet = g_Base64Alphabet)
{
  base64_decode(text.c_str(), dst, alphabet);
}

inline std::string base64_encode(const std::string &bytes, const char *alphabet = g_Base64Alphabet)
{
  return base64_encode(bytes.data(), bytes.size(), alphabet);
}

} // namespace ArrayHelpers
