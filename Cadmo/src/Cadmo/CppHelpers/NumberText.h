// Numbers read from text by the C locale's rules ("." as the decimal point),
// whatever locale the host process set: every reader of files, settings and
// script texts uses these instead of strtod, atof or strtof. Also numbers
// written with a fixed count of decimals, as printf writes them.
#pragma once

#include <cstddef>
#include <locale.h>
#include <string_view>

namespace Cadmo {
namespace CppHelpers {

// Reads a number at 'text' as strtod reads one in the C locale: leading blanks,
// an optional sign, then a decimal number with optional exponent, "inf",
// "infinity", "nan" or a hexadecimal "0x" number. A value beyond the range
// gives an infinity (or 0 when too small), as strtod does. Stops at 'end' when
// given, else at the terminating zero. Returns the first character after the
// number; 'text' (value untouched) when no number starts there.
const char *readNumber(const char *text, const char *end, double &value);
const char *readNumber(const char *text, const char *end, float &value);

// Whether 'text' is one number as readNumber reads it, with nothing around it
// but blanks (isSpace): "0.2mm", "" and "1 2" are not. 'digits' then gets the
// number's own text, blanks left out.
bool readWholeNumber(std::string_view text, double &value, std::string_view *digits = nullptr);
// The same for a decimal number only: a hexadecimal one ("0x10", which a
// reader of decimals would take for 0) is none. The settings files' readers
// take these.
bool readWholeDecimal(std::string_view text, double &value, std::string_view *digits = nullptr);

// atof in the C locale: the leading number of 'text', 0 when there is none.
double parseNumber(const char *text);

// Writes 'value' with 'digits' (0 to 9) digits after the point, the same text
// as printf's "%.*f" in the C locale (correctly rounded, ties to even; "-" on
// negative values and negative zero; "inf", "nan"), into 'buffer' of 'size'
// characters without a terminating zero. A text longer than the buffer is cut
// at size - 1 characters, as snprintf cuts it. Returns the length written.
size_t writeFixed(double value, int digits, char *buffer, size_t size);

// For its lifetime, the calling thread reads and writes numbers by the C
// locale's rules (printf, strtod, and through them Lua's tostring, tonumber and
// string.format), whatever locale the process set. Nests.
class CLocaleScope
{
public:
  CLocaleScope();
  ~CLocaleScope();
  CLocaleScope(const CLocaleScope &) = delete;
  CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
  locale_t m_Previous;
};

} // namespace CppHelpers
} // namespace Cadmo
