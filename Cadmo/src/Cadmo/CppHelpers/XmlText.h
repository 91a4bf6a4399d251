// Cadmo::CppHelpers::parseXmlText: the one way the system's XML readers
// (meshes, drawings, settings) hand a document's text to the XML parser.
// Sizes in bytes.
#pragma once

#include <cstddef>
#include <string>

#include "Cadmo/CppHelpers/XmlReferences.h"

class TiXmlDocument;

namespace Cadmo {
namespace CppHelpers {

// Zero bytes put after a text before it is parsed. The parser steps over a
// UTF-8 sequence as long as its first byte announces (up to four bytes)
// before it looks at them, so a text that ends inside a sequence would have
// it read past its terminating zero.
constexpr size_t XmlTextPadding = 4;

// Parses 'text' into 'doc' in the parser's default encoding (UTF-8 unless
// the declaration names another), or as UTF-8 whatever it names when 'utf8'
// (a text turned into UTF-8 from the encoding it declares); the outcome is
// the document's (Error(), ErrorDesc(), ...). A text that may end inside a
// sequence is copied with the padding; any other is parsed in place.
void parseXmlText(TiXmlDocument &doc, const std::string &text, bool utf8 = false);

// Makes a document's text ready for parseXmlText(doc, text, true), or
// refuses it: "" when ready, else the cause with its line ("line 3: a
// comment never closed ..."). The text's line ends become line feeds (as the
// parser's own file reading makes them); its references, declarations, top
// level ('rule') and nesting are checked; its processing instructions
// ("<?xml-stylesheet ...?>") are blanked out (their line ends kept), and a
// document declared in ISO-8859-1 is turned into UTF-8. 'document' names
// the kind of file in a refusal ("a settings file", "a drawing").
std::string prepareXmlText(std::string &text, XmlTopLevel rule, const char *document);

} // namespace CppHelpers
} // namespace Cadmo
