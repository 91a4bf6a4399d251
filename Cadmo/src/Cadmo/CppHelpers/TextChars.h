// Character classes and prefix tests of the hand-written text readers, byte by
// byte, ASCII only and free of the locale: one definition for every reader.
#pragma once

#include <cstddef>
#include <string>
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

// A control character: C0 (0 to 31) or DEL (127).
inline bool isControl(char c)
{
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// The position of the first control character of 'text' other than a line
// feed when 'lineFeeds' lets those pass; std::string_view::npos when none.
inline size_t findControl(std::string_view text, bool lineFeeds = false)
{
  for (size_t k = 0; k < text.size(); ++k) {
    if (isControl(text[k]) && !(lineFeeds && text[k] == '\n')) {
      return k;
    }
  }
  return std::string_view::npos;
}

// 'text' with each control character written as an escape a reader can see:
// \t, \n, \r, else \x followed by two hexadecimal digits (\x00, \x7f), and
// the backslash itself as \\.
inline std::string escapedControls(std::string_view text)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (isControl(c)) {
      out += "\\x";
      out += digits[u >> 4];
      out += digits[u & 15];
    } else {
      out += c;
    }
  }
  return out;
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
