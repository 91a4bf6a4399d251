// Long attribute lists of settings XML texts, read in linear time.
#include "SettingsXmlAttributes.h"

#include "Cadmo/CppHelpers/TextChars.h"

#include <string_view>
#include <unordered_set>

namespace SettingsXml {

const char *const AttributeListMarker = "zz.attribute-list";

namespace {

using Cadmo::CppHelpers::isBlank;
using Cadmo::CppHelpers::startsWith;

// The parser's names: a letter, "_" or a byte from 127 up, then also digits,
// "-", "." and ":".
bool startsName(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 127; }
bool continuesName(unsigned char c)
{
  return startsName(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

// Decodes the references of a quoted value: the five named entities and
// numeric references; any other "&" is dropped, as the parser does. False on a numeric
// reference without its ";".
bool decodeValue(std::string_view raw, bool utf8, std::string &out)
{
  out.clear();
  out.reserve(raw.size());
  static const struct
  {
    std::string_view name;
    char c;
  } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (size_t k = 0; k < raw.size();) {
    if (raw[k] != '&') {
      out.push_back(raw[k++]);
      continue;
    }
    if (k + 2 < raw.size() && raw[k + 1] == '#') {
      const size_t semicolon = raw.find(';', k + 2);
      if (semicolon == std::string_view::npos) {
        return false;
      }
      const bool hex = raw[k + 2] == 'x';
      unsigned long code = 0;
      for (size_t d = k + (hex ? 3 : 2); d < semicolon; ++d) {
        const char c = raw[d];
        unsigned digit;
        if (c >= '0' && c <= '9') {
          digit = unsigned(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
          digit = unsigned(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
          digit = unsigned(c - 'A' + 10);
        } else {
          return false;
        }
        code = code * (hex ? 16 : 10) + digit;
        if (code > 0x10FFFF) {
          return false;
        }
      }
      if (utf8) {
        Cadmo::CppHelpers::appendUtf8(out, char32_t(code));
      } else {
        out.push_back(char(code));
      }
      k = semicolon + 1;
      continue;
    }
    bool found = false;
    for (const auto &e : named) {
      if (raw.substr(k, e.name.size()) == e.name) {
        out.push_back(e.c);
        k += e.name.size();
        found = true;
        break;
      }
    }
    if (!found) {
      ++k; // the parser drops an "&" that starts no reference
    }
  }
  return true;
}

struct Span
{
  size_t nameBegin, nameEnd, valueBegin, valueEnd;
};

// Reads the attributes of the start tag whose name ends at 'p'. On success
// 'p' is at the "/" or ">" that ends the tag; false on anything the strict
// form does not take.
bool readAttributes(const std::string &text, size_t &p, std::vector<Span> &spans)
{
  const size_t n = text.size();
  spans.clear();
  while (true) {
    while (p < n && isBlank(text[p])) {
      ++p;
    }
    if (p >= n) {
      return false;
    }
    if (text[p] == '>' || (text[p] == '/' && p + 1 < n && text[p + 1] == '>')) {
      return true;
    }
    if (!startsName((unsigned char)text[p])) {
      return false;
    }
    Span s;
    s.nameBegin = p;
    while (p < n && continuesName((unsigned char)text[p])) {
      ++p;
    }
    s.nameEnd = p;
    while (p < n && isBlank(text[p])) {
      ++p;
    }
    if (p >= n || text[p] != '=') {
      return false;
    }
    ++p;
    while (p < n && isBlank(text[p])) {
      ++p;
    }
    if (p >= n || (text[p] != '"' && text[p] != '\'')) {
      return false;
    }
    const size_t close = text.find(text[p], p + 1);
    if (close == std::string::npos) {
      return false;
    }
    s.valueBegin = p + 1;
    s.valueEnd = close;
    p = close + 1;
    spans.push_back(s);
  }
}

// Past the start tag at 'p' as the parser reads one: quoted values may hold ">".
size_t skipTag(const std::string &text, size_t p)
{
  const size_t n = text.size();
  char lastNonBlank = 0;
  while (p < n) {
    const char c = text[p];
    if ((c == '"' || c == '\'') && lastNonBlank == '=') {
      const size_t close = text.find(c, p + 1);
      if (close == std::string::npos) {
        return n;
      }
      p = close + 1;
      lastNonBlank = c;
      continue;
    }
    if (c == '>') {
      return p + 1;
    }
    if (!isBlank(c)) {
      lastNonBlank = c;
    }
    ++p;
  }
  return n;
}

} // namespace

bool takeLongAttributeLists(std::string &text, std::vector<AttributeList> &lists, size_t utf8From)
{
  lists.clear();
  const size_t n = text.size();
  const std::string_view marker(AttributeListMarker);
  std::string out;
  size_t copied = 0; // text before this index is in 'out' or unchanged
  std::vector<Span> spans;
  std::unordered_set<std::string_view> names;
  size_t i = 0;
  while (true) {
    const size_t lt = text.find('<', i);
    if (lt == std::string::npos) {
      break;
    }
    if (startsWith(text, lt, "<!--") || startsWith(text, lt, "<![CDATA[")) {
      const bool comment = text[lt + 2] == '-';
      const size_t end = text.find(comment ? "-->" : "]]>", lt + (comment ? 4 : 9));
      if (end == std::string::npos) {
        break;
      }
      i = end + 3;
      continue;
    }
    const unsigned char next = lt + 1 < n ? (unsigned char)text[lt + 1] : 0;
    if (next == '/' || !startsName(next)) {
      const size_t end = text.find('>', lt + 1);
      if (end == std::string::npos) {
        break;
      }
      i = end + 1;
      continue;
    }
    size_t p = lt + 1;
    while (p < n && !isBlank(text[p]) && text[p] != '/' && text[p] != '>') {
      ++p;
    }
    const size_t nameEnd = p;
    if (!readAttributes(text, p, spans)) {
      // Not the strict form: left to the parser, unless the list is long.
      if (spans.size() > LongAttributeList) {
        return false;
      }
      i = skipTag(text, nameEnd);
      continue;
    }
    bool take = spans.size() > LongAttributeList;
    for (size_t k = 0; !take && k < spans.size(); ++k) {
      take = std::string_view(text).substr(spans[k].nameBegin, spans[k].nameEnd - spans[k].nameBegin) == marker;
    }
    if (take) {
      const bool utf8 = lt >= utf8From;
      AttributeList list;
      list.reserve(spans.size());
      names.clear();
      for (const Span &s : spans) {
        const std::string_view name = std::string_view(text).substr(s.nameBegin, s.nameEnd - s.nameBegin);
        if (!names.insert(name).second) {
          return false; // the parser refuses a name given twice
        }
        std::string value;
        if (!decodeValue(std::string_view(text).substr(s.valueBegin, s.valueEnd - s.valueBegin), utf8, value)) {
          return false;
        }
        list.emplace_back(std::string(name), std::move(value));
      }
      out.append(text, copied, nameEnd - copied);
      out += " ";
      out += marker;
      out += "=\"" + std::to_string(lists.size()) + "\"";
      copied = p; // the "/>" or ">" and what follows stay
      lists.push_back(std::move(list));
    }
    i = p;
  }
  if (!lists.empty()) {
    out.append(text, copied, std::string::npos);
    text.swap(out);
  }
  return true;
}

} // namespace SettingsXml
