// The numeric character references of an XML text ("&#65;", "&#x41;") as the
// XML parser reads them, decided in one pass over the text before it is
// parsed: which ones the parser would read as another character than the
// one written (or as none), and from where it reads them as UTF-8; in the
// same pass, its declarations as the parser reads them (and so the encoding
// the document is read in), and what stands at its top level besides
// elements, comments and blanks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Cadmo {
namespace CppHelpers {

// What a document may hold at its top level besides comments, instructions
// and blanks: any number of elements (a settings file), or one root element
// with a document type before it (a drawing, a mesh).
enum class XmlTopLevel
{
  Elements,
  OneRoot,
};

struct XmlReferences
{
  // The byte from which the parser, left to itself, would turn references
  // into UTF-8: 0 after a byte-order mark, the end of the first declaration
  // at the top level when that names UTF-8 or no encoding;
  // std::string_view::npos when never. Before it a reference would stand for
  // one byte: the system's readers therefore parse every document as UTF-8
  // (parseXmlText), where a reference names a Unicode character whatever the
  // declared encoding.
  size_t utf8From = std::string_view::npos;
  // True when the first declaration at the top level names another encoding
  // (ISO-8859-1, or one whose texts hold only ASCII here): every byte of the
  // document, written or referred to, is then the character of that number
  // (latin1ToUtf8 gives the text in UTF-8). Nothing but comments and blanks
  // stands before such a declaration.
  bool latin1 = false;
  // The encoding that declaration names, as the parser reads it ("" when none).
  std::string encoding;
  // The first reference or declaration the parser would not read as written,
  // by its line (from 1; 0 when every one reads as written) and why, e.g. "a
  // character reference to NUL, which no value can hold".
  int line = 0;
  std::string fault;
  // The first thing at the top level, outside every element, that is not an
  // element, a comment, an instruction, a declaration or blanks (text,
  // "&amp;", a "<" that opens no element, a document type, character data,
  // an end tag without its start; with XmlTopLevel::OneRoot a second element,
  // while a document type without declarations of its own may stand before
  // the root), by its line (0 when none) and as written, cut after 40 bytes.
  // The parser stops at text there, losing the rest.
  int topLevelLine = 0;
  std::string topLevel;
  // The processing instructions ("<?xml-stylesheet ...?>" and any other
  // target but xml), each from its "<?" to past its "?>": the parser reads
  // them as declarations or up to their first ">", so the readers blank
  // them out before parsing.
  std::vector<std::pair<size_t, size_t>> instructions;
};

// The references of 'text' (its line ends as line feeds) outside comments
// and character data, as the parser reads them. A reference fails when the
// parser reads it as NUL ("&#0;", and an empty one, "&#;" or "&#x;"), when it
// names no character (a surrogate, a number past U+10FFFF, which the parser
// either drops or wraps round from 32 bits: "&#x10000000A;" would read as a
// line feed), or when the parser would read other digits than are written
// ("&#x1x2;"). One the parser refuses itself (digits of no number, no ";")
// is left to it.
// Every declaration ("<?xml ...?>") is read as the parser reads it, and
// fails unless that reading is the plain one: pseudo-attributes in quotes,
// separated by blanks, the encoding at most once, no reference, "<", ">" or
// byte past ASCII in them. One that decides the encoding fails after an
// element, and so does a byte past ASCII where a declared encoding other than
// ISO-8859-1 would be read.
// A NUL byte, a comment, character data or an instruction never closed, a
// bare "&" or an entity XML does not define, an element never closed, and a
// declaration written in upper case are faults by their lines too.
XmlReferences readXmlReferences(std::string_view text, XmlTopLevel rule = XmlTopLevel::Elements);

} // namespace CppHelpers
} // namespace Cadmo
