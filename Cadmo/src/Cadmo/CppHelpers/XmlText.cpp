#include "Cadmo/CppHelpers/XmlText.h"

#include <tinyxml.h>

#include <algorithm>

namespace Cadmo {
namespace CppHelpers {

void parseXmlText(TiXmlDocument &doc, const std::string &text, bool utf8)
{
  const TiXmlEncoding encoding = utf8 ? TIXML_ENCODING_UTF8 : TIXML_DEFAULT_ENCODING;
  // Only a step from one of the last XmlTextPadding - 1 bytes can pass the
  // terminating zero, and only a byte past ASCII announces more than one
  // byte: a text whose tail is ASCII is parsed in place.
  const size_t tail = std::min(text.size(), XmlTextPadding - 1);
  if (std::all_of(text.end() - std::ptrdiff_t(tail), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    doc.Parse(text.c_str(), nullptr, encoding);
    return;
  }
  // The terminating zero of c_str() comes after these: the longest step from
  // the last byte of the text lands on a zero inside the buffer.
  std::string padded;
  padded.reserve(text.size() + XmlTextPadding);
  padded.append(text).append(XmlTextPadding, '\0');
  doc.Parse(padded.c_str(), nullptr, encoding);
}

} // namespace CppHelpers
} // namespace Cadmo
