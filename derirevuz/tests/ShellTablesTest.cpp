// The application's load-time tables: the plugin allow-list and the interface
// font list.
#include "InterfaceFonts.h"
#include "PluginAllowList.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

TEST(ShellTables, TheAllowListHoldsThreeDistinctUpperCaseGuids)
{
  const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  std::set<std::string> distinct;
  for (const std::string &id : PluginAllowList) {
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, guid)) << id;
    EXPECT_TRUE(isPluginAllowListed(id));
    distinct.insert(id);
  }
  EXPECT_EQ(distinct.size(), 3u);
  // Byte for byte: another case or a longer text is not listed.
  std::string lower = PluginAllowList[0];
  for (char &c : lower) {
    c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  EXPECT_FALSE(isPluginAllowListed(lower));
  EXPECT_FALSE(isPluginAllowListed(PluginAllowList[1] + " "));
  EXPECT_FALSE(isPluginAllowListed(""));
}

TEST(ShellTables, TheFontListNamesTheInterfaceFontNotYetLoaded)
{
  ASSERT_EQ(InterfaceFonts.size(), 1u);
  EXPECT_EQ(InterfaceFonts.count("Cousine-Regular.ttf"), 1u);
  EXPECT_EQ(InterfaceFonts.at("Cousine-Regular.ttf"), 0);
}
