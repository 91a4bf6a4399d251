// Character classes and prefix tests of the hand-written text readers, byte by
// byte, ASCII only and free of the locale: one definition for every reader.
#pragma once

#include <cstddef>
#include <string_view>

namespace Cadmo {
namespace CppHelpers {

// A blank the way XML reads white space: space, tab, line feed and carriage
// return, and nothing else (unlike C's isblank, the line ends are blanks; \v
// and \f are not). The XML readers and the mesh text formats separate their
// tokens with these.
inline bool isBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A blank the way C's isspace reads it in the "C" locale (and the regular
// expressions' [[:space:]] and \s within ASCII): the four of isBlank and
// also vertical tab and form feed. The readers that stand in for strtod or
// for a regular expression skip these.
inline bool isSpace(char c)
{
  return isBlank(c) || c == '\v' || c == '\f';
}

// A decimal digit, '0' to '9'.
inline bool isDigit(char c)
{
  return c >= '0' && c <= '9';
}

// Whether 'text' begins with 'prefix'.
inline bool startsWith(std::string_view text, std::string_view prefix)
{
  return text.substr(0, prefix.size()) == prefix;
}

// Whether 'text' holds 'prefix' from byte 'at' on (false when 'at' is past
// the end).
inline bool startsWith(std::string_view text, size_t at, std::string_view prefix)
{
  return at <= text.size() && startsWith(text.substr(at), prefix);
}

} // namespace CppHelpers
} // namespace Cadmo
