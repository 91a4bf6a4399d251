// Character classes and prefix tests of the hand-written text readers, free of
// the locale, and the one rule of the characters a text may hold (valid UTF-8
// without control characters): one definition for every reader and door.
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

// A control character among the bytes: C0 (0 to 31) or DEL (127).
inline bool isControl(char c)
{
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// A character no text may hold (but the line feed, where a rule lets it
// pass): C0, DEL, C1 (U+0080 to U+009F, among them U+0085, a line end to some
// readers, and U+009B, a terminal's escape) and the line and paragraph
// separators U+2028 and U+2029.
inline bool isControlCode(char32_t code)
{
  return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029;
}

// The number of bytes of the UTF-8 character at byte 'at' of 'text', and
// its code point in 'code'; 0 when the bytes there are no valid UTF-8 (a
// continuation byte where a character begins, a sequence cut short, an
// overlong form, a surrogate, a code point past U+10FFFF).
inline size_t utf8Char(std::string_view text, size_t at, char32_t &code)
{
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  size_t length = 0;
  char32_t min = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
    min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
    min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xc0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (next & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
    return 0;
  }
  return length;
}

// The text rule of every door: the byte position of the first character of
// 'text' that no text may hold, a control character (isControlCode; a line
// feed passes where 'lineFeeds' lets it) or bytes that are no valid UTF-8;
// std::string_view::npos when none.
inline size_t findControl(std::string_view text, bool lineFeeds = false)
{
  for (size_t k = 0; k < text.size();) {
    const unsigned char u = static_cast<unsigned char>(text[k]);
    if (u >= 0x20 && u < 0x7f) {
      ++k;
      continue;
    }
    char32_t code = 0;
    const size_t length = utf8Char(text, k, code);
    if (length == 0 || (isControlCode(code) && !(lineFeeds && code == '\n'))) {
      return k;
    }
    k += length;
  }
  return std::string_view::npos;
}

// Whether the character findControl() found at byte 'at' is bytes that are
// no valid UTF-8 (else it is a control character).
inline bool isInvalidUtf8At(std::string_view text, size_t at)
{
  char32_t code = 0;
  return utf8Char(text, at, code) == 0;
}

// 'text' with each character no text may hold written as an escape a reader
// can see: \t, \n, \r, a byte of C0, DEL or no valid UTF-8 as \x and two
// hexadecimal digits (\x00, \x7f, \xff), C1 and the separators as \u and
// four (\u0085, \u2028); the backslash itself as \\.
inline std::string escapedControls(std::string_view text)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t k = 0; k < text.size();) {
    const char c = text[k];
    const unsigned char u = static_cast<unsigned char>(c);
    char32_t code = 0;
    const size_t length = u < 0x80 ? 1 : utf8Char(text, k, code);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (isControl(c) || length == 0) {
      out += "\\x";
      out += digits[u >> 4];
      out += digits[u & 15];
    } else if (u >= 0x80 && isControlCode(code)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) {
        out += digits[(code >> shift) & 15];
      }
      k += length;
      continue;
    } else {
      out.append(text.substr(k, length));
      k += length;
      continue;
    }
    ++k;
  }
  return out;
}

// 'text' with each byte of no valid UTF-8 written as \x and two hexadecimal
// digits, everything else as it is: a message quoting what a file or a
// script holds (a Lua error near a byte) carries no raw byte a stream of
// text cannot take.
inline std::string escapedInvalidUtf8(std::string_view text)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t k = 0; k < text.size();) {
    char32_t code = 0;
    const size_t length = utf8Char(text, k, code);
    if (length == 0) {
      const unsigned char u = static_cast<unsigned char>(text[k]);
      out += "\\x";
      out += digits[u >> 4];
      out += digits[u & 15];
      ++k;
      continue;
    }
    out.append(text.substr(k, length));
    k += length;
  }
  return out;
}

// The length of the UTF-8 byte-order mark 'text' begins with (3), or 0.
inline size_t byteOrderMarkLength(std::string_view text)
{
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// The character at byte 'at' as a message names it: "a \r", "a \x7f", "a
// U+0085" (past ASCII by its code point), "a lone surrogate U+D800, invalid
// in UTF-8" (the three bytes UTF-8 would give it), "an invalid UTF-8 byte
// \xff".
inline std::string controlName(std::string_view text, size_t at)
{
  static const char digits[] = "0123456789ABCDEF";
  char32_t code = 0;
  const size_t length = utf8Char(text, at, code);
  if (length == 0) {
    const auto byte = [&text](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    if (byte(at) == 0xed && byte(at + 1) >= 0xa0 && byte(at + 1) <= 0xbf && (byte(at + 2) & 0xc0) == 0x80) {
      const char32_t surrogate = 0xd000 | char32_t((byte(at + 1) & 0x3f) << 6) | char32_t(byte(at + 2) & 0x3f);
      std::string name = "a lone surrogate U+";
      for (int shift = 12; shift >= 0; shift -= 4) {
        name += digits[(surrogate >> shift) & 15];
      }
      return name + ", invalid in UTF-8";
    }
    return "an invalid UTF-8 byte " + escapedControls(text.substr(at, 1));
  }
  if (code < 0x80) {
    return "a " + escapedControls(text.substr(at, 1));
  }
  std::string name = "a U+";
  for (int shift = 12; shift >= 0; shift -= 4) {
    name += digits[(code >> shift) & 15];
  }
  return name;
}

// Appends the UTF-8 bytes of code point 'code' (up to U+1FFFFF, four bytes;
// nothing for a larger one).
inline void appendUtf8(std::string &out, char32_t code)
{
  if (code < 0x80) {
    out.push_back(char(code));
  } else if (code < 0x800) {
    out.push_back(char(0xC0 | (code >> 6)));
    out.push_back(char(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(char(0xE0 | (code >> 12)));
    out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(char(0x80 | (code & 0x3F)));
  } else if (code < 0x200000) {
    out.push_back(char(0xF0 | (code >> 18)));
    out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(char(0x80 | (code & 0x3F)));
  }
}

// 'text' read as ISO-8859-1 (each byte the code point of its value), in UTF-8.
inline std::string latin1ToUtf8(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    appendUtf8(out, char32_t(static_cast<unsigned char>(c)));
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
