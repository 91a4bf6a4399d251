// Elements of a settings XML text that carry many attributes (per-layer
// values: two or six per key) are read here in time linear in their size: the
// XML parser checks every new attribute against all earlier ones of its
// element, which is quadratic. Before parsing, each such element's attribute
// list is taken out of the text and replaced by one marker attribute naming
// its place in the lists kept here.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace SettingsXml {

// Elements with more attributes than this are read here.
constexpr size_t LongAttributeList = 32;

// The attribute that stands for a list taken out ("k": the list's index).
extern const char *const AttributeListMarker;

using AttributeList = std::vector<std::pair<std::string, std::string>>;

// Takes the attribute lists of the start tags of 'text' that hold more than
// LongAttributeList attributes (or one named AttributeListMarker) out of it,
// in document order, with their values decoded as the parser decodes them.
// False when such a list is not one the parser would read (a value without
// quotes, a malformed reference, a name given twice): the document is then
// unreadable. Expects a text whose nesting and references were checked
// (Cadmo::CppHelpers::xmlNestingWithin, readXmlReferences), and from that
// check the byte from which references become UTF-8 (before it, one byte).
bool takeLongAttributeLists(std::string &text, std::vector<AttributeList> &lists, size_t utf8From);

} // namespace SettingsXml
