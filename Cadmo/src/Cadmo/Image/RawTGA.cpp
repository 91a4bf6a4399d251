/*
 * Decodes TGA files in two steps that share one read buffer and one file position. The first step
 * reads the header, settles how values are stored, skips the id field, keeps the colour map and
 * stops at the first pixel; the second goes on from there and writes every pixel to the caller's
 * memory. All file data after the header passes through need(), which hands out pointers into the
 * buffer. A refusal at any point closes the file, and so does a finished decode, so each decode
 * needs its own successful open.
 */
#include "Cadmo/Image/RawTGA.h"

#include "Cadmo/Image/ImageFile.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

namespace Cadmo {
namespace Image {

namespace {

const size_t HeaderSize = 18;
const size_t BufferSize = 65536;

// Where the pixel values of the file come from and how they decode.
enum Kind
{
  // A stored value is an index into the colour map (Mapped), a colour in B, G, R order or packed
  // in 16 bits (TrueColour), or grey bytes that are copied unchanged (Grey).
  Mapped,
  TrueColour,
  Grey
};

// Decodes one stored value of 'inBytes' bytes; false for a colour map index
// past the map.
inline bool decodeValue(int kind, unsigned inBytes, const std::vector<unsigned char> &map, const unsigned char *src,
                        unsigned char *dst, int *badIndex)
{
  switch (kind) {
  case Mapped: {
    // Map entries are 3 bytes in B, G, R order. Index 2 starts at byte 6 and needs a map of at
    // least 9 bytes.
    const size_t at = size_t(src[0]) * 3;
    if (at + 3 > map.size()) {
      *badIndex = src[0];
      return false;
    }
    dst[0] = map[at + 2];
    dst[1] = map[at + 1];
    dst[2] = map[at];
    return true;
  }
  case TrueColour:
    if (inBytes == 2) {
      // 16-bit colour holds 5 bits each of red, green and blue from bit 14 down; bit 15 is
      // dropped. 0x7C00 gives red 31 * 8 = 248 and 0 for the others, so 248 is the brightest
      // value.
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
  default:
    memcpy(dst, src, inBytes);
    return true;
  }
}

} // namespace

// Defined here because the unique_ptr member needs the full ImageFile type to destroy it, and the
// header only declares that class.
RawTGA::RawTGA() = default;
RawTGA::~RawTGA() = default;

// Always returns false, so callers can report, close the file and fail in a single return
// statement.
bool RawTGA::refuse(const std::string &why, std::string *reason)
{
  std::cerr << "error: " << why << "!\n";
  if (reason != nullptr) {
    *reason = why;
  }
  m_File.reset();
  return false;
}

const unsigned char *RawTGA::need(size_t n)
{
  if (m_End - m_At < n) {
    // The unread tail moves to the front to make room for n contiguous bytes. This overwrites what
    // earlier pointers referred to, so a pointer from need() holds only until the next call.
    memmove(m_Buffer.data(), m_Buffer.data() + m_At, m_End - m_At);
    m_End -= m_At;
    m_At = 0;
    while (m_End < n) {
      // Reads as much as fits, not just n, so that small requests rarely reach the file. A short
      // read is not the end; only a read of 0 bytes is.
      const size_t got = m_File->read(m_Buffer.data() + m_End, m_Buffer.size() - m_End);
      if (got == 0) {
        return nullptr;
      }
      m_End += got;
    }
  }
  const unsigned char *p = m_Buffer.data() + m_At;
  m_At += n;
  return p;
}

bool RawTGA::open(const char *path, std::string *reason)
{
  m_Path = path;
  m_File.reset(new ImageFile(path, "rb"));
  if (!m_File->isOpen()) {
    return refuse(std::string("couldn't open \"") + path + "\"", reason);
  }
  unsigned char header[HeaderSize];
  if (m_File->read(header, HeaderSize) != HeaderSize) {
    return refuse(std::string("TGA file \"") + path + "\" is shorter than its header", reason);
  }
  const unsigned idLength = header[0];
  const unsigned mapType = header[1];
  const int imageType = header[2];
  const unsigned mapLength = unsigned(header[5]) | (unsigned(header[6]) << 8);
  const unsigned mapEntryBits = header[7];
  m_Width = uint32_t(header[12]) | (uint32_t(header[13]) << 8);
  m_Height = uint32_t(header[14]) | (uint32_t(header[15]) << 8);
  const int depth = header[16];

  // Types 9, 10 and 11 are the run-length forms of 1, 2 and 3: they set the flag and then share
  // the settings of the plain type.
  m_Rle = false;
  switch (imageType) {
  case 0:
    return refuse("TGA image type 0 holds no image data", reason);
  case 9:
    m_Rle = true;
    [[fallthrough]];
  case 1:
    m_Kind = Mapped;
    m_InBytes = 1;
    m_Bits = depth < 25 ? 24 : 32;
    break;
  case 10:
    m_Rle = true;
    [[fallthrough]];
  case 2:
    m_Kind = TrueColour;
    if (depth != 16 && depth != 24 && depth != 32) {
      return refuse("TGA colour depth " + std::to_string(depth) + " is not supported", reason);
    }
    m_InBytes = unsigned(depth) / 8;
    m_Bits = depth < 25 ? 24 : 32;
    break;
  case 11:
    m_Rle = true;
    [[fallthrough]];
  case 3:
    m_Kind = Grey;
    m_Bits = depth == 8 ? 8 : 16;
    m_InBytes = m_Bits / 8;
    break;
  default:
    return refuse("unknown TGA image type " + std::to_string(imageType), reason);
  }

  // What follows the header is measured before anything is allocated; a file
  // that cannot be measured (a pipe) is checked as it is read.
  const std::string truncated = std::string("TGA file \"") + path + "\" is shorter than its pixels";
  const int64_t rest = m_File->remaining();
  // Entry sizes are rounded up to whole bytes, so 15 bits take 2. The map is counted and read for
  // colour and grey files too, because the pixels start only after it.
  const size_t mapBytes = mapType != 0 ? size_t(mapLength) * ((mapEntryBits + 7) / 8) : 0;
  if (rest >= 0 && uint64_t(idLength) + mapBytes > uint64_t(rest)) {
    return refuse(truncated, reason);
  }
  m_Buffer.assign(BufferSize, 0);
  m_At = m_End = 0;
  // The id field is not used; asking for its bytes moves the read position past them.
  if (idLength > 0 && need(idLength) == nullptr) {
    return refuse(truncated, reason);
  }
  m_Map.clear();
  m_Map.reserve(mapBytes);
  while (m_Map.size() < mapBytes) {
    // need() cannot supply more than the buffer holds, so a larger map is copied in pieces of up
    // to 65536 bytes.
    const size_t n = std::min(BufferSize, mapBytes - m_Map.size());
    const unsigned char *p = need(n);
    if (p == nullptr) {
      return refuse(truncated, reason);
    }
    m_Map.insert(m_Map.end(), p, p + n);
  }
  if (m_Kind == Mapped && (mapType == 0 || mapEntryBits != 24)) {
    return refuse("TGA colour map entries of " + std::to_string(mapType == 0 ? 0 : mapEntryBits) +
                      " bits are not supported",
                  reason);
  }

  // The least data the pixels need (a run packet gives at most 128 pixels).
  if (rest >= 0) {
    const uint64_t numPixels = uint64_t(m_Width) * m_Height;
    // With 300 run-length pixels of 3 bytes, at least 3 packets of 1 + 3 bytes are needed, so 12
    // bytes. This is only a lower bound, and decode still checks each read.
    const uint64_t least = m_Rle ? (numPixels + 127) / 128 * (1 + uint64_t(m_InBytes)) : numPixels * m_InBytes;
    // The subtraction cannot wrap, since the id field and map were already found to fit in the
    // rest.
    if (least > uint64_t(rest) - idLength - mapBytes) {
      return refuse(truncated, reason);
    }
  }
  return true;
}

bool RawTGA::decode(unsigned char *dst, std::string *reason)
{
  const std::string truncated = "TGA file \"" + m_Path + "\" is shorter than its pixels";
  const size_t numPixels = size_t(m_Width) * size_t(m_Height);
  const size_t in = m_InBytes, out = m_Bits / 8;
  int badIndex = 0;
  bool ok = true;
  size_t done = 0;
  if (!m_Rle) {
    for (; done < numPixels && ok; ++done) {
      const unsigned char *src = need(in);
      if (src == nullptr) {
        return refuse(truncated, reason);
      }
      ok = decodeValue(m_Kind, m_InBytes, m_Map, src, dst + done * out, &badIndex);
    }
  } else {
    // Packets are read until the pixels are full; a packet running past the
    // last pixel is cut there.
    while (done < numPixels && ok) {
      const unsigned char *head = need(1);
      if (head == nullptr) {
        return refuse(truncated, reason);
      }
      // The packet byte is copied out before the next need(), which may move the buffer under the
      // pointer.
      const unsigned h = head[0];
      size_t count = (h & 127) + 1;
      // With 10 pixels left, a packet byte of 0x9F announces 32 and is cut to 10, which keeps the
      // writes inside the caller's memory.
      if (count > numPixels - done) {
        count = numPixels - done;
      }
      if (h & 128) {
        // A run stores one value: it is decoded once and the finished pixel is copied to the other
        // places.
        const unsigned char *src = need(in);
        if (src == nullptr) {
          return refuse(truncated, reason);
        }
        ok = decodeValue(m_Kind, m_InBytes, m_Map, src, dst + done * out, &badIndex);
        for (size_t k = 1; k < count && ok; ++k) {
          memcpy(dst + (done + k) * out, dst + done * out, out);
        }
      } else {
        const unsigned char *src = need(count * in);
        if (src == nullptr) {
          return refuse(truncated, reason);
        }
        for (size_t k = 0; k < count && ok; ++k) {
          ok = decodeValue(m_Kind, m_InBytes, m_Map, src + k * in, dst + (done + k) * out, &badIndex);
        }
      }
      done += count;
    }
  }
  // A bad map index ends the loops through ok and is reported here; pixels decoded before it stay
  // in the caller's memory.
  if (!ok) {
    return refuse("TGA colour map index " + std::to_string(badIndex) + " is past the map", reason);
  }
  m_File.reset();
  return true;
}

} // namespace Image
} // namespace Cadmo
