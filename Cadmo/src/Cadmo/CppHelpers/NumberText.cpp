/*
 * Reads and writes floating-point text independently of the process locale. Reading goes through
 * readNumberT, which adds strtod's blanks, plus sign, "0x" prefix and range results to
 * std::from_chars; the whole-text readers trim blanks and require that it stops exactly at the
 * end. Writing uses exact integer arithmetic for common sizes, then std::to_chars, and last
 * snprintf under a CLocaleScope.
 */
#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/CppHelpers/TextChars.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Cadmo {
namespace CppHelpers {

namespace {

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the number that overflowed the type is too small rather than too
// large: a negative exponent, or no non-zero digit before the point.
bool underflows(const char *begin, const char *end, bool hex)
{
  const char exponent = hex ? 'p' : 'e';
  // from_chars reports both range errors with one code, so the text decides: "1e-400" has a
  // negative exponent and becomes 0, "1e400" has neither sign of smallness and becomes infinity.
  for (const char *p = begin; p + 1 < end; ++p) {
    if ((*p == exponent || *p == exponent - 32) && p[1] == '-') {
      return true;
    }
  }
  for (const char *p = begin; p < end && *p != '.' && *p != exponent && *p != exponent - 32; ++p) {
    if (*p != '0') {
      return false;
    }
  }
  return true;
}

template <class T>
const char *readNumberT(const char *text, const char *end, T &value)
{
  if (end == nullptr) {
    end = text + std::strlen(text);
  }
  const char *p = text;
  while (p < end && isSpace(*p)) {
    ++p;
  }
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  bool hex = false;
  // The prefix counts only when a hexadecimal digit follows, directly or after a point. Otherwise
  // "0xg" reads as 0 and stops at the x.
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (isHexDigit(p[2]) || (p[2] == '.' && end - p > 3 && isHexDigit(p[3])))) {
    hex = true;
    p += 2;
  }
  // from_chars takes neither a sign nor a "0x" prefix: both are handled here.
  if (p < end && (*p == '+' || *p == '-')) {
    // from_chars would accept a minus here, so a second sign as in "+-5" has to be refused first.
    return text;
  }
  T v = 0;
  auto [next, ec] = std::from_chars(p, end, v, hex ? std::chars_format::hex : std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    v = underflows(p, next, hex) ? T(0) : std::numeric_limits<T>::infinity();
  } else if (ec != std::errc()) {
    return text;
  }
  value = negative ? -v : v;
  return next;
}

} // namespace

const char *readNumber(const char *text, const char *end, double &value) { return readNumberT(text, end, value); }

const char *readNumber(const char *text, const char *end, float &value) { return readNumberT(text, end, value); }

CLocaleScope::CLocaleScope()
{
  // Created once and shared by all threads; uselocale switches the calling thread only.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  m_Previous = c != locale_t(0) ? uselocale(c) : locale_t(0);
}

CLocaleScope::~CLocaleScope()
{
  // Zero means that no switch took place. Nested scopes must end in reverse order, since each
  // restores the locale it found.
  if (m_Previous != locale_t(0)) {
    uselocale(m_Previous);
  }
}

bool readWholeNumber(std::string_view text, double &value, std::string_view *digits)
{
  const char *begin = text.data();
  const char *end = begin + text.size();
  while (begin < end && isSpace(*begin)) {
    ++begin;
  }
  while (end > begin && isSpace(end[-1])) {
    --end;
  }
  // 'value' may already be changed when this fails: "0.2mm" stores 0.2 and returns false.
  if (begin == end || readNumber(begin, end, value) != end) {
    return false;
  }
  if (digits != nullptr) {
    *digits = std::string_view(begin, size_t(end - begin));
  }
  return true;
}

bool readWholeDecimal(std::string_view text, double &value, std::string_view *digits)
{
  std::string_view number;
  // Read into a local, so 'value' stays untouched when the text is refused.
  double read = 0.0;
  if (!readWholeNumber(text, read, &number) || number.find_first_of("xX") != std::string_view::npos) {
    return false;
  }
  value = read;
  if (digits != nullptr) {
    *digits = number;
  }
  return true;
}

double parseNumber(const char *text)
{
  // readNumber leaves this 0 in place when no number starts the text.
  double value = 0.0;
  readNumber(text, nullptr, value);
  return value;
}

size_t writeFixed(double value, int digits, char *buffer, size_t size)
{
  if (size == 0) {
    return 0;
  }
  static constexpr uint64_t Powers[] = {1,          10,          100,          1000,          10000,
                                        100000,     1000000,     10000000,     100000000,     1000000000};
  if (digits >= 0 && digits <= 9) {
    // value = m * 2^e exactly; the result is m * 10^digits * 2^e rounded to an
    // integer, ties to even, computed exactly in 128 bits while it stays below
    // 2^63.
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const bool negative = (bits >> 63) != 0;
    const int biased = int((bits >> 52) & 0x7ff);
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    const double magnitude = negative ? -value : value;
    // 9.0e18 is a little below 2^63, which absorbs the rounding of the division. With 2 digits,
    // magnitudes below 9.0e16 qualify.
    if (biased != 0x7ff && magnitude < 9.0e18 / double(Powers[digits])) {
      // Normal numbers have an implicit top bit, added here; subnormal ones do not and use the
      // fixed exponent -1074.
      const uint64_t m = biased == 0 ? fraction : fraction | (uint64_t(1) << 52);
      const int e = biased == 0 ? -1074 : biased - 1075;
      const unsigned __int128 scaled = static_cast<unsigned __int128>(m) * Powers[digits];
      // Stays 0 when e is -128 or lower: 'scaled' is below 2^83, far less than half a unit.
      uint64_t q = 0;
      if (e >= 0) {
        q = uint64_t(scaled << e);
      } else if (-e < 128) {
        const int k = -e;
        q = uint64_t(scaled >> k);
        const unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << k) - 1);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (k - 1);
        // An exact half goes to the even neighbour: 0.125 with 2 digits scales to 12.5 and gives
        // "0.12", while 0.375 scales to 37.5 and gives "0.38".
        if (rest > half || (rest == half && (q & 1) != 0)) {
          ++q;
        }
      }
      // Digits from the last one back: the decimals, the point, the integer.
      char text[32];
      char *p = text + sizeof(text);
      for (int i = 0; i < digits; ++i) {
        *--p = char('0' + q % 10);
        q /= 10;
      }
      if (digits > 0) {
        *--p = '.';
      }
      // Runs at least once, so values below 1 get their "0" before the point.
      do {
        *--p = char('0' + q % 10);
        q /= 10;
      } while (q != 0);
      // Taken from the sign bit, so negative zero and negative values rounded to zero keep their
      // "-".
      if (negative) {
        *--p = '-';
      }
      const size_t length = size_t(text + sizeof(text) - p);
      const size_t kept = length < size ? length : size - 1;
      std::memcpy(buffer, p, kept);
      return kept;
    }
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + size - 1, value, std::chars_format::fixed, digits);
    // Fails when the text needs more than size - 1 characters; snprintf below then supplies the
    // cut text.
    if (r.ec == std::errc()) {
      return size_t(r.ptr - buffer);
    }
  }
  // Infinities, not-a-number, other digit counts and texts longer than the
  // buffer: the C library itself.
  const CLocaleScope cLocale;
  const int n = std::snprintf(buffer, size, "%.*f", digits, value);
  if (n < 0) {
    return 0;
  }
  // snprintf returns the full length even when it cuts, so the count is limited to what was
  // stored.
  return size_t(n) < size ? size_t(n) : size - 1;
}

} // namespace CppHelpers
} // namespace Cadmo
