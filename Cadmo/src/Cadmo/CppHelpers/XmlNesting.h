// How deep an XML text nests its elements, measured before the XML parser sees
// it: the parser recurses once per nested element (and so does the freeing of
// its tree), so a document nested deep enough would exhaust the stack.
// Readers of XML files (settings, meshes, drawings) refuse deeper documents
// before parsing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Cadmo {
namespace CppHelpers {

// The nesting the system's XML readers accept.
constexpr size_t XmlMaxNesting = 256;

// True when the parser, reading 'text', cannot nest elements deeper than
// 'maxDepth'. The measure follows the parser's reading of tags, comments,
// character data and declarations; a declaration whose quotes could make the
// two readings part ways is refused (false) rather than guessed.
// When false, 'cause' (if given) gets why: the nesting, or the declaration.
bool xmlNestingWithin(const std::string &text, size_t maxDepth = XmlMaxNesting, std::string *cause = nullptr);

// The parser's reading of a construct by its opening: "<" followed by a
// letter, "_" or any byte from 127 up starts an element; any other "<!" or
// "<?" construct is read up to the first ">" ...
bool xmlStartsElement(unsigned char c);
// ... of which one opening with "<?xml", in any case, is a declaration.
bool isXmlDeclarationAt(std::string_view text, size_t at);

} // namespace CppHelpers
} // namespace Cadmo
