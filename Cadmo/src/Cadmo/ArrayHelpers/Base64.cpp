/*
 * Turns bytes into Base64 text, three bytes to four characters, and back. Decoding builds a
 * reverse table from the alphabet, counts the run of digits that starts the text, and converts
 * that run alone. The size query and the decoder share the table and the count, so a buffer of the
 * queried size fits the same text decoded with the same alphabet.
 */
#include "Cadmo/ArrayHelpers/ArrayHelpers.h"

#include "Cadmo/Errors/Fatal.h"

#include <cstring>

namespace ArrayHelpers {

// 66 elements: digits at 0 to 63, padding at 64, and the terminating zero.
const char g_Base64Alphabet[66] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

namespace {

// Position of each character in the alphabet's 64 digits, -1 for others
// (the padding character included).
struct DigitTable
{
  int8_t value[256];
  explicit DigitTable(const char *alphabet)
  {
    memset(value, -1, sizeof(value));
    // Filled from the last digit down, so a character repeated in a custom alphabet keeps its
    // lowest position.
    for (int i = 63; i >= 0; --i) {
      value[(unsigned char)alphabet[i]] = int8_t(i);
    }
  }
};

// Number of leading digit characters of 'text' (decoding stops at the first
// character that is not a digit, padding included).
size_t countDigits(const char *text, const DigitTable &table)
{
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  size_t n = 0;
  while (s[n] != 0 && table.value[s[n]] >= 0) {
    ++n;
  }
  return n;
}

size_t decodedLength(size_t digits)
{
  // Four digits carry three bytes. A remainder of 2 digits adds one byte and 3 add two; a single
  // digit has only six bits, not a whole byte, and adds none. So 6 digits give 3 + 1 = 4.
  size_t rest = digits % 4;
  return (digits / 4) * 3 + (rest >= 2 ? rest - 1 : 0);
}

[[noreturn]] void outputTooSmall()
{
  throw Cadmo::Errors::Fatal("[ArrayHelpers::base64_decode] output buffer is not large enough");
}

} // namespace

std::string base64_encode(const void *bytes, size_t count, const char *alphabet)
{
  if (alphabet == nullptr) {
    alphabet = g_Base64Alphabet;
  }
  const unsigned char *in = static_cast<const unsigned char *>(bytes);
  std::string text;
  // Four characters for each started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  text.resize((count + 2) / 3 * 4);
  char *out = text.data();
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
    *out++ = alphabet[b0 >> 2];
    *out++ = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *out++ = alphabet[((b1 & 15) << 2) | (b2 >> 6)];
    *out++ = alphabet[b2 & 63];
  }
  size_t rest = count - i;
  if (rest > 0) {
    // A missing second byte counts as 0, so the single byte 77 gives digits 19 and 16, "TQ==".
    unsigned b0 = in[i], b1 = rest > 1 ? in[i + 1] : 0;
    *out++ = alphabet[b0 >> 2];
    *out++ = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *out++ = rest > 1 ? alphabet[(b1 & 15) << 2] : alphabet[64];
    *out++ = alphabet[64];
  }
  return text;
}

size_t base64_decodedSize(const char *text, const char *alphabet)
{
  if (text == nullptr) {
    return 0;
  }
  DigitTable table(alphabet ? alphabet : g_Base64Alphabet);
  return decodedLength(countDigits(text, table));
}

size_t base64_decodeRaw(const char *text, void *dst, size_t capacity, const char *alphabet)
{
  if (text == nullptr) {
    return 0;
  }
  DigitTable table(alphabet ? alphabet : g_Base64Alphabet);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  unsigned char *out = static_cast<unsigned char *>(dst);
  size_t digits = countDigits(text, table);
  size_t written = 0;
  size_t i = 0;
  // Whole groups that fit entirely, without a per-byte test.
  size_t wholeGroups = digits / 4;
  // Bounding the groups by capacity / 3 is what lets this loop write without tests.
  if (wholeGroups > capacity / 3) {
    wholeGroups = capacity / 3;
  }
  for (size_t g = 0; g < wholeGroups; ++g, i += 4) {
    unsigned a = table.value[s[i]], b = table.value[s[i + 1]];
    unsigned c = table.value[s[i + 2]], d = table.value[s[i + 3]];
    // The casts drop the bits that belong to the previous byte: "TWFu" has values 19, 22, 5, 46
    // and gives 77, 97, 110.
    out[written++] = (unsigned char)((a << 2) | (b >> 4));
    out[written++] = (unsigned char)((b << 4) | (c >> 2));
    out[written++] = (unsigned char)((c << 6) | d);
  }
  // The rest, byte by byte, stopping when the destination is full.
  while (i < digits) {
    // Handles a final partial group and also whole groups the capacity held back, so a destination
    // that is too small is filled to its last byte before the throw.
    size_t k = digits - i < 4 ? digits - i : 4;
    unsigned v[4] = {0, 0, 0, 0};
    for (size_t j = 0; j < k; ++j) {
      v[j] = unsigned(table.value[s[i + j]]);
    }
    unsigned char bytes[3] = {(unsigned char)((v[0] << 2) | (v[1] >> 4)),
                              (unsigned char)((v[1] << 4) | (v[2] >> 2)),
                              (unsigned char)((v[2] << 6) | v[3])};
    size_t produced = k == 4 ? 3 : (k >= 2 ? k - 1 : 0);
    for (size_t j = 0; j < produced; ++j) {
      if (written >= capacity) {
        outputTooSmall();
      }
      out[written++] = bytes[j];
    }
    i += k;
  }
  return written;
}

} // namespace ArrayHelpers
