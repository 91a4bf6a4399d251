// Numeric character references of XML texts, read as the XML parser reads them.
#include "Cadmo/CppHelpers/XmlReferences.h"

#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/CppHelpers/XmlNesting.h"

#include <algorithm>
#include <cstdint>

namespace Cadmo {
namespace CppHelpers {

namespace {

unsigned digitValue(char c)
{
  if (c >= '0' && c <= '9') {
    return unsigned(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return unsigned(c - 'a' + 10);
  }
  if (c >= 'A' && c <= 'F') {
    return unsigned(c - 'A' + 10);
  }
  return 16;
}

// The parser reads a reference from its ";" (the first after "&#" or "&#x")
// back to the nearest "#" (or "x"), adding each digit times a multiplier of
// 32 bits that wraps round, into a number of 64. Kept per ";": every
// reference before the same ";" shares it.
struct Backward
{
  size_t semicolon = std::string_view::npos;
  bool hex = false;
  size_t stop = 0;    // where the parser's digits begin, less one (its "#" or "x")
  bool digits = false; // false: a character of no digit on the way (the parser refuses the text)
  uint64_t number = 0;
};

Backward readBackward(std::string_view text, size_t semicolon, bool hex)
{
  Backward b;
  b.semicolon = semicolon;
  b.hex = hex;
  uint32_t multiplier = 1;
  const unsigned base = hex ? 16 : 10;
  for (size_t q = semicolon; q-- > 0;) {
    if (text[q] == (hex ? 'x' : '#')) {
      b.stop = q;
      b.digits = true;
      return b;
    }
    const unsigned digit = digitValue(text[q]);
    if (digit >= base) {
      return b;
    }
    b.number += uint64_t(multiplier) * digit;
    multiplier *= base;
  }
  return b;
}

// "'&#99999999;'", cut after 32 characters.
std::string quoted(std::string_view reference)
{
  constexpr size_t Shown = 32;
  if (reference.size() <= Shown) {
    return "'" + std::string(reference) + "'";
  }
  return "'" + std::string(reference.substr(0, Shown)) + "...'";
}

std::string codePoint(uint64_t code)
{
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = code > 0xffff ? 20 : 12; shift >= 0; shift -= 4) {
    text += digits[(code >> shift) & 15];
  }
  return "U+" + text;
}

class Scan
{
public:
  explicit Scan(std::string_view text) : m_Text(text) {}

  XmlReferences result;

  // Decides the references that begin within [from, to).
  void check(size_t from, size_t to)
  {
    const std::string_view range = m_Text.substr(0, std::min(to, m_Text.size()));
    for (size_t at = range.find("&#", from); result.line == 0 && at != std::string_view::npos;
         at = range.find("&#", at + 2)) {
      decide(at);
    }
  }

private:
  void decide(size_t at)
  {
    const size_t n = m_Text.size();
    if (at + 2 >= n) {
      return; // no number follows: not a numeric reference to the parser
    }
    const bool hex = m_Text[at + 2] == 'x';
    const size_t digitsFrom = at + (hex ? 3 : 2);
    if (digitsFrom >= n) {
      return; // the parser refuses it
    }
    if (m_NextSemicolon == std::string_view::npos || m_NextSemicolon < digitsFrom) {
      m_NextSemicolon = m_Text.find(';', digitsFrom);
      if (m_NextSemicolon == std::string_view::npos) {
        m_NextSemicolon = n;
      }
    }
    if (m_NextSemicolon >= n) {
      return; // the parser refuses it
    }
    Backward &b = hex ? m_Hex : m_Decimal;
    if (b.semicolon != m_NextSemicolon) {
      b = readBackward(m_Text, m_NextSemicolon, hex);
    }
    if (!b.digits) {
      return; // the parser refuses it
    }
    const std::string_view reference = m_Text.substr(at, m_NextSemicolon + 1 - at);
    if (b.stop != digitsFrom - 1) {
      fail(at, "a malformed character reference, which the parser would read as another: " + quoted(reference));
      return;
    }
    // The number as written, held past 32 bits.
    uint64_t written = 0;
    bool beyond32 = false;
    for (size_t q = digitsFrom; q < m_NextSemicolon; ++q) {
      written = written * (hex ? 16 : 10) + digitValue(m_Text[q]);
      if (written > 0xffffffffu) {
        beyond32 = true;
        written = 0x100000000u;
      }
    }
    const bool utf8 = at >= result.utf8From;
    if (utf8 ? b.number == 0 : (b.number & 0xff) == 0) {
      fail(at, "a character reference to NUL, which no value can hold");
    } else if (beyond32) {
      fail(at, "a character reference beyond 32 bits, which names no character (U+10FFFF is the last): " +
                   quoted(reference));
    } else if (written > 0x10ffff) {
      fail(at, "a character reference past U+10FFFF, the last character: " + quoted(reference));
    } else if (written >= 0xd800 && written <= 0xdfff) {
      fail(at, "a character reference to " + codePoint(written) + ", a surrogate, which is no character: " +
                   quoted(reference));
    } else if (!utf8 && written > 0xff) {
      fail(at, "a character reference to " + codePoint(written) +
                   " in a document not read as UTF-8, where a reference stands for one byte: " + quoted(reference));
    }
  }

  void fail(size_t at, std::string fault)
  {
    result.line = 1 + int(std::count(m_Text.begin(), m_Text.begin() + std::ptrdiff_t(at), '\n'));
    result.fault = std::move(fault);
  }

  std::string_view m_Text;
  size_t m_NextSemicolon = std::string_view::npos;
  Backward m_Hex, m_Decimal;
};

// Whether a declaration (up to its ">") makes the parser read references as
// UTF-8: it names no encoding, or UTF-8 (or UTF8), in any case.
bool declaresUtf8(std::string_view declaration)
{
  const size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) {
    return true;
  }
  const size_t open = declaration.find_first_of("\"'", at);
  if (open == std::string_view::npos) {
    return true;
  }
  const size_t close = declaration.find(declaration[open], open + 1);
  if (close == std::string_view::npos) {
    return true;
  }
  std::string encoding(declaration.substr(open + 1, close - open - 1));
  std::transform(encoding.begin(), encoding.end(), encoding.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; });
  return encoding.empty() || encoding == "UTF-8" || encoding == "UTF8";
}

} // namespace

XmlReferences readXmlReferences(std::string_view whole)
{
  // The parser reads up to the first NUL byte.
  const std::string_view text = whole.substr(0, whole.find('\0'));
  const size_t n = text.size();
  Scan scan(text);
  bool encodingKnown = false;
  if (startsWith(text, "\xEF\xBB\xBF")) {
    scan.result.utf8From = 0;
    encodingKnown = true;
  }
  size_t depth = 0;
  size_t i = 0;
  while (scan.result.line == 0 && i < n) {
    const size_t lt = text.find('<', i);
    scan.check(i, lt);
    if (lt == std::string_view::npos) {
      break;
    }
    // Comments and character data hold no references.
    if (startsWith(text, lt, "<!--") || startsWith(text, lt, "<![CDATA[")) {
      const bool comment = text[lt + 2] == '-';
      const size_t end = text.find(comment ? "-->" : "]]>", lt + (comment ? 4 : 9));
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    if (startsWith(text, lt, "</")) {
      depth -= depth > 0 ? 1 : 0;
      const size_t end = text.find('>', lt + 2);
      i = end == std::string_view::npos ? n : end + 1;
      scan.check(lt, i);
      continue;
    }
    const unsigned char next = lt + 1 < n ? (unsigned char)text[lt + 1] : 0;
    if (!xmlStartsElement(next)) {
      // A declaration, a document type or an unknown construct, up to the first ">".
      const size_t end = text.find('>', lt + 1);
      i = end == std::string_view::npos ? n : end + 1;
      scan.check(lt, i);
      if (depth == 0 && !encodingKnown && isXmlDeclarationAt(text, lt)) {
        // The first declaration at the top level decides for what follows it.
        encodingKnown = true;
        if (declaresUtf8(text.substr(lt, i - lt))) {
          scan.result.utf8From = i;
        }
      }
      continue;
    }
    // A start tag, its quoted values possibly holding ">": one level deeper
    // until its end tag, unless it ends in "/>".
    size_t p = lt + 1;
    char lastNonBlank = 0;
    while (p < n && text[p] != '>') {
      const char c = text[p];
      if ((c == '"' || c == '\'') && lastNonBlank == '=') {
        const size_t close = text.find(c, p + 1);
        p = close == std::string_view::npos ? n : close + 1;
        lastNonBlank = c;
        continue;
      }
      if (!isBlank(c)) {
        lastNonBlank = c;
      }
      ++p;
    }
    if (p < n && text[p - 1] != '/') {
      ++depth;
    }
    i = p < n ? p + 1 : n;
    scan.check(lt, i);
  }
  return scan.result;
}

} // namespace CppHelpers
} // namespace Cadmo
