// Character references of XML texts decided as the parser reads them: each
// document either holds a reference the parser would not read as written
// (found with its line, whatever comes before the root element) or is read by
// the parser exactly as written.
#include "Cadmo/CppHelpers/XmlReferences.h"
#include "Cadmo/CppHelpers/XmlText.h"

#include "Cadmo/CppHelpers/TextChars.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

using Cadmo::CppHelpers::readXmlReferences;

namespace {

const char *const Utf8 = "<?xml version=\"1.0\" ?>\n";
const char *const Latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
// How a refusal of a malformed reference ends.
const std::string Writes =
    " (XML writes a character '&#' decimal digits ';' or '&#x' hexadecimal digits ';'; an ampersand is written "
    "'&amp;')";

// The value of attribute v of the root element, as the system's readers
// have the parser read it.
std::string parsedValue(std::string text)
{
  if (!Cadmo::CppHelpers::prepareXmlText(text, Cadmo::CppHelpers::XmlTopLevel::Elements, "a document").empty()) {
    return "<refused>";
  }
  TiXmlDocument doc;
  Cadmo::CppHelpers::parseXmlText(doc, text, true);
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
    // A reference names a Unicode character whatever the encoding (read in UTF-8).
    {"", "&#65;&#233;", "", "A\xC3\xA9"},
    {Latin1, "&#255;", "", "\xC3\xBF"},
    {"", "y&#256;z", "", "y\xC4\x80z"},
    {Latin1, "y&#256;z", "", "y\xC4\x80z"},
    {std::string(Latin1) + "<!-- < -->\n", "y&#321;z", "", "y\xC5\x81z"},
    {"\xEF\xBB\xBF", "&#256;", "", "\xC4\x80"}, // a byte-order mark: UTF-8
    {"<!-- < -->\n<?xml version=\"1.0\"?>\n", "&#256;", "", "\xC4\x80"},
    {"<?xml-stylesheet href=\"s\"?>\n<?xml version=\"1.0\" encoding=\"latin1\"?>\n", "&#256;", "", "\xC4\x80"},
    // NUL, however the parser comes to it.
    {Utf8, "y&#0;z", "a character reference to NUL, which no value can hold", ""},
    {Utf8, "y&#;z", "an empty reference '&#;', which the parser would read as NUL", ""},
    {Utf8, "y&#x;z", "an empty reference '&#x;', which the parser would read as NUL", ""},
    {Utf8, "y&#x100000000;z",
     "a character reference beyond 32 bits, which names no character (U+10FFFF is the last): '&#x100000000;'", ""},
    // A "<" in a comment or instruction before the root hides nothing.
    {"<!-- a < b -->\n", "y&#0;z", "a character reference to NUL, which no value can hold", ""},
    {"<?pi a < b ?>\n", "y&#0;z", "a character reference to NUL, which no value can hold", ""},
    // No character: dropped, wrapped round or stored as no UTF-8 by the parser.
    {Utf8, "y&#99999999;z", "a character reference past U+10FFFF, the last character: '&#99999999;'", ""},
    {Utf8, "y&#x110000;z", "a character reference past U+10FFFF, the last character: '&#x110000;'", ""},
    {Utf8, "y&#4294967296;z",
     "a character reference beyond 32 bits, which names no character (U+10FFFF is the last): '&#4294967296;'", ""},
    {Utf8, "y&#x10000000A;z",
     "a character reference beyond 32 bits, which names no character (U+10FFFF is the last): '&#x10000000A;'", ""},
    {Utf8, "y&#xD800;z", "a character reference to U+D800, a surrogate, which is no character: '&#xD800;'", ""},
    {Utf8, "y&#57343;z", "a character reference to U+DFFF, a surrogate, which is no character: '&#57343;'", ""},
    // Other digits than written, or none the parser reads: refused with why.
    {Utf8, "y&#x1x2;z", "a malformed character reference '&#x1x2;': 'x' is no hexadecimal digit" + Writes, ""},
    {Utf8, "y&#X33;z", "a malformed character reference '&#X33;': a hexadecimal reference is written '&#x' in "
                       "lower case" + Writes, ""},
    {Utf8, "y&#-51;z", "a malformed character reference '&#-51;': a reference's number takes no sign" + Writes, ""},
    {Utf8, "y&#+51;z", "a malformed character reference '&#+51;': a reference's number takes no sign" + Writes, ""},
    {Utf8, "y&#51 z", "a malformed character reference '&#51': no ';' closes it" + Writes, ""},
    {Utf8, "y&#xG;z", "a malformed character reference '&#xG;': no hexadecimal digit follows '&#x'" + Writes, ""},
    // A byte of another encoding where the document is read as UTF-8.
    {Utf8, "caf\xE9", "a byte that is no UTF-8, \\xe9 in 'caf\\xe9', in a document read as UTF-8 (it declares no "
                      "other encoding): save it in UTF-8, or declare encoding=\"ISO-8859-1\" if it is written in "
                      "Latin-1", ""},
    {Latin1, "caf\xE9", "", "caf\xC3\xA9"},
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
  // One the parser would refuse without a cause is refused with one.
  EXPECT_EQ(readXmlReferences("<r v=\"&#65\"/>").fault.rfind("a malformed character reference '&#65': no ';' closes "
                                                            "it", 0),
            0u);
  EXPECT_EQ(readXmlReferences("<r v=\"&#1a;\"/>").fault.rfind("a malformed character reference '&#1a;': 'a' is no "
                                                             "decimal digit", 0),
            0u);
  // A NUL byte ends the parser's text: it is the fault, on its line.
  EXPECT_EQ(readXmlReferences(std::string("<r/>\n\0&#0;", 10)).line, 2);
  EXPECT_EQ(readXmlReferences(std::string("<r/>\n\0&#0;", 10)).fault.find("a NUL byte"), 0u);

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

// Declarations are read as the parser reads them, or refused when that
// reading is not the plain one.
TEST(XmlReferences, DeclarationsReadOneWayOrRefused)
{
  struct Case
  {
    std::string declaration;
    std::string fault;    // part of the fault; "" when read
    std::string encoding; // when read
    bool latin1;
  };
  const Case cases[] = {
    {"<?xml version=\"1.0\"?>", "", "", false},
    {"<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>", "", "UTF-8", false},
    {"<?xml version=\"1.0\" encoding=\"utf8\"?>", "", "utf8", false},
    {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "", "ISO-8859-1", true},
    {"<?xml version=\"1.0\" encoding=\"latin1\">", "", "latin1", true},
    {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "", "windows-1252", true},
    // The encoding's word inside another value: the parser reads the value whole.
    {"<?xml version=\"1.0 encoding='ISO-8859-1'\"?>", "", "", false},
    {"<?xml-stylesheet href=\"s\"?>", "", "", false},
    // Refused.
    {"<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"ISO-8859-1\"?>", "gives its encoding twice", "", false},
    {"<?xml version=\"1.0\" encoding=ISO-8859-1?>", "(a value not in quotes)", "", false},
    {"<?xml version=\"1.0\" foo=\"x encoding='ISO-8859-1'\"?>", "a name inside another's value", "", false},
    {"<?xml version=\"1.0\" foo=\"encoding='ISO-8859-1'\"?>", "", "", false},
    // An instruction, read past: it declares nothing.
    {"<?xml-stylesheet encoding=\"ISO-8859-1\"?>", "", "", false},
    {"<?xml-stylesheet href=\"a>b\" encoding='x'?>", "", "", false},
    // XML names are read in their case.
    {"<?XML version=\"1.0\" encoding=\"latin1\">", "an XML declaration written '<?XML', where XML writes '<?xml' in "
     "lower case", "", false},
    {"<?xml version=\"1.0\" Encoding=\"utf8\"?>", "naming 'Encoding', where XML writes 'encoding' in lower case", "",
     false},
    {"<?xml VERSION=\"1.0\" ENCODING=\"ISO-8859-1\"?>", "naming 'VERSION', where XML writes 'version'", "", false},
    {"<?xml version=\"1.0\"encoding=\"ISO-8859-1\"?>", "(a name without a blank before it)", "", false},
    {"<?xml version=\"1.0\" foo=\"a>b\"?>", "a name inside another's value, or a '>' in one", "", false},
    {"<?xml version=\"1.0\" encoding=\"ISO&#45;8859-1\"?>", "holding a reference", "", false},
    {"<?xml version=\"1.0\" encoding=\"ISO-8859-1?>", "holding a reference, a '<'", "", false},
    {"<?xml version=\"1.0\" encoding=IS'O?>", "the parser cannot read", "", false},
    {"<?xml version=\"1.0\" encoding=\"I\xE9\"?>", "a byte past ASCII", "", false},
    {"<?xml version=\"1.0\" encoding=\"I\xC3\x89\"?>", "a byte past ASCII", "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.declaration);
    const std::string text = c.declaration + "\n<r v=\"&#233;\"/>\n";
    const auto references = readXmlReferences(text);
    if (c.fault.empty()) {
      EXPECT_EQ(references.line, 0) << references.fault;
      EXPECT_EQ(references.encoding, c.encoding);
      EXPECT_EQ(references.latin1, c.latin1);
    } else {
      EXPECT_EQ(references.line, 1);
      EXPECT_NE(references.fault.find(c.fault), std::string::npos) << references.fault;
      EXPECT_EQ(references.fault.find('\xE9'), std::string::npos);
    }
  }
  // A declared encoding other than ISO-8859-1 reads ASCII only; one naming
  // it after an element is refused.
  EXPECT_EQ(readXmlReferences("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<!-- \xE9 -->\n<r v=\"\xE9\"/>").fault,
            "a byte past ASCII, \\xe9, in a document declared 'windows-1252', which is read only as UTF-8 or "
            "ISO-8859-1");
  EXPECT_EQ(readXmlReferences("<a/>\n<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r/>").line, 2);
  EXPECT_EQ(readXmlReferences("<a/>\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>").line, 0);
}

// What stands at the top level besides elements, comments, declarations and
// blanks is found with its line, as written.
TEST(XmlReferences, WhatStandsOutsideEveryElement)
{
  const std::pair<std::string, std::string> cases[] = {
    {"<a v=\"1\"/>\n x\n<b v=\"2\"/>", "x"},
    {"<a v=\"1\"/>\n&amp; <b v=\"2\"/>", "&amp; "},
    {"<a v=\"1\"/>\n< s value=\"later\" />\n<b v=\"2\"/>", "< s value=\"later\" />"},
    {"<a v=\"1\"/>\n<!DOCTYPE a>", "<!DOCTYPE a>"},
    {"<a v=\"1\"/>\n<![CDATA[x]]>", "<![CDATA[x]]>"},
    {"<a v=\"1\"/>\n</a>", "</a>"},
    {"<a v=\"1\"/>\n\xEF\xBB\xBF<b/>", "a byte-order mark (U+FEFF)"},
    {"<a v=\"1\"/>\n" + std::string(60, 'y'), std::string(40, 'y') + "..."},
  };
  for (const auto &[text, stray] : cases) {
    SCOPED_TRACE(text);
    const auto references = readXmlReferences(text);
    EXPECT_EQ(references.topLevelLine, 2);
    EXPECT_EQ(references.topLevel, stray);
  }
  for (const char *text : {"<?xml version=\"1.0\"?>\n<!-- c -->\n<a v=\"x\"/> \t\v\f\n<!-- d --><b/>\n",
                           "<a v=\"1\"/>\n<?pi x?>\n<?xml-stylesheet href='a>b'?><b/>",
                           "\xEF\xBB\xBF<a/>\xEF\xBB\xBF<b/>", "<r> x &amp; <![CDATA[y]]> <?pi?> </r>", ""}) {
    EXPECT_EQ(readXmlReferences(text).topLevelLine, 0) << text;
  }
}

// Many random declarations before one element: each document is refused, or
// the text it holds is read as written (its references' characters, in
// UTF-8) the way the settings reader reads it: a document the check finds in
// ISO-8859-1 turned into UTF-8 and parsed as such.
TEST(XmlReferences, RandomDeclarationsAreNeverMisread)
{
  const std::vector<std::string> pieces = {
    "version", "encoding", "Encoding", "ENCODING", "standalone", "foo", "encodingx", "versionencoding", "=", " = ",
    "\"", "'", " ", "\t", "\n", "1.0", "UTF-8", "utf8", "ISO-8859-1", "latin1", "windows-1252", "yes", "?", ">",
    "/", "x", "encoding='ISO-8859-1'", "encoding=\"UTF-8\"", "encoding=ISO-8859-1", " encoding='latin1' ",
    "version=\"1.0\"", "\"1.0 encoding='ISO-8859-1'\"", "&#45;", "-stylesheet", "<",
  };
  struct Reference
  {
    const char *text;
    char32_t code;
  };
  const Reference references[] = {{"&#256;", 0x100}, {"&#x4E41;", 0x4E41}, {"&#x10032;", 0x10032}, {"&#233;", 0xE9},
                                  {"&#65;", 'A'},     {"&#x;", 0},         {"Q", 'Q'},           {"&#x35;", '5'}};
  std::mt19937 random(138);
  int accepted = 0, latin1 = 0;
  for (int k = 0; k < 50000; ++k) {
    std::string declaration = random() % 2 ? "<?xml" : "<?xml ";
    if (random() % 4 == 0) {
      declaration += random() % 2 ? " encoding=\"ISO-8859-1\"" : " version='1.0' encoding='latin1'";
    }
    const int count = int(random() % 12);
    for (int p = 0; p < count; ++p) {
      declaration += pieces[random() % pieces.size()];
    }
    declaration += random() % 3 ? "?>" : ">";
    std::string value;
    std::string expected;
    const int length = 1 + int(random() % 4);
    for (int p = 0; p < length; ++p) {
      const Reference &r = references[random() % std::size(references)];
      value += r.text;
      Cadmo::CppHelpers::appendUtf8(expected, r.code);
    }
    std::string text = declaration + "\n<r v=\"" + value + "\"/>\n";
    const auto found = readXmlReferences(text);
    SCOPED_TRACE(text);
    if (!Cadmo::CppHelpers::prepareXmlText(text, Cadmo::CppHelpers::XmlTopLevel::Elements, "a file").empty()) {
      continue;
    }
    ++accepted;
    latin1 += found.latin1 ? 1 : 0;
    TiXmlDocument doc;
    Cadmo::CppHelpers::parseXmlText(doc, text, true);
    if (doc.Error()) {
      continue; // refused by the parser
    }
    // Not lost, and read as written.
    const TiXmlElement *r = doc.FirstChildElement("r");
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->Attribute("v"), nullptr);
    ASSERT_EQ(std::string(r->Attribute("v")), expected);
  }
  // Enough of them are read for the test to mean something.
  EXPECT_GT(accepted, 2000);
  EXPECT_GT(latin1, 200);
  EXPECT_GT(accepted - latin1, 200);
}

// The same declarations before several elements, with comments (closed,
// never closed, "<!--->"), instructions, NUL bytes and stray text between
// and after them, and values holding references, entities and ampersands
// (bare, or beginning no entity XML defines): each document that holds a
// fault is refused; every other one is refused or read whole, each element
// there in its order with its value as written.
TEST(XmlReferences, RandomDocumentsAreReadWholeOrRefused)
{
  const std::vector<std::string> declarationPieces = {
    "version", "encoding", "ENCODING", "standalone", "=", " = ", "\"", "'", " ", "1.0", "UTF-8", "ISO-8859-1",
    "latin1", "?", ">", "encoding='ISO-8859-1'", "version=\"1.0\"", "-stylesheet", "<",
  };
  struct Piece
  {
    const char *text;
    size_t size;    // bytes of text (a NUL counts)
    bool fault;     // the document must be refused
  };
  // Between the elements and after the last.
  const Piece between[] = {
    {"", 0, false}, {"\n", 1, false}, {"<!-- c -->", 10, false}, {"<!-- a < b -->\n", 15, false},
    {"<!-- -- -->", 11, false}, {"<?xml-stylesheet href=\"a>b\"?>", 29, false}, {"<?pi x?>\n", 9, false},
    {"<!--->", 6, true}, {"<!-- open", 9, true}, {"\0", 1, true}, {"\n\0\0\0", 4, true}, {"x", 1, true},
    {"&amp;", 5, true}, {"<!DOCTYPE r>", 12, true}, {"<!-->", 5, true}, {"<!-- a <!-- b -->", 17, true},
  };
  struct Reference
  {
    const char *text;
    const char *read; // "" with fault
    bool fault;
  };
  const Reference values[] = {
    {"&#256;", "\xC4\x80", false}, {"&amp;", "&", false},  {"&lt;", "<", false},    {"&quot;", "\"", false},
    {"&apos;", "'", false},         {"&#x41;", "A", false}, {"Q", "Q", false},       {" ", " ", false},
    {"AT&T", "", true},             {"&T;", "", true},      {"&", "", true},         {"&amp", "", true},
    {"&nbsp;", "", true},           {"&#0;", "", true},     {"&#x;", "", true},      {"&#65", "", true},
  };
  std::mt19937 random(146);
  int read = 0, refused = 0, faults = 0;
  for (int k = 0; k < 50000; ++k) {
    std::string text;
    if (random() % 2) {
      text = random() % 2 ? "<?xml" : "<?xml ";
      if (random() % 3 == 0) {
        text += " encoding=\"ISO-8859-1\"";
      }
      const int count = int(random() % 6);
      for (int p = 0; p < count; ++p) {
        text += declarationPieces[random() % declarationPieces.size()];
      }
      text += random() % 4 ? "?>" : ">";
      text += "\n";
    }
    bool fault = false;
    std::vector<std::string> expected;
    const int elements = 1 + int(random() % 4);
    for (int e = 0; e <= elements; ++e) {
      const int stray = int(random() % 3);
      for (int p = 0; p < stray; ++p) {
        // Mostly harmless, so that most documents hold no fault.
        const Piece &piece = random() % 4 ? between[random() % 7] : between[random() % std::size(between)];
        text.append(piece.text, piece.size);
        fault = fault || piece.fault;
      }
      if (e == elements) {
        break;
      }
      std::string value, readValue;
      const int length = int(random() % 4);
      for (int p = 0; p < length; ++p) {
        const Reference &r = random() % 3 ? values[random() % 8] : values[random() % std::size(values)];
        value += r.text;
        readValue += r.read;
        fault = fault || r.fault;
      }
      text += "<s" + std::to_string(e) + " v=\"" + value + "\"/>";
      expected.push_back(readValue);
    }
    SCOPED_TRACE(::testing::PrintToString(text));
    std::string prepared = text;
    const std::string refusal =
        Cadmo::CppHelpers::prepareXmlText(prepared, Cadmo::CppHelpers::XmlTopLevel::Elements, "a file");
    if (fault) {
      ++faults;
      if (refusal.empty()) {
        TiXmlDocument doc;
        Cadmo::CppHelpers::parseXmlText(doc, prepared, true);
        ASSERT_TRUE(doc.Error()) << "a document with a fault is read";
      }
      continue;
    }
    if (!refusal.empty()) {
      // Only its declaration may be refused here.
      ASSERT_EQ(refusal.rfind("line 1: ", 0), 0u) << refusal;
      ++refused;
      continue;
    }
    TiXmlDocument doc;
    Cadmo::CppHelpers::parseXmlText(doc, prepared, true);
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    // Read whole: every element in its order, with its value as written.
    ++read;
    size_t e = 0;
    for (const TiXmlElement *s = doc.FirstChildElement(); s != nullptr; s = s->NextSiblingElement(), ++e) {
      ASSERT_LT(e, expected.size());
      ASSERT_EQ(s->ValueStr(), "s" + std::to_string(e));
      ASSERT_NE(s->Attribute("v"), nullptr);
      ASSERT_EQ(std::string(s->Attribute("v")), expected[e]);
    }
    ASSERT_EQ(e, expected.size());
  }
  // Enough of each for the test to mean something.
  EXPECT_GT(read, 10000);
  EXPECT_GT(faults, 10000);
  EXPECT_GT(refused, 500);
}

// What would end a document early or read a value otherwise than written is
// found with its line; a drawing's or mesh's one root stands alone.
TEST(XmlReferences, WhatEndsEarlyOrReadsOtherwiseIsFoundWithItsLine)
{
  const std::pair<std::string, std::string> faults[] = {
    {"<a v=\"1\"/>\n<!-- open\n<b v=\"2\"/>", "a comment never closed: no '-->' follows its '<!--'"},
    {"<a v=\"1\"/>\n<!--->\n<b v=\"2\"/>", "a comment never closed: no '-->' follows its '<!--' ('<!--->' does not"},
    {"<a v=\"1\"/>\n<!--->\n<b v=\"2\"/><!-- c -->", "'<!--->', which XML reads as the start of a comment"},
    {"<a v=\"1\"/>\n<!-- a\n<b v=\"2\"/><!-- c -->", "a comment not closed before the next one opens (line 3)"},
    {"<a v=\"1\"/>\n<![CDATA[ x", "character data never closed"},
    {"<a v=\"1\"/>\n<?pi x\n<b v=\"2\"/>", "an instruction never closed: no '?>' follows '<?pi'"},
    {"<a v=\"1\"/>\n<?pi x>\n<b v=\"2\"/><?pi?>", "an instruction holding markup (line 3)"},
    {std::string("<a v=\"1\"/>\n\0<b v=\"2\"/>", 21), "a NUL byte"},
    {std::string("<a v=\"1\"/>\n<b v=\"2\"/>\0\0\0", 23), "a NUL byte"},
    {"<a v=\"1\"/>\n<b v=\"AT&T\"/>", "a bare '&' in 'AT&T', which XML reads as the start of a reference: an "
                                     "ampersand is written '&amp;'"},
    {"<a v=\"1\"/>\n<b>x & y</b>", "a bare '&' in '&'"},
    {"<a v=\"1\"/>\n<b v=\"&nbsp;\"/>", "an entity XML does not define, '&nbsp;'"},
    {"<a v=\"1\"/>\n<r>\n<b v=\"2\"/>", "the element '<r>' is never closed: the file ends before its '</r>'"},
    {"<a v=\"1\"/>\n<b v=\"2\"", "a tag never closed: no '>' ends '<b v=\"2\"'"},
    {"<a v=\"1\"/>\n<!DOCTYPE a [<!ELEMENT a ANY>]>", "a document type with declarations of its own"},
  };
  for (const auto &[text, fault] : faults) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const auto references = readXmlReferences(text);
    EXPECT_EQ(references.line, 2);
    EXPECT_EQ(references.fault.find(fault), 0u) << references.fault;
  }
  // A NUL byte is the fault, not what it cuts.
  EXPECT_EQ(readXmlReferences(std::string("<a>\n<!-- \0 -->\n</a>", 18)).fault.find("a NUL byte"), 0u);
  // One root: a second element, text or a document type after it stands
  // outside; a document type before it is read past.
  using Cadmo::CppHelpers::XmlTopLevel;
  EXPECT_EQ(readXmlReferences("<!DOCTYPE svg>\n<?xml-stylesheet href='s'?>\n<svg/>\n<!-- c -->\n", XmlTopLevel::OneRoot)
                .topLevelLine,
            0);
  const auto second = readXmlReferences("<svg/>\n<svg v=\"2\"/>\n", XmlTopLevel::OneRoot);
  EXPECT_EQ(second.topLevelLine, 2);
  EXPECT_EQ(second.topLevel, "<svg v=\"2\"/>");
  EXPECT_EQ(readXmlReferences("<svg/>\n<!DOCTYPE svg>", XmlTopLevel::OneRoot).topLevelLine, 2);
  EXPECT_EQ(readXmlReferences("<a/>\n<!DOCTYPE a>").topLevelLine, 2);
  // A document in UTF-16 is named as such (not by its first NUL byte).
  for (const std::string &wide : {std::string("\xFF\xFE<\0a\0/\0>\0", 10), std::string("\0<\0a\0/\0>", 8)}) {
    std::string copy = wide;
    EXPECT_EQ(Cadmo::CppHelpers::prepareXmlText(copy, XmlTopLevel::OneRoot, "a file").find("line 1: a document in UTF-16"),
              0u);
  }
  // Blanked instructions keep their lines.
  std::string text = "<?xml-stylesheet href=\"a>b\"?>\n<?pi\nx?><a v=\"1\"/>";
  EXPECT_EQ(Cadmo::CppHelpers::prepareXmlText(text, XmlTopLevel::Elements, "a file"), "");
  EXPECT_EQ(text, std::string(29, ' ') + "\n    \n   <a v=\"1\"/>");
}
