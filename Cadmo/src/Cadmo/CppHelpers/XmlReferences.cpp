// Numeric character references of XML texts, read as the XML parser reads them.
#include "Cadmo/CppHelpers/XmlReferences.h"

#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/CppHelpers/XmlNesting.h"

#include <algorithm>
#include <cstdint>
#include <vector>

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

// "'&#99999999;'", cut after 'shown' bytes, with what no message may hold
// escaped.
std::string quoted(std::string_view reference, size_t shown = 32)
{
  if (reference.size() <= shown) {
    return "'" + escapedControls(reference) + "'";
  }
  return "'" + escapedControls(reference.substr(0, shown)) + "...'";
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

  // Decides the references that begin within [from, to), and the bytes past
  // ASCII where only ASCII is read.
  void check(size_t from, size_t to)
  {
    const std::string_view range = m_Text.substr(0, std::min(to, m_Text.size()));
    for (size_t at = range.find("&#", from); result.line == 0 && at != std::string_view::npos;
         at = range.find("&#", at + 2)) {
      decide(at);
    }
    for (size_t at = std::max(from, m_AsciiFrom); result.line == 0 && at < range.size(); ++at) {
      if (static_cast<unsigned char>(range[at]) >= 0x80) {
        fail(at, "a byte past ASCII, " + escapedControls(range.substr(at, 1)) + ", in a document declared " +
                     quoted(result.encoding) + ", which is read only as UTF-8 or ISO-8859-1");
      }
    }
  }

  // The "&" within [from, to) that begin no reference XML defines: the
  // parser drops such a one ("AT&T" reads as "ATT") or keeps the name after
  // it as written, where another reader would refuse the document.
  void checkAmpersands(size_t from, size_t to)
  {
    // (Looked for within the range only: a document of many tags is one pass.)
    const std::string_view range = m_Text.substr(0, std::min(to, m_Text.size()));
    for (size_t at = range.find('&', from); result.line == 0 && at != std::string_view::npos;
         at = range.find('&', at + 1)) {
      if (at + 1 < m_Text.size() && m_Text[at + 1] == '#') {
        continue; // a character reference, decided on its own
      }
      if (startsWith(m_Text, at, "&amp;") || startsWith(m_Text, at, "&lt;") || startsWith(m_Text, at, "&gt;") ||
          startsWith(m_Text, at, "&quot;") || startsWith(m_Text, at, "&apos;")) {
        continue;
      }
      size_t p = at + 1;
      while (p < m_Text.size() && isNameByte((unsigned char)m_Text[p])) {
        ++p;
      }
      if (p > at + 1 && p < m_Text.size() && m_Text[p] == ';') {
        fail(at, "an entity XML does not define, " + quoted(m_Text.substr(at, p + 1 - at)) +
                     " (XML defines &amp; &lt; &gt; &quot; and &apos;; any character is written '&#' and its number)");
        continue;
      }
      // The word around it, as the user wrote it.
      size_t first = at, last = at + 1;
      while (first > 0 && at - first < 16 && !isWordEnd(m_Text[first - 1])) {
        --first;
      }
      while (last < m_Text.size() && last - at < 16 && !isWordEnd(m_Text[last])) {
        ++last;
      }
      fail(at, "a bare '&' in " + quoted(m_Text.substr(first, last - first)) +
                   ", which XML reads as the start of a reference: an ampersand is written '&amp;'");
    }
  }

  // The first declaration at the top level, ending before 'end', decides how
  // what follows it is read.
  void declared(size_t end)
  {
    if (result.latin1 && !isLatin1(result.encoding)) {
      m_AsciiFrom = end;
    }
  }

  void fail(size_t at, std::string fault)
  {
    result.line = 1 + int(std::count(m_Text.begin(), m_Text.begin() + std::ptrdiff_t(at), '\n'));
    result.fault = std::move(fault);
  }

  // The first thing at the top level that is no element, comment, declaration
  // or blanks.
  void strayAt(size_t at, std::string_view what)
  {
    if (result.topLevelLine == 0) {
      result.topLevelLine = 1 + int(std::count(m_Text.begin(), m_Text.begin() + std::ptrdiff_t(at), '\n'));
      constexpr size_t Shown = 40;
      result.topLevel = startsWith(what, "\xEF\xBB\xBF")
                            ? "a byte-order mark (U+FEFF)"
                            : escapedControls(what.substr(0, Shown)) + (what.size() > Shown ? "..." : "");
    }
  }

  static bool isNameByte(unsigned char c)
  {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':' || c >= 0x80;
  }
  static bool isWordEnd(char c) { return isSpace(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\0'; }

  static bool isLatin1(std::string_view encoding)
  {
    std::string upper(encoding);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; });
    for (const char *name : {"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "LATIN1", "LATIN-1", "L1"}) {
      if (upper == name) {
        return true;
      }
    }
    return false;
  }

private:
  void decide(size_t at)
  {
    const size_t n = m_Text.size();
    const bool hex = at + 2 < n && m_Text[at + 2] == 'x';
    const size_t digitsFrom = at + (hex ? 3 : 2);
    // The digits as XML writes them, up to the ";" they need.
    size_t end = digitsFrom;
    while (end < n && digitValue(m_Text[end]) < (hex ? 16u : 10u)) {
      ++end;
    }
    if (end >= n || m_Text[end] != ';') {
      // The parser refuses the document without saying why (or, with a ";"
      // further on, reads other digits than written): the cause is named.
      malformed(at, end, hex);
      return;
    }
    const std::string_view reference = m_Text.substr(at, end + 1 - at);
    // The number as written, held past 32 bits.
    uint64_t written = 0;
    bool beyond32 = false;
    for (size_t q = digitsFrom; q < end; ++q) {
      written = written * (hex ? 16 : 10) + digitValue(m_Text[q]);
      if (written > 0xffffffffu) {
        beyond32 = true;
        written = 0x100000000u;
      }
    }
    if (end == digitsFrom) {
      fail(at, "an empty reference " + quoted(reference) + ", which the parser would read as NUL");
    } else if (beyond32) {
      fail(at, "a character reference beyond 32 bits, which names no character (U+10FFFF is the last): " +
                   quoted(reference));
    } else if (written > 0x10ffff) {
      fail(at, "a character reference past U+10FFFF, the last character: " + quoted(reference));
    } else if (written >= 0xd800 && written <= 0xdfff) {
      fail(at, "a character reference to " + codePoint(written) + ", a surrogate, which is no character: " +
                   quoted(reference));
    } else if (written == 0) {
      fail(at, "a character reference to NUL, which no value can hold");
    }
  }

  // A "&#" not followed by decimal digits and ";", nor "&#x" by hexadecimal
  // digits and ";": what stands there, up to the first blank, quote or
  // markup (at most 32 bytes), and how XML writes a reference.
  void malformed(size_t at, size_t end, bool hex)
  {
    size_t last = end;
    while (last < m_Text.size() && last - at < 32 && !isWordEnd(m_Text[last]) && m_Text[last] != ';' &&
           m_Text[last] != '&') {
      ++last;
    }
    if (last < m_Text.size() && m_Text[last] == ';') {
      ++last;
    }
    const std::string_view written = m_Text.substr(at, last - at);
    std::string why;
    if (at + 2 < m_Text.size() && m_Text[at + 2] == 'X') {
      why = "a hexadecimal reference is written '&#x' in lower case";
    } else if (end < m_Text.size() && (m_Text[end] == '-' || m_Text[end] == '+') && end == at + (hex ? 3 : 2)) {
      why = "a reference's number takes no sign";
    } else if (end == at + (hex ? 3 : 2)) {
      why = hex ? "no hexadecimal digit follows '&#x'" : "no decimal digit follows '&#'";
    } else if (written.back() == ';') {
      why = quoted(m_Text.substr(end, 1)) + " is no " + (hex ? "hexadecimal" : "decimal") + " digit";
    } else {
      why = "no ';' closes it";
    }
    fail(at, "a malformed character reference " + quoted(written) + ": " + why +
                 " (XML writes a character '&#' decimal digits ';' or '&#x' hexadecimal digits ';'; an ampersand "
                 "is written '&amp;')");
  }

  std::string_view m_Text;
  size_t m_AsciiFrom = std::string_view::npos;
};

bool isNameStart(unsigned char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 127;
}

bool continuesName(unsigned char c)
{
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool startsWithNoCase(std::string_view text, size_t at, std::string_view word)
{
  if (text.size() - std::min(at, text.size()) < word.size()) {
    return false;
  }
  for (size_t k = 0; k < word.size(); ++k) {
    const char c = text[at + k];
    if (((c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c) != word[k]) {
      return false;
    }
  }
  return true;
}

size_t skipSpaces(std::string_view text, size_t p)
{
  while (p < text.size() && isSpace(text[p])) {
    ++p;
  }
  return p;
}

// The pseudo-attributes the parser takes from a declaration: the three it
// knows, by the start of their names in any case.
const std::string_view DeclarationNames[] = {"version", "encoding", "standalone"};
constexpr int EncodingName = 1;

int declarationName(std::string_view text, size_t at)
{
  for (int k = 0; k < 3; ++k) {
    if (startsWithNoCase(text, at, DeclarationNames[k])) {
      return k;
    }
  }
  return -1;
}

using PseudoAttributes = std::vector<std::pair<int, std::string>>;

// The declaration at 'at' ("<?xml", any case) as the parser reads it: from
// after "<?xml", at a ">" it ends; else past blanks a name starting with one
// of the three is read with "=" and a value in quotes (or up to a blank, "/"
// or ">" without them), and anything else is passed over up to a blank or a
// ">". False where the parser gives up, and with it the rest of the document.
bool parserReading(std::string_view text, size_t at, size_t &end, PseudoAttributes &read)
{
  const size_t n = text.size();
  size_t p = at + 5;
  while (p < n) {
    if (text[p] == '>') {
      end = p + 1;
      return true;
    }
    p = skipSpaces(text, p);
    const int kind = declarationName(text, p);
    if (kind < 0) {
      while (p < n && text[p] != '>' && !isSpace(text[p])) {
        ++p;
      }
      continue;
    }
    while (p < n && continuesName((unsigned char)text[p])) {
      ++p;
    }
    p = skipSpaces(text, p);
    if (p >= n || text[p] != '=') {
      return false;
    }
    p = skipSpaces(text, p + 1);
    if (p >= n) {
      return false;
    }
    std::string value;
    if (text[p] == '"' || text[p] == '\'') {
      const size_t close = text.find(text[p], p + 1);
      if (close == std::string_view::npos || close + 1 >= n) {
        return false;
      }
      value = text.substr(p + 1, close - p - 1);
      p = close + 1;
    } else {
      while (p < n && !isSpace(text[p]) && text[p] != '/' && text[p] != '>') {
        if (text[p] == '"' || text[p] == '\'') {
          return false;
        }
        value += text[p++];
      }
    }
    read.emplace_back(kind, std::move(value));
  }
  return false;
}

// The same declaration read as XML is written: "<?xml", then names with "="
// and a value in quotes, a blank before each, then "?>" (or ">"). An
// instruction whose target only begins with "xml" ("<?xml-stylesheet ...?>")
// is read up to its "?>" and gives none. Empty when read, else why not.
// A name that is one of the three in another case goes to 'otherCase'.
std::string plainReading(std::string_view text, size_t at, size_t &end, PseudoAttributes &read,
                         std::string &otherCase)
{
  const size_t n = text.size();
  size_t p = at + 2;
  while (p < n && continuesName((unsigned char)text[p])) {
    ++p;
  }
  if (p != at + 5) {
    const size_t close = text.find("?>", p);
    if (close == std::string_view::npos) {
      return "it has no end";
    }
    end = close + 2;
    return "";
  }
  while (true) {
    const size_t from = p;
    p = skipSpaces(text, p);
    if (p >= n) {
      return "it has no end";
    }
    if (startsWith(text, p, "?>") || text[p] == '>') {
      end = p + (text[p] == '>' ? 1 : 2);
      return "";
    }
    if (p == from || !isNameStart((unsigned char)text[p])) {
      return "a name without a blank before it";
    }
    const size_t name = p;
    while (p < n && continuesName((unsigned char)text[p])) {
      ++p;
    }
    const int kind = declarationName(text, name);
    if (kind >= 0 && otherCase.empty() && p - name == DeclarationNames[kind].size() &&
        text.substr(name, p - name) != DeclarationNames[kind]) {
      otherCase = text.substr(name, p - name);
    }
    p = skipSpaces(text, p);
    if (p >= n || text[p] != '=') {
      return "a name without its value";
    }
    p = skipSpaces(text, p + 1);
    if (p >= n || (text[p] != '"' && text[p] != '\'')) {
      return "a value not in quotes";
    }
    const size_t close = text.find(text[p], p + 1);
    if (close == std::string_view::npos) {
      return "a value without its closing quote";
    }
    if (kind >= 0) {
      read.emplace_back(kind, std::string(text.substr(p + 1, close - p - 1)));
    }
    p = close + 1;
  }
}

// The declaration at 'at' read one way: its end and the encoding it names
// ("" when none), or a fault.
struct Declaration
{
  size_t end = 0;
  std::string encoding;
  std::string fault;
};

Declaration readDeclaration(std::string_view text, size_t at)
{
  Declaration d;
  size_t parserEnd = 0, plainEnd = 0;
  PseudoAttributes parsed, plain;
  std::string otherCase;
  const bool parses = parserReading(text, at, parserEnd, parsed);
  const std::string why = plainReading(text, at, plainEnd, plain, otherCase);
  // Shown up to where either reading ends it, else up to its first ">".
  size_t shownEnd = parses ? parserEnd : why.empty() ? plainEnd : text.find('>', at);
  shownEnd = shownEnd == std::string_view::npos ? text.size() : std::max(shownEnd, at + 1);
  const std::string shown = quoted(text.substr(at, shownEnd - at), 60);
  if (!parses) {
    d.fault = "an XML declaration the parser cannot read, which would end the document there: " + shown;
    return d;
  }
  d.end = parserEnd;
  // XML names are read in their case: another reader takes "<?XML" for an
  // instruction and refuses "ENCODING=".
  if (text.substr(at + 2, 3) != "xml") {
    d.fault = "an XML declaration written '" + escapedControls(text.substr(at, 5)) +
              "', where XML writes '<?xml' in lower case: " + shown;
    return d;
  }
  if (!otherCase.empty()) {
    d.fault = "an XML declaration naming '" + escapedControls(otherCase) + "', where XML writes '" +
              std::string(DeclarationNames[declarationName(otherCase, 0)]) + "' in lower case: " + shown;
    return d;
  }
  const std::string_view whole = text.substr(at, parserEnd - at);
  if (std::any_of(whole.begin() + 1, whole.end(), [](char c) {
        return c == '&' || c == '<' || static_cast<unsigned char>(c) >= 0x80;
      })) {
    d.fault = "an XML declaration holding a reference, a '<' or a byte past ASCII: " + shown;
    return d;
  }
  if (std::count_if(parsed.begin(), parsed.end(), [](const auto &a) { return a.first == EncodingName; }) > 1) {
    d.fault = "an XML declaration that gives its encoding twice: " + shown;
    return d;
  }
  if (!why.empty()) {
    d.fault = "an XML declaration the parser would read otherwise than written (" + why + "): " + shown;
    return d;
  }
  if (plainEnd != parserEnd || plain != parsed) {
    d.fault = "an XML declaration the parser would read otherwise than written (a name inside another's value, "
              "or a '>' in one): " +
              shown;
    return d;
  }
  for (const auto &[kind, value] : parsed) {
    if (kind == EncodingName) {
      d.encoding = value;
    }
  }
  return d;
}

// Whether the parser reads a document declared in 'encoding' as UTF-8: no
// encoding named, or UTF-8 (or UTF8), in any case.
bool namesUtf8(const std::string &encoding)
{
  return encoding.empty() || (encoding.size() == 5 && startsWithNoCase(encoding, 0, "utf-8")) ||
         (encoding.size() == 4 && startsWithNoCase(encoding, 0, "utf8"));
}

// The name of the element whose start tag opens at 'lt', as a message shows it.
std::string elementName(std::string_view text, size_t lt)
{
  size_t name = lt + 1;
  while (name < text.size() && continuesName((unsigned char)text[name])) {
    ++name;
  }
  return escapedControls(text.substr(lt + 1, std::min<size_t>(name - lt - 1, 40)));
}

// The first byte of 'text' that begins no valid UTF-8 character; npos when none.
size_t findInvalidUtf8(std::string_view text)
{
  for (size_t k = 0; k < text.size();) {
    if (static_cast<unsigned char>(text[k]) < 0x80) {
      ++k;
      continue;
    }
    char32_t code = 0;
    const size_t length = utf8Char(text, k, code);
    if (length == 0) {
      return k;
    }
    k += length;
  }
  return std::string_view::npos;
}

// The line of byte 'at' (from 1).
int lineOf(std::string_view text, size_t at)
{
  return 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(std::min(at, text.size())), '\n'));
}

} // namespace

XmlReferences readXmlReferences(std::string_view whole, XmlTopLevel rule)
{
  // The parser reads up to the first NUL byte: what follows is lost, and
  // what it cuts is not "never closed" but cut.
  const size_t nul = whole.find('\0');
  const bool cut = nul != std::string_view::npos;
  const std::string_view text = whole.substr(0, nul);
  const size_t n = text.size();
  Scan scan(text);
  bool encodingKnown = false;
  size_t i = 0;
  if (startsWith(text, "\xEF\xBB\xBF")) {
    scan.result.utf8From = 0;
    encodingKnown = true;
    i = 3;
  }
  // Blanks where the parser skips them at the top level (and, read as UTF-8,
  // a byte-order mark).
  auto strayText = [&](size_t from, size_t to) {
    for (size_t k = from; k < std::min(to, n); ++k) {
      if (isSpace(text[k])) {
        continue;
      }
      if (k >= scan.result.utf8From && startsWith(text, k, "\xEF\xBB\xBF")) {
        k += 2;
        continue;
      }
      const size_t lineEnd = text.find('\n', k);
      scan.strayAt(k, text.substr(k, std::min(std::min(to, n), lineEnd) - k));
      return;
    }
  };
  // A construct the file ends in: its fault, unless a NUL cut the file there.
  auto neverClosed = [&](size_t at, const std::string &fault) {
    if (!cut) {
      scan.fail(at, fault);
    }
  };
  // The start tags of the elements open, by their offsets.
  std::vector<size_t> open;
  bool elementAtTop = false;
  while (scan.result.line == 0 && i < n) {
    const size_t depth = open.size();
    const size_t lt = text.find('<', i);
    scan.check(i, lt);
    if (depth == 0) {
      strayText(i, lt);
    } else {
      scan.checkAmpersands(i, lt);
    }
    if (lt == std::string_view::npos) {
      break;
    }
    // Comments and character data hold no references.
    if (startsWith(text, lt, "<!--") || startsWith(text, lt, "<![CDATA[")) {
      const bool comment = text[lt + 2] == '-';
      const size_t end = text.find(comment ? "-->" : "]]>", lt + (comment ? 4 : 9));
      if (end == std::string_view::npos) {
        neverClosed(lt, comment ? std::string("a comment never closed: no '-->' follows its '<!--'") +
                                      (startsWith(text, lt, "<!--->") ? " ('<!--->' does not close itself)" : "") +
                                      ", which would hide everything after it"
                                : std::string("character data never closed: no ']]>' follows its '<![CDATA['"));
        break;
      }
      i = end + 3;
      if (depth == 0 && !comment) {
        scan.strayAt(lt, text.substr(lt, i - lt));
      }
      // A comment is not closed by "<!--->" or "<!-->" (as some editors
      // take them), nor by another "<!--": it would hide in silence what
      // stands up to the next "-->".
      if (comment && (startsWith(text, lt, "<!--->") || startsWith(text, lt, "<!-->"))) {
        scan.fail(lt, quoted(text.substr(lt, text[lt + 4] == '>' ? 5 : 6)) +
                          ", which XML reads as the start of a comment, not a whole one: it would hide everything "
                          "up to the next '-->' (line " +
                          std::to_string(lineOf(text, end)) + ")");
        break;
      }
      if (comment) {
        // (Its "-->" may be that of a "<!-->" or "<!--->".)
        const size_t inner = text.substr(0, end + 3).find("<!--", lt + 4);
        if (inner != std::string_view::npos) {
          scan.fail(lt, "a comment not closed before the next one opens (line " + std::to_string(lineOf(text, inner)) +
                            "): it would hide everything up to that one's '-->' (line " +
                            std::to_string(lineOf(text, end)) + ")");
          break;
        }
      }
      continue;
    }
    if (startsWith(text, lt, "</")) {
      const size_t end = text.find('>', lt + 2);
      i = end == std::string_view::npos ? n : end + 1;
      if (depth == 0) {
        scan.strayAt(lt, text.substr(lt, i - lt));
      } else {
        open.pop_back();
      }
      scan.check(lt, i);
      scan.checkAmpersands(lt, i);
      continue;
    }
    const unsigned char next = lt + 1 < n ? (unsigned char)text[lt + 1] : 0;
    // "<?" and a name: the declaration ("<?xml") or an instruction, which
    // ends at the first "?>" (the parser would end it at the first ">").
    if (next == '?' && lt + 2 < n && isNameStart((unsigned char)text[lt + 2])) {
      size_t target = lt + 2;
      while (target < n && continuesName((unsigned char)text[target])) {
        ++target;
      }
      if (target - lt - 2 != 3 || !startsWithNoCase(text, lt + 2, "xml")) {
        const size_t end = text.find("?>", target);
        if (end == std::string_view::npos) {
          neverClosed(lt, "an instruction never closed: no '?>' follows " + quoted(text.substr(lt, target - lt)) +
                              ", which would hide everything after it");
          break;
        }
        // One whose "?>" is missing would run on over what follows, up to
        // the next one's "?>".
        size_t inner = text.substr(0, end).find('<', target);
        while (inner != std::string_view::npos && inner + 1 < end && !isNameStart((unsigned char)text[inner + 1]) &&
               text[inner + 1] != '?' && text[inner + 1] != '!' && text[inner + 1] != '/') {
          inner = text.substr(0, end).find('<', inner + 1);
        }
        if (inner != std::string_view::npos) {
          scan.fail(lt, "an instruction holding markup (line " + std::to_string(lineOf(text, inner)) +
                            "), which would hide what stands up to its '?>' (line " +
                            std::to_string(lineOf(text, end)) + "): " + quoted(text.substr(lt, target - lt)) +
                            " ends at the first '?>'");
          break;
        }
        i = end + 2;
        scan.result.instructions.emplace_back(lt, i);
        continue;
      }
    }
    if (isXmlDeclarationAt(text, lt)) {
      const Declaration declaration = readDeclaration(text, lt);
      if (!declaration.fault.empty()) {
        scan.fail(lt, declaration.fault);
        break;
      }
      i = declaration.end;
      scan.check(lt, i);
      if (depth == 0 && !encodingKnown) {
        // The first declaration at the top level decides for what follows it.
        encodingKnown = true;
        scan.result.encoding = declaration.encoding;
        if (namesUtf8(declaration.encoding)) {
          scan.result.utf8From = i;
        } else if (elementAtTop) {
          scan.fail(lt, "an XML declaration of the encoding " + quoted(declaration.encoding) +
                            " after the first element, which would be read otherwise than those after it");
          break;
        } else {
          scan.result.latin1 = true;
        }
        scan.declared(i);
      }
      continue;
    }
    if (!xmlStartsElement(next)) {
      // A document type, an instruction or an unknown construct, up to the first ">".
      const size_t end = text.find('>', lt + 1);
      i = end == std::string_view::npos ? n : end + 1;
      const std::string_view construct = text.substr(lt, i - lt);
      if (depth > 0) {
        // Inside an element the parser keeps such a construct as an unknown
        // node, which every reader passes over: what it holds up to its
        // first ">" (a whole element, as in "<<path .../>") would be lost.
        scan.fail(lt, quoted(construct.substr(0, construct.find('\n')), 40) +
                          " inside the element '<" + elementName(text, open.back()) +
                          ">' opens no element, comment or instruction: it would be passed over with what stands up "
                          "to its first '>' (an element's name starts with a letter or '_' right after the '<'; a "
                          "'<' in text is written '&lt;')");
        break;
      }
      if (depth == 0) {
        // A drawing's or a mesh's document type, before its root, is read
        // past when it declares nothing of its own.
        const bool documentType = startsWith(construct, "<!DOCTYPE");
        if (documentType && construct.find('[') != std::string_view::npos) {
          scan.fail(lt, "a document type with declarations of its own, which are not read: " + quoted(construct, 60));
          break;
        }
        if (!(documentType && rule == XmlTopLevel::OneRoot && !elementAtTop)) {
          scan.strayAt(lt, construct);
        }
      }
      scan.check(lt, i);
      continue;
    }
    // A start tag, its quoted values possibly holding ">": one level deeper
    // until its end tag, unless it ends in "/>".
    if (depth == 0 && elementAtTop && rule == XmlTopLevel::OneRoot && scan.result.topLevelLine == 0) {
      const size_t lineEnd = text.find('\n', lt);
      scan.strayAt(lt, text.substr(lt, (lineEnd == std::string_view::npos ? n : lineEnd) - lt));
    }
    elementAtTop = elementAtTop || depth == 0;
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
    if (p >= n) {
      neverClosed(lt, "a tag never closed: no '>' ends " + quoted(text.substr(lt, p - lt)));
      break;
    }
    if (text[p - 1] != '/') {
      open.push_back(lt);
    }
    i = p + 1;
    scan.check(lt, i);
    scan.checkAmpersands(lt, i);
  }
  if (scan.result.line == 0 && !open.empty() && !cut) {
    const std::string element = elementName(text, open.front());
    scan.fail(open.front(),
              "the element '<" + element + ">' is never closed: the file ends before its '</" + element + ">'");
  }
  if (!scan.result.latin1) {
    // Read as UTF-8: the parser steps over as many bytes as a byte past ASCII
    // announces, so one of another encoding (a Latin-1 letter) would take
    // the characters after it, a quote or a '<' among them.
    const size_t bad = findInvalidUtf8(text);
    if (bad != std::string_view::npos && (scan.result.line == 0 || lineOf(text, bad) < scan.result.line)) {
      size_t first = bad, last = bad + 1;
      while (first > 0 && bad - first < 16 && !Scan::isWordEnd(text[first - 1])) {
        --first;
      }
      while (last < n && last - bad < 16 && !Scan::isWordEnd(text[last])) {
        ++last;
      }
      scan.fail(bad, "a byte that is no UTF-8, " + escapedControls(text.substr(bad, 1)) + " in " +
                         quoted(text.substr(first, last - first)) + ", in a document read as UTF-8 (" +
                         (scan.result.encoding.empty() ? std::string("it declares no other encoding")
                                                       : "it declares " + quoted(scan.result.encoding)) +
                         "): save it in UTF-8, or declare encoding=\"ISO-8859-1\" if it is written in Latin-1");
    }
  }
  if (cut) {
    // The first NUL, unless an earlier line holds another fault.
    const int line = 1 + int(std::count(text.begin(), text.end(), '\n'));
    if (scan.result.line == 0 || scan.result.line > line) {
      scan.result.line = line;
      scan.result.fault = "a NUL byte, which no XML document holds: the parser would stop there, losing everything "
                          "after it (a file cut short by a crash may end in such bytes)";
    }
  }
  return scan.result;
}

} // namespace CppHelpers
} // namespace Cadmo
