/*
 * Turns stored base64 text back into bytes: characters become six-bit values, four of them are
 * gathered into a group, and a full group is written out as three bytes.
 */
#include "Cadmo/GLHelpers/ShaderSource.h"

namespace Cadmo {
namespace GLHelpers {

// "#version 430 core\n"
const char *const VersionHeaderPiece = "I3ZlcnNpb24gNDMwIGNvcmUK";

namespace {

int sextet(char c)
{
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

} // namespace

std::string loadShaderSource(const std::string &piece)
{
  std::string text;
  text.reserve(piece.size() / 4 * 3 + 2);
  int group[4];
  int n = 0;
  for (char c : piece) {
    int v = sextet(c);
    if (v < 0)
      break; // "=" or a character outside the alphabet ends the text
    group[n++] = v;
    if (n == 4) {
      text.push_back(char((group[0] << 2) | (group[1] >> 4)));
      text.push_back(char(((group[1] & 15) << 4) | (group[2] >> 2)));
      text.push_back(char(((group[2] & 3) << 6) | group[3]));
      n = 0;
    }
  }
  // A last group cut short ends up here. "QUI=" leaves n at 3 with the values 16, 20 and 8, which
  // give 65 and 66, the text "AB".
  if (n >= 2)
    text.push_back(char((group[0] << 2) | (group[1] >> 4)));
  if (n == 3)
    text.push_back(char(((group[1] & 15) << 4) | (group[2] >> 2)));
  return text;
}

} // namespace GLHelpers
} // namespace Cadmo
