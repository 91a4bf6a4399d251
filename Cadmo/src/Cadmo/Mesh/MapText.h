// Character-level reading of brush map text (entities of quoted key/value
// pairs and braced primitives), shared by the map reader and the area-file
// reader for its companion map.
#pragma once

#include "Cadmo/CppHelpers/FileStream.h"
#include "Cadmo/Math/Tuple.h"

#include <string>

namespace Cadmo {
namespace Mesh {
namespace MapText {

// Reads up to and including 'c'; false at the end of the file.
bool skipTo(Cadmo::CppHelpers::FileStream &s, char c);
// Reads up to and including the next character of 'set' and returns it;
// -1 at the end of the file.
int skipToAny(Cadmo::CppHelpers::FileStream &s, const char *set);
// The text up to the next 'c' (consumed, not included); false when the file
// ends first.
bool readUntil(Cadmo::CppHelpers::FileStream &s, char c, std::string &out);
// After an opening double quote: the key up to its closing quote, then the
// value between the next pair of quotes, leading blanks of both dropped.
// False when the file ends first.
bool readKeyValue(Cadmo::CppHelpers::FileStream &s, std::string &key, std::string &value);
// Up to three blank-separated decimal numbers of 'text' into 'origin'; the
// components after the last number read stay as they were.
void parseOrigin(const std::string &text, v3f &origin);
// After the opening brace of a block: reads to its matching closing brace;
// false at the end of the file.
bool skipBlock(Cadmo::CppHelpers::FileStream &s);

} // namespace MapText
} // namespace Mesh
} // namespace Cadmo
