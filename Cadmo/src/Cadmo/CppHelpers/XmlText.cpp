#include "Cadmo/CppHelpers/XmlText.h"

#include <tinyxml.h>

#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/CppHelpers/XmlNesting.h"

#include <algorithm>

namespace Cadmo {
namespace CppHelpers {

void parseXmlText(TiXmlDocument &doc, const std::string &text, bool utf8)
{
  const TiXmlEncoding encoding = utf8 ? TIXML_ENCODING_UTF8 : TIXML_DEFAULT_ENCODING;
  // Only a step from one of the last XmlTextPadding - 1 bytes can pass the
  // terminating zero, and only a byte past ASCII announces more than one
  // byte: a text whose tail is ASCII is parsed in place.
  const size_t tail = std::min(text.size(), XmlTextPadding - 1);
  if (std::all_of(text.end() - std::ptrdiff_t(tail), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    doc.Parse(text.c_str(), nullptr, encoding);
    return;
  }
  // The terminating zero of c_str() comes after these: the longest step from
  // the last byte of the text lands on a zero inside the buffer.
  std::string padded;
  padded.reserve(text.size() + XmlTextPadding);
  padded.append(text).append(XmlTextPadding, '\0');
  doc.Parse(padded.c_str(), nullptr, encoding);
}

std::string prepareXmlText(std::string &text, XmlTopLevel rule, const char *document)
{
  // CR LF and CR alone become LF.
  size_t out = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\r') {
      text[out++] = '\n';
      if (k + 1 < text.size() && text[k + 1] == '\n') {
        ++k;
      }
    } else {
      text[out++] = text[k];
    }
  }
  text.resize(out);
  // UTF-16 or UTF-32, by its byte-order mark or a "<" of several bytes.
  if (startsWith(text, "\xFF\xFE") || startsWith(text, "\xFE\xFF") || startsWith(text, std::string_view("\0\0", 2)) ||
      startsWith(text, std::string_view("<\0", 2)) || startsWith(text, std::string_view("\0<", 2))) {
    return "line 1: a document in UTF-16 or UTF-32, which is read only in UTF-8 or ISO-8859-1 (save it in UTF-8)";
  }
  if (text.find("<!ENTITY") != std::string::npos) {
    return "entity declarations are not supported";
  }
  const XmlReferences references = readXmlReferences(text, rule);
  if (references.line > 0 && (references.topLevelLine == 0 || references.line <= references.topLevelLine)) {
    // The parser would end the value there, drop the character, read
    // another in silence, or read the declaration otherwise.
    return "line " + std::to_string(references.line) + ": " + references.fault;
  }
  if (references.topLevelLine > 0) {
    // The parser stops at text there, losing everything after it.
    return "line " + std::to_string(references.topLevelLine) + ": '" + references.topLevel +
           (rule == XmlTopLevel::Elements
                ? "' stands outside every element, where " + std::string(document) +
                      " holds only elements, comments and blanks"
                : "' stands outside the root element, where " + std::string(document) +
                      " holds one element, with only comments, instructions and blanks around it");
  }
  for (const auto &[from, to] : references.instructions) {
    for (size_t k = from; k < to; ++k) {
      if (text[k] != '\n') {
        text[k] = ' ';
      }
    }
  }
  std::string cause;
  if (!xmlNestingWithin(text, XmlMaxNesting, &cause)) {
    return cause;
  }
  if (references.latin1) {
    text = latin1ToUtf8(text);
  }
  return std::string();
}

} // namespace CppHelpers
} // namespace Cadmo
