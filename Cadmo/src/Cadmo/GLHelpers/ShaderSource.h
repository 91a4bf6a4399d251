// Stored GLSL sources: the programs' texts are compiled into the module as
// base64 pieces (RFC 4648 alphabet, no line breaks) and decoded when a program is
// built. The pieces are kept as plain .glsl files and encoded at build time
// (zz_glsl_pieces in cmake/Zizadovi.cmake).
#pragma once

#include <string>

namespace Cadmo {
namespace GLHelpers {

// Decodes one stored piece. Decoding stops at the end, at the first "=" or at
// the first character outside the alphabet; a final group of two or three
// characters gives one or two bytes, a single final character nothing.
std::string loadShaderSource(const std::string &piece);

// The stored piece of the version header that starts every graphics program
// ("#version 430 core\n").
extern const char *const VersionHeaderPiece;

} // namespace GLHelpers
} // namespace Cadmo
