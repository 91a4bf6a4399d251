// Texts handed to the XML parser: documents read as before, and a text that
// ends inside a UTF-8 sequence is an error read within the text's buffer (the
// valgrind run of this test shows it).
#include "Cadmo/CppHelpers/XmlText.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

using Cadmo::CppHelpers::parseXmlText;

TEST(XmlText, DocumentsReadAsBefore)
{
  TiXmlDocument doc;
  parseXmlText(doc, "<?xml version=\"1.0\"?>\n<a k=\"\xC3\xA9\">x \xE2\x82\xAC \xF0\x9F\x98\x80</a>");
  ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
  ASSERT_NE(doc.RootElement(), nullptr);
  EXPECT_STREQ(doc.RootElement()->Attribute("k"), "\xC3\xA9");
  EXPECT_STREQ(doc.RootElement()->GetText(), "x \xE2\x82\xAC \xF0\x9F\x98\x80");

  TiXmlDocument legacy;
  parseXmlText(legacy, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>");
  ASSERT_FALSE(legacy.Error()) << legacy.ErrorDesc();
  EXPECT_STREQ(legacy.RootElement()->GetText(), "\xE9");
}

TEST(XmlText, TextsEndingInsideACharacterAreErrors)
{
  for (const char *end : {"\xC3", "\xE2", "\xE2\x82", "\xF0", "\xF0\x9F", "\xF0\x9F\x98"}) {
    for (const char *start : {"<a>", "<?xml version=\"1.0\"?>\n<a>", "<a k=\"", "<a><!-- ", "<"}) {
      TiXmlDocument doc;
      parseXmlText(doc, std::string(start) + end);
      EXPECT_TRUE(doc.Error()) << start;
    }
  }
}
