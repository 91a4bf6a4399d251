#include "Cadmo/CppHelpers/XmlText.h"

#include <tinyxml.h>

namespace Cadmo {
namespace CppHelpers {

void parseXmlText(TiXmlDocument &doc, std::string text)
{
  // The terminating zero of c_str() comes after these: the longest step from
  // the last byte of the text lands on a zero inside the buffer.
  text.append(XmlTextPadding, '\0');
  doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
}

} // namespace CppHelpers
} // namespace Cadmo
