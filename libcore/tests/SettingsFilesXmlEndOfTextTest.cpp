// XML settings files that end inside a UTF-8 sequence: unreadable documents,
// the parser reading nothing past the text (the valgrind run of this test
// shows it).
#include <gtest/gtest.h>

#include "EnumerableSettings.h"
#include "SettingsTestHelpers.h"

using settings_test::quietly;
using settings_test::writeFile;

TEST(SettingsFilesXmlEndOfText, DocumentEndingInsideACharacterIsUnreadable)
{
  settings_test::ScratchFolder here("SettingsFilesXmlEndOfText_DocumentEndingInsideACharacterIsUnreadable");
  EnumerableSettings s;
  float f = 1.0f;
  s.addFloatSetting(&f, nullptr, nullptr, "f", "", "C", "", 0);
  for (const char *lead : {"\xC3", "\xE2", "\xF0", "\xF0\x9F\x98"}) {
    writeFile("lead.xml", std::string("<?xml version=\"1.0\"?>\n<f value=\"2\">") + lead);
    std::string e = quietly([&] { EXPECT_FALSE(s.loadSettings("lead.xml")); });
    EXPECT_NE(e.find("[settings] Warning: could not read settings file 'lead.xml"), std::string::npos) << e;
    e = quietly([&] { EXPECT_EQ(s.readValueFromXmlFile("lead.xml", "f"), ""); });
    EXPECT_NE(e.find("could not read settings file"), std::string::npos) << e;
    EXPECT_EQ(f, 1.0f);
  }
}
