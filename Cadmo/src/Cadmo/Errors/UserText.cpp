/*
 * Strips developer details from an error message by applying three regular expressions in turn,
 * each to the previous result.
 */
#include "Cadmo/Errors/UserText.h"

#include <regex>

namespace Cadmo {
namespace Errors {

std::string userText(const std::string &message)
{
  static const std::regex caller("\n  \\[caller\\] file [^\n]*");
  static const std::regex location(", file [^ ,\n]+, line [0-9]+");
  // "[Class::function] - ", "Class::function - ", "TriangleMesh - ".
  static const std::regex function("^(\\[[^\\] \n]+\\]|[A-Za-z_][A-Za-z0-9_:<>]*) - ");
  std::string text = std::regex_replace(message, caller, "");
  text = std::regex_replace(text, location, "");
  return std::regex_replace(text, function, "", std::regex_constants::format_first_only);
}

} // namespace Errors
} // namespace Cadmo
