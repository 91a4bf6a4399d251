// How deep an XML text nests its elements, measured before the XML parser sees
// it: the parser recurses once per nested element (and so does the freeing of
// its tree), so a document nested deep enough would exhaust the stack.
// Readers of XML files (settings, meshes, drawings) refuse deeper documents
// before parsing.
#pragma once

#include <cstddef>
#include <string>

namespace Cadmo {
namespace CppHelpers {

// The nesting the system's XML readers accept.
constexpr size_t XmlMaxNesting = 256;

// True when the parser, reading 'text', cannot nest elements deeper than
// 'maxDepth'. The measure follows the parser's reading of tags, comments,
// character data and declarations; a declaration whose quotes could make the
// two readings part ways is refused (false) rather than guessed.
bool xmlNestingWithin(const std::string &text, size_t maxDepth = XmlMaxNesting);

} // namespace CppHelpers
} // namespace Cadmo
