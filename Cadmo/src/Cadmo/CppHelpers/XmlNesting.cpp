// Nesting of XML elements, measured the way the XML parser reads a document.
#include "Cadmo/CppHelpers/XmlNesting.h"

#include "Cadmo/CppHelpers/TextChars.h"

#include <algorithm>
#include <regex>

namespace Cadmo {
namespace CppHelpers {

bool xmlStartsElement(unsigned char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 127;
}

bool isXmlDeclarationAt(std::string_view text, size_t at)
{
  static const char *header = "<?xml";
  for (size_t k = 0; k < 5; ++k) {
    if (at + k >= text.size()) {
      return false;
    }
    const char c = text[at + k];
    const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (lower != header[k]) {
      return false;
    }
  }
  return true;
}

namespace {

// A declaration the parser reads attribute by attribute, so that its quoted
// values end where ours do: only version, encoding and standalone, quoted.
bool plainDeclaration(const std::string &declaration)
{
  static const std::regex form("<\\?xml(\\s+(version|encoding|standalone)\\s*=\\s*(\"[^\"]*\"|'[^']*'))*\\s*\\?");
  return declaration.size() < 4096 && std::regex_match(declaration, form);
}

} // namespace

bool xmlNestingWithin(const std::string &text, size_t maxDepth, std::string *cause)
{
  const size_t n = text.size();
  size_t depth = 0;
  size_t i = 0;
  while (true) {
    const size_t lt = text.find('<', i);
    if (lt == std::string::npos) {
      return true;
    }
    if (startsWith(text, lt, "<!--") || startsWith(text, lt, "<![CDATA[")) {
      const bool comment = text[lt + 2] == '-';
      const size_t end = text.find(comment ? "-->" : "]]>", lt + (comment ? 4 : 9));
      if (end == std::string::npos) {
        return true; // the rest is one comment or character data
      }
      i = end + 3;
      continue;
    }
    if (startsWith(text, lt, "</")) {
      if (depth > 0) {
        --depth;
      }
      const size_t end = text.find('>', lt + 2);
      if (end == std::string::npos) {
        return true;
      }
      i = end + 1;
      continue;
    }
    const unsigned char next = lt + 1 < n ? (unsigned char)text[lt + 1] : 0;
    if (!xmlStartsElement(next)) {
      // A declaration, a document type or an unknown construct: up to the
      // first ">". Only a declaration's quoted values may hold a ">".
      const size_t end = text.find('>', lt + 1);
      const std::string construct = text.substr(lt, (end == std::string::npos ? n : end) - lt);
      if (isXmlDeclarationAt(text, lt) && construct.find_first_of("\"'") != std::string::npos &&
          !plainDeclaration(construct)) {
        if (cause != nullptr) {
          *cause = "line " + std::to_string(1 + std::count(text.begin(), text.begin() + std::ptrdiff_t(lt), '\n')) +
                   ": an XML declaration the parser may read otherwise than written: only version, encoding and "
                   "standalone are read in it";
        }
        return false;
      }
      if (end == std::string::npos) {
        return true;
      }
      i = end + 1;
      continue;
    }
    // A start tag: one level deeper until its end tag, unless it ends in "/>".
    // Quotes may only open attribute values (after "="); the parser fails on
    // any other, so a text holding one is not followed further.
    if (++depth > maxDepth) {
      if (cause != nullptr) {
        *cause = "elements nested deeper than " + std::to_string(maxDepth) + " levels";
      }
      return false;
    }
    size_t p = lt + 1;
    char lastNonBlank = 0;
    while (true) {
      if (p >= n) {
        return true;
      }
      const char c = text[p];
      if (c == '"' || c == '\'') {
        if (lastNonBlank != '=') {
          if (cause != nullptr) {
            *cause = "a quote that opens no attribute value";
          }
          return false;
        }
        const size_t close = text.find(c, p + 1);
        if (close == std::string::npos) {
          return true;
        }
        p = close + 1;
        lastNonBlank = c;
        continue;
      }
      if (c == '>') {
        if (text[p - 1] == '/') {
          --depth;
        }
        i = p + 1;
        break;
      }
      if (!isBlank(c)) {
        lastNonBlank = c;
      }
      ++p;
    }
  }
}

} // namespace CppHelpers
} // namespace Cadmo
