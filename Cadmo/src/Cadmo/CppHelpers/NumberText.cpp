#include "Cadmo/CppHelpers/NumberText.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace Cadmo {
namespace CppHelpers {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the number that overflowed the type is too small rather than too
// large: a negative exponent, or no non-zero digit before the point.
bool underflows(const char *begin, const char *end, bool hex)
{
  const char exponent = hex ? 'p' : 'e';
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
  while (p < end && isBlank(*p)) {
    ++p;
  }
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  bool hex = false;
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (isHexDigit(p[2]) || (p[2] == '.' && end - p > 3 && isHexDigit(p[3])))) {
    hex = true;
    p += 2;
  }
  // from_chars takes neither a sign nor a "0x" prefix: both are handled here.
  if (p < end && (*p == '+' || *p == '-')) {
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
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  m_Previous = c != locale_t(0) ? uselocale(c) : locale_t(0);
}

CLocaleScope::~CLocaleScope()
{
  if (m_Previous != locale_t(0)) {
    uselocale(m_Previous);
  }
}

double parseNumber(const char *text)
{
  double value = 0.0;
  readNumber(text, nullptr, value);
  return value;
}

} // namespace CppHelpers
} // namespace Cadmo
