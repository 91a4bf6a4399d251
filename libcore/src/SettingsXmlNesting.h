// How deep an XML text nests its elements, measured before the XML parser sees
// it: the parser recurses once per nested element (and so does the freeing of
// its tree), so a document nested deep enough would exhaust the stack.
// Settings documents are flat, with at most a root element around them.
#pragma once

#include <cstddef>
#include <string>

namespace SettingsXml {

// The nesting settings documents may have.
constexpr size_t MaxNesting = 256;

// True when the parser, reading 'text', cannot nest elements deeper than
// 'maxDepth'. The measure follows the parser's reading of tags, comments,
// character data and declarations; a declaration whose quotes could make the
// two readings part ways is refused (false) rather than guessed.
bool nestingWithin(const std::string &text, size_t maxDepth = MaxNesting);

} // namespace SettingsXml
