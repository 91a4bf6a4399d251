// Character references of XML texts decided as the parser reads them: each
// document either holds a reference the parser would not read as written
// (found with its line, whatever comes before the root element) or is read by
// the parser exactly as written.
#include "Cadmo/CppHelpers/XmlReferences.h"
#include "Cadmo/CppHelpers/XmlText.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

using Cadmo::CppHelpers::readXmlReferences;

namespace {

const char *const Utf8 = "<?xml version=\"1.0\" ?>\n";
const char *const Latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// The value of attribute v of the root element, as the parser reads it.
std::string parsedValue(const std::string &text)
{
  TiXmlDocument doc;
  Cadmo::CppHelpers::parseXmlText(doc, text);
  const TiXmlElement *root = doc.RootElement();
  const std::string *v = root != nullptr ? root->Attribute(std::string("v")) : nullptr;
  return v != nullptr ? *v : std::string("<none>");
}

} // namespace

TEST(XmlReferences, EachIsReadAsWrittenOrFoundWithItsLine)
{
  struct Case
  {
    std::string prolog; // before "<r v=\"...\"/>" on the line after
    std::string value;
    std::string fault;  // "" when read as written
    std::string read;   // the parser's value then
  };
  const Case cases[] = {
    // Read as written.
    {Utf8, "a&#65;&#x42;&#x00e9;&#8232;", "", "aAB\xC3\xA9\xE2\x80\xA8"},
    {Utf8, "&#x10FFFF;&#00000000000000000000065;", "", "\xF4\x8F\xBF\xBF" "A"},
    {"", "&#65;&#233;", "", "A\xE9"}, // no declaration: a reference is one byte
    {Latin1, "&#255;", "", "\xFF"},
    {"\xEF\xBB\xBF", "&#256;", "", "\xC4\x80"}, // a byte-order mark: UTF-8
    {"<!-- < -->\n<?xml version=\"1.0\"?>\n", "&#256;", "", "\xC4\x80"},
    {"<?xml-stylesheet href=\"s\"?>\n<?xml version=\"1.0\" encoding=\"latin1\"?>\n", "&#256;", "", "\xC4\x80"},
    // NUL, however the parser comes to it.
    {Utf8, "y&#0;z", "a character reference to NUL, which no value can hold", ""},
    {Utf8, "y&#;z", "a character reference to NUL, which no value can hold", ""},
    {Utf8, "y&#x;z", "a character reference to NUL, which no value can hold", ""},
    {Utf8, "y&#x100000000;z", "a character reference to NUL, which no value can hold", ""},
    {"", "y&#256;z", "a character reference to NUL, which no value can hold", ""},
    {Latin1, "y&#256;z", "a character reference to NUL, which no value can hold", ""},
    // A "<" in a comment or instruction before the root hides nothing.
    {"<!-- a < b -->\n", "y&#0;z", "a character reference to NUL, which no value can hold", ""},
    {"<?pi a < b ?>\n", "y&#0;z", "a character reference to NUL, which no value can hold", ""},
    {std::string(Latin1) + "<!-- < -->\n", "y&#256;z", "a character reference to NUL, which no value can hold", ""},
    // No character: dropped, wrapped round or stored as no UTF-8 by the parser.
    {Utf8, "y&#99999999;z", "a character reference past U+10FFFF, the last character: '&#99999999;'", ""},
    {Utf8, "y&#x110000;z", "a character reference past U+10FFFF, the last character: '&#x110000;'", ""},
    {Utf8, "y&#4294967296;z",
     "a character reference beyond 32 bits, which names no character (U+10FFFF is the last): '&#4294967296;'", ""},
    {Utf8, "y&#x10000000A;z",
     "a character reference beyond 32 bits, which names no character (U+10FFFF is the last): '&#x10000000A;'", ""},
    {Utf8, "y&#xD800;z", "a character reference to U+D800, a surrogate, which is no character: '&#xD800;'", ""},
    {Utf8, "y&#57343;z", "a character reference to U+DFFF, a surrogate, which is no character: '&#57343;'", ""},
    // Beyond a byte where a reference stands for one.
    {Latin1, "y&#321;z",
     "a character reference to U+0141 in a document not read as UTF-8, where a reference stands for one byte: "
     "'&#321;'",
     ""},
    // Other digits than written.
    {Utf8, "y&#x1x2;z", "a malformed character reference, which the parser would read as another: '&#x1x2;'", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prolog + " " + c.value);
    const std::string text = c.prolog + "<r\n v=\"" + c.value + "\"/>\n";
    const auto references = readXmlReferences(text);
    const int line = 2 + int(std::count(c.prolog.begin(), c.prolog.end(), '\n'));
    if (c.fault.empty()) {
      EXPECT_EQ(references.line, 0) << references.fault;
      EXPECT_EQ(parsedValue(text), c.read);
    } else {
      EXPECT_EQ(references.line, line);
      EXPECT_EQ(references.fault, c.fault);
    }
  }
}

TEST(XmlReferences, OnlyWhereTheParserReadsThemAndFromWhereAsUtf8)
{
  // Comments and character data hold none; text and every attribute do.
  EXPECT_EQ(readXmlReferences("<r><!-- &#0; --><![CDATA[&#0;]]></r>").line, 0);
  EXPECT_EQ(readXmlReferences("<r>\n\nx&#0;</r>").line, 3);
  EXPECT_EQ(readXmlReferences("<r a='1' b='&#0;'/>").line, 1);
  // A reference the parser refuses itself is left to it.
  EXPECT_EQ(readXmlReferences("<r v=\"&#65\"/>").line, 0);
  EXPECT_EQ(readXmlReferences("<r v=\"&#1a;\"/>").line, 0);
  // Nothing past a NUL byte, which ends the parser's text.
  EXPECT_EQ(readXmlReferences(std::string("<r/>\0&#0;", 9)).line, 0);

  EXPECT_EQ(readXmlReferences("<r/>").utf8From, std::string::npos);
  EXPECT_EQ(readXmlReferences("\xEF\xBB\xBF<r/>").utf8From, 0u);
  EXPECT_EQ(readXmlReferences("<!-- c --><?xml version='1.0'?><r/>").utf8From, 31u);
  EXPECT_EQ(readXmlReferences("<?xml version='1.0' encoding='ISO-8859-1'?><?xml version='1.0'?><r/>").utf8From,
            std::string::npos);
  // A declaration inside an element decides nothing.
  EXPECT_EQ(readXmlReferences("<r><?xml version='1.0'?></r>").utf8From, std::string::npos);
}

// A long prolog and many distinct references are read in one pass (asking
// the parser once per reference took minutes for such a text).
TEST(XmlReferences, ManyReferencesAfterALongPrologAreOnePass)
{
  std::string text = std::string(Utf8) + "<!-- " + std::string(1 << 20, '<') + " -->\n<r v=\"";
  for (int k = 1; k < 60000; ++k) {
    text += "&#" + std::to_string(k < 0xd800 ? k : k + 0x800) + ";";
  }
  text += "&#0;\"/>\n";
  const auto references = readXmlReferences(text);
  EXPECT_EQ(references.line, 3);
  EXPECT_EQ(references.fault, "a character reference to NUL, which no value can hold");
}
