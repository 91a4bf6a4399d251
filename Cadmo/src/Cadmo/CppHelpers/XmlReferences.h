// The numeric character references of an XML text ("&#65;", "&#x41;") as the
// XML parser reads them, decided in one pass over the text before it is
// parsed: which ones the parser would read as another character than the
// one written (or as none), and from where it reads them as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Cadmo {
namespace CppHelpers {

struct XmlReferences
{
  // The byte from which the parser turns references into UTF-8: 0 after a
  // byte-order mark, the end of the first declaration at the top level when
  // that names UTF-8 or no encoding; std::string_view::npos when never.
  // Before it (no declaration yet, or one naming another encoding such as
  // ISO-8859-1) a reference stands for one byte, the number's last.
  size_t utf8From = std::string_view::npos;
  // The first reference the parser would not read as written, by its line
  // (from 1; 0 when every reference reads as written) and why, e.g. "a
  // character reference to NUL, which no value can hold".
  int line = 0;
  std::string fault;
};

// The references of 'text' (its line ends as line feeds) outside comments
// and character data, as the parser reads them. A reference fails when the
// parser reads it as NUL ("&#0;", "&#;", and "&#256;" where a reference
// stands for one byte), when it names no character (a surrogate, a number
// past U+10FFFF, which the parser either drops or wraps round from 32 bits:
// "&#x10000000A;" would read as a line feed), when it names one beyond U+00FF
// where a reference stands for one byte, or when the parser would read other
// digits than are written ("&#x1x2;"). One the parser refuses itself
// (digits of no number, no ";") is left to it.
XmlReferences readXmlReferences(std::string_view text);

} // namespace CppHelpers
} // namespace Cadmo
