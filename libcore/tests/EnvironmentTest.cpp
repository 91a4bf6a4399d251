// The environment: per-user folder, preferences file and script paths.
#include <gtest/gtest.h>

#include <filesystem>

#include "Environment.h"
#include "SettingsTestHelpers.h"

using settings_test::readFile;
using settings_test::ScratchHome;
using settings_test::writeFile;

TEST(Environment, PerUserFolderFollowsXdgThenHome)
{
  {
    ScratchHome home("env_home");
    EXPECT_EQ(getAppDataFolder(), (home.folder() / ".config" / "Korvan").string());
    EXPECT_TRUE(std::filesystem::is_directory(home.folder() / ".config" / "Korvan"));
  }
  {
    ScratchHome home("env_xdg", true);
    EXPECT_EQ(getAppDataFolder(), (home.folder() / "xdg" / "Korvan").string());
    EXPECT_TRUE(std::filesystem::is_directory(home.folder() / "xdg" / "Korvan"));
  }
}

TEST(Environment, LastWriteWinsAndValuesKeepTheirBlanks)
{
  ScratchHome home("env_prefs");
  Environment env(nullptr);
  EXPECT_EQ(env.readPreference("use_plugins"), "");
  env.appendPreference("use_plugins", "1");
  env.appendPreference("selected_language", "es");
  env.appendPreference("use_plugins", "0");
  EXPECT_EQ(env.readPreference("use_plugins"), "0");
  EXPECT_EQ(env.readPreference("selected_language"), "es");
  env.appendPreference("last_used_printers", "My Printer, Other One");
  EXPECT_EQ(env.readPreference("last_used_printers"), "My Printer, Other One");
  env.appendPreference("note", "two\nlines");
  EXPECT_EQ(env.readPreference("note"), "two lines");
  const auto path = home.folder() / ".config" / "Korvan" / "korvan_settings.txt";
  EXPECT_EQ(readFile(path), "selected_language es\nuse_plugins 0\n"
                            "last_used_printers My Printer, Other One\nnote two lines\n");
  // No temporary file is left behind.
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(path.parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
  env.clearPreferences();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(env.readPreference("use_plugins"), "");
  env.clearPreferences(); // a missing file is fine
}

TEST(Environment, WritePreferencesReplacesTheWholeFileInOneGo)
{
  ScratchHome home("env_write");
  Environment env(nullptr);
  env.appendPreference("old_key", "1");
  env.appendPreference("use_plugins", "1");
  EXPECT_TRUE(env.writePreferences({{"selected_language", "en"}, {"use_plugins", "0"}, {"note", "a\nb"}}));
  const auto path = home.folder() / ".config" / "Korvan" / "korvan_settings.txt";
  EXPECT_EQ(readFile(path), "selected_language en\nuse_plugins 0\nnote a b\n");
  EXPECT_EQ(env.readPreference("old_key"), "");
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(path.parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
  // A file that cannot be replaced stays as it was.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "child");
  EXPECT_FALSE(env.writePreferences({{"use_plugins", "1"}}));
  EXPECT_TRUE(std::filesystem::is_directory(path / "child"));
}

TEST(Environment, HandWrittenFiles)
{
  ScratchHome home("env_hand");
  Environment env(nullptr, "prefs.txt");
  writeFile(home.folder() / ".config" / "Korvan" / "prefs.txt",
            "use_plugins 1\r\nselected_language use_plugins\r\nuse_plugins 0\r\nlonely\n");
  EXPECT_EQ(env.readPreference("use_plugins"), "0");
  EXPECT_EQ(env.readPreference("lonely"), "");
  EXPECT_EQ(env.readPreference("selected_language"), "use_plugins");
  EXPECT_EQ(env.readPreference("es"), "");
}

TEST(Environment, ScriptPaths)
{
  ScratchHome home("env_script");
  Environment env(nullptr);
  env.setScriptPath("C:\\scripts\\part.final.lua");
  EXPECT_EQ(env.scriptPathWithoutExtension(), "C:\\scripts\\part.final");
  EXPECT_EQ(env.scriptBaseName(), "part.final");
  env.setScriptPath("/home/me/models/cube.lua");
  EXPECT_EQ(env.scriptBaseName(), "cube");
  EXPECT_EQ(env.application(), nullptr);
}

namespace {
struct FakeHolder
{
  bool empty = true;
};
} // namespace

TEST(Environment, EmptyTreeIsAnEmptyHolder)
{
  ScratchHome home("env_tree");
  Environment env(nullptr);
  EXPECT_TRUE(env.emptyTree<FakeHolder>().empty);
}
