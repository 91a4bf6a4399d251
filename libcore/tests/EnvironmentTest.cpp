// The environment: per-user folder, preferences file and script paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Environment.h"
#include "SettingsTestHelpers.h"

using settings_test::readFile;
using settings_test::ScratchHome;
using settings_test::writeFile;

// Checks an Environment against a real file system: the tests run in a throwaway home and compare
// the values read back with the bytes on disk and the text on the error stream. They cover where
// the per-user folder lies, how preference lines are added, replaced, removed and refused, and how
// a script path is split. The home is declared before the Environment, so it also outlives it. A
// failed write can be seen in two places, on stderr and in the list that takeWriteFailures hands
// over and empties.
TEST(Environment, PerUserFolderFollowsXdgThenHome)
{
  {
    // Each block has a home of its own, and the first is destroyed before the second is made, so
    // neither can satisfy the other's checks.
    ScratchHome home("env_home");
    EXPECT_EQ(getAppDataFolder(), (home.folder() / ".config" / "Korvan").string());
    EXPECT_TRUE(std::filesystem::is_directory(home.folder() / ".config" / "Korvan"));
  }
  {
    ScratchHome home("env_xdg", true);
    EXPECT_EQ(getAppDataFolder(), (home.folder() / "xdg" / "Korvan").string());
    // The folder has to exist on disk by now, not just be named in the returned path.
    EXPECT_TRUE(std::filesystem::is_directory(home.folder() / "xdg" / "Korvan"));
  }
}

TEST(Environment, LastWriteWinsAndValuesKeepTheirBlanks)
{
  ScratchHome home("env_prefs");
  Environment env(nullptr);
  // A key that was never written reads as an empty string, not as an error.
  EXPECT_EQ(env.readPreference("use_plugins"), "");
  env.appendPreference("use_plugins", "1");
  env.appendPreference("selected_language", "es");
  // Writing a key again drops its old line and puts the new one last, which is why the file
  // checked below starts with selected_language.
  env.appendPreference("use_plugins", "0");
  EXPECT_EQ(env.readPreference("use_plugins"), "0");
  EXPECT_EQ(env.readPreference("selected_language"), "es");
  // Key and value share a line with a blank between them, so a value with blanks of its own must
  // be split at the first one only to come back whole.
  env.appendPreference("last_used_printers", "My Printer, Other One");
  EXPECT_EQ(env.readPreference("last_used_printers"), "My Printer, Other One");
  // One line holds one preference. A line break kept inside a value would make "lines" look like a
  // key, so it is stored as a blank.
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
  // The answer must be empty again and not the earlier "0": no value may outlive the file it came
  // from.
  EXPECT_EQ(env.readPreference("use_plugins"), "");
  env.clearPreferences(); // a missing file is fine
}

TEST(Environment, WritePreferencesReplacesTheWholeFileInOneGo)
{
  ScratchHome home("env_write");
  Environment env(nullptr);
  env.appendPreference("old_key", "1");
  env.appendPreference("use_plugins", "1");
  // The list is the whole new content: old_key is not in it and vanishes, the lines follow the
  // order of the list, and the break in "a\nb" becomes a blank just as it does for a single
  // append.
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
  // A file cannot be renamed over a directory, which forces the write to fail. The child inside
  // shows that nothing was cleared away to make room.
  std::filesystem::create_directories(path / "child");
  EXPECT_FALSE(env.writePreferences({{"use_plugins", "1"}}));
  EXPECT_TRUE(std::filesystem::is_directory(path / "child"));
}

// The first line of a repeated key wins, and the repetition is said once.
TEST(Environment, UpdatePreferencesKeepsTheOtherKeysInTheirPlaces)
{
  ScratchHome home("env_update");
  Environment env(nullptr);
  const auto path = home.folder() / ".config" / "Korvan" / "korvan_settings.txt";
  // use_plugins stands on the third and sixth lines of this text, and an empty line ends it. After
  // the update the third line says 0, the sixth and the empty one are gone,
  // restricted_functionality is gone, and sync_tooltips comes last.
  writeFile(path, "selected_language en\nlast_used_printers Generic\nuse_plugins 1\nrestricted_functionality 1\n"
                  "selected_profile 2\nuse_plugins 0\nselected_material 1\n\n");
  // The first list sets keys and the second removes them. A key that is set stays where it was,
  // unlike with appendPreference, which moves it to the end.
  EXPECT_TRUE(env.updatePreferences({{"use_plugins", "0"}, {"selected_language", "en"}, {"sync_tooltips", "1"}},
                                    {"restricted_functionality"}));
  // Set keys keep their first place (later lines of theirs go), new ones
  // come last, removed ones go, the rest stays as it was.
  const std::string updated = "selected_language en\nlast_used_printers Generic\nuse_plugins 0\nselected_profile 2\n"
                              "selected_material 1\nsync_tooltips 1\n";
  EXPECT_EQ(readFile(path), updated);
  // The same values again: the same bytes.
  EXPECT_TRUE(env.updatePreferences({{"use_plugins", "0"}, {"selected_language", "en"}, {"sync_tooltips", "1"}},
                                    {"restricted_functionality"}));
  // sync_tooltips is now found in place and not added a second time, and removing a key that is
  // already gone still counts as success.
  EXPECT_EQ(readFile(path), updated);
}

TEST(Environment, HandWrittenFiles)
{
  ScratchHome home("env_hand");
  // The second argument names the file to use in the per-user folder in place of
  // korvan_settings.txt.
  Environment env(nullptr, "prefs.txt");
  const auto path = home.folder() / ".config" / "Korvan" / "prefs.txt";
  // The text mixes CRLF and LF endings, gives use_plugins three times (1, 0, 2), uses that same
  // word as a value, and has a key with no value.
  writeFile(path, "use_plugins 1\r\nselected_language use_plugins\r\nuse_plugins 0\r\nlonely\nuse_plugins 2\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(env.readPreference("use_plugins"), "1");
  // Read again so that a warning printed on every read would show up twice below.
  EXPECT_EQ(env.readPreference("use_plugins"), "1");
  EXPECT_EQ(env.readPreference("lonely"), "");
  // A key counts only at the start of its line, so the word use_plugins is an ordinary value here,
  // and the carriage return is not part of it.
  EXPECT_EQ(env.readPreference("selected_language"), "use_plugins");
  EXPECT_EQ(env.readPreference("es"), "");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string told = "[preferences] the key 'use_plugins' is given more than once in '" + path.string() +
                           "': its first value '1' is kept";
  EXPECT_NE(err.find(told), std::string::npos) << err;
  // When the first and the last match are at the same position, the text occurs exactly once.
  EXPECT_EQ(err.find(told), err.rfind(told)) << err;
  EXPECT_EQ(err.find("'selected_language'"), std::string::npos) << err;
}

// The preferences file kept as a link (as dotfile managers do) stays a link;
// the file it names gets the preferences and keeps its permission bits.
TEST(Environment, APreferencesFileThatIsALinkStaysALink)
{
  ScratchHome home("env_link");
  Environment env(nullptr);
  const auto path = home.folder() / ".config" / "Korvan" / "korvan_settings.txt";
  std::filesystem::create_directories(home.folder() / "dotfiles");
  const auto real = home.folder() / "dotfiles" / "korvan_settings.txt";
  writeFile(real, "use_plugins 1\n");
  // These bits differ from what a new file gets under the usual umask, so a replacement made
  // without copying them would be noticed.
  std::filesystem::permissions(real, std::filesystem::perms(0600));
  std::filesystem::create_directories(path.parent_path());
  // Renaming a new file over this path would put a regular file in place of the link, so both
  // kinds of write below have to work on the file the link names.
  std::filesystem::create_symlink(real, path);
  EXPECT_TRUE(env.writePreferences({{"selected_language", "en"}, {"use_plugins", "0"}}));
  env.appendPreference("ui_font_size", "15");
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(readFile(real), "selected_language en\nuse_plugins 0\nui_font_size 15\n");
  EXPECT_EQ(std::filesystem::status(real).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(env.readPreference("use_plugins"), "0");
}

TEST(Environment, ScriptPaths)
{
  ScratchHome home("env_script");
  Environment env(nullptr);
  // Only the last dot starts the extension, so "part.final" survives, and a backslash separates
  // folders even where the system itself uses slashes.
  env.setScriptPath("C:\\scripts\\part.final.lua");
  EXPECT_EQ(env.scriptPathWithoutExtension(), "C:\\scripts\\part.final");
  EXPECT_EQ(env.scriptBaseName(), "part.final");
  env.setScriptPath("/home/me/models/cube.lua");
  EXPECT_EQ(env.scriptBaseName(), "cube");
  // The null pointer given to the constructor comes back unchanged.
  EXPECT_EQ(env.application(), nullptr);
}

namespace {
// A freshly made one has empty set to true, so the check below holds when emptyTree returns a
// holder that nothing has filled.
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

TEST(Environment, APreferencesFileThatIsNoRegularFileIsNeitherReadNorWritten)
{
  ScratchHome home("env_fifo");
  Environment env(nullptr);
  const std::filesystem::path path = env.preferencesPath();
  // Opening a FIFO for reading normally blocks until a writer appears, so the kind of file must be
  // found out before such an open, or the reads below would hang.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string err = settings_test::quietly([&] {
    EXPECT_EQ(env.readPreference("use_plugins"), "");
    EXPECT_EQ(env.readPreference("selected_language"), "");
  });
  const std::string refusal = "the per-user file '" + path.string() + "' is a FIFO, not a regular file";
  EXPECT_NE(err.find("[preferences] " + refusal), std::string::npos) << err;
  EXPECT_EQ(err.find(refusal), err.rfind(refusal)) << err; // said once
  // Three ways of writing are tried. What became of the append shows only in the kept failures and
  // in the path still being a FIFO.
  err = settings_test::quietly([&] {
    env.appendPreference("use_plugins", "1");
    EXPECT_FALSE(env.updatePreferences({{"use_plugins", "1"}}));
    EXPECT_FALSE(env.writePreferences({{"use_plugins", "1"}}));
  });
  // The refusal was told when the file was read: the writes it stops do not
  // tell it again, and it is kept once.
  EXPECT_EQ(err.find(refusal), std::string::npos) << err;
  // Three stopped writes leave one entry, and taking the list empties it, so the second call finds
  // nothing.
  const std::vector<std::string> failures = env.takeWriteFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "[preferences] " + refusal + ": it is neither read nor written");
  EXPECT_TRUE(env.takeWriteFailures().empty());
  EXPECT_TRUE(std::filesystem::is_fifo(path));
  // A path where nothing exists yet is not refused, since the first write has to be able to create
  // the file.
  EXPECT_EQ(perUserFileRefusal((home.folder() / "none").string()), "");
}

TEST(Environment, AFailedWriteIsToldOnceAndNotPrintedWhenTheCallerTellsIt)
{
  // With false the environment prints the failure itself; with true the caller has taken that on
  // and stderr must stay free of it. The failure is kept for takeWriteFailures in both rounds.
  for (const bool caller : {false, true}) {
    ScratchHome home(caller ? "env_full_told" : "env_full_printed");
    Environment env(nullptr);
    env.setFailuresToldByCaller(caller);
    env.appendPreference("use_plugins", "0");
    std::string err;
    {
      // The writes in this block are meant to fail with "File too large". The block ends the limit
      // before the checks, so that the later update can succeed.
      test_support::FileGrowthLimit limit(8);
      err = settings_test::errorStreamOf([&] {
        env.appendPreference("selected_language", "a-long-language-code");
        EXPECT_FALSE(env.updatePreferences({{"selected_language", "another-long-code"}}));
        EXPECT_FALSE(env.writePreferences({{"selected_language", "a-third-long-code"}}));
      });
    }
    const std::string failure = "[preferences] could not save file '" + env.preferencesPath() + "'. File too large.";
    // Absence is compared with the flag, so the text must be there when caller is false and
    // missing when it is true.
    EXPECT_EQ(err.find(failure) == std::string::npos, caller) << err;
    // This holds in both rounds: if the text is absent, both searches give npos.
    EXPECT_EQ(err.find(failure), err.rfind(failure)) << err;
    EXPECT_EQ(env.takeWriteFailures(), std::vector<std::string>{failure});
    // After a write that worked, the same failure is news again.
    EXPECT_TRUE(env.updatePreferences({{"selected_language", "en"}}));
    {
      test_support::FileGrowthLimit limit(8);
      err = settings_test::errorStreamOf([&] { env.appendPreference("selected_language", "a-long-language-code"); });
    }
    EXPECT_EQ(err.find(failure) == std::string::npos, caller) << err;
    EXPECT_EQ(env.takeWriteFailures(), std::vector<std::string>{failure});
  }
}

TEST(Environment, AFailedWriteIsKeptWithItsCause)
{
  ScratchHome home("env_full");
  Environment env(nullptr);
  env.appendPreference("use_plugins", "0");
  {
    test_support::FileGrowthLimit limit(8);
    settings_test::errorStreamOf([&] { env.appendPreference("selected_language", "a-long-language-code"); });
  }
  const std::vector<std::string> failures = env.takeWriteFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "[preferences] could not save file '" + env.preferencesPath() + "'. File too large.");
  // The old content is still complete. Writing straight into the file would have truncated it
  // before the limit was hit.
  EXPECT_EQ(readFile(env.preferencesPath()), "use_plugins 0\n");
}

namespace {

// A preference's text, the range and kind asked for, and the value read or
// why it is ignored.
struct NumberPreferenceCase
{
  const char *text;
  double low, high;
  // When true, a fraction is refused even if it lies inside the range.
  bool whole;
  double value; // when 'why' is empty
  // Empty for an accepted value; otherwise the reason expected at the end of the message, and
  // 'value' is not looked at.
  const char *why;
};

class NumberPreferenceTest : public ::testing::TestWithParam<NumberPreferenceCase>
{
};

// Each case stores its text, then asks for the number twice. Both answers must agree, and the two
// reads together may print the refusal only once.
TEST_P(NumberPreferenceTest, HostileValuesAreIgnoredAndSaidOnceWithTheFile)
{
  const NumberPreferenceCase &c = GetParam();
  ScratchHome home("env_numbers");
  Environment env(nullptr);
  env.appendPreference("selected_profile", c.text);
  testing::internal::CaptureStderr();
  const std::optional<double> first = env.readNumberPreference("selected_profile", c.low, c.high, c.whole);
  const std::optional<double> again = env.readNumberPreference("selected_profile", c.low, c.high, c.whole);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, again);
  if (c.why[0] == '\0') {
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, c.value);
    EXPECT_EQ(err, "");
    return;
  }
  EXPECT_FALSE(first.has_value());
  const std::string said = "[preferences] selected_profile '" + std::string(c.text) + "' of '" + env.preferencesPath() +
                           "' ignored: " + c.why;
  // This has to stop the test on failure: if the text were missing, npos + 1 in the next check
  // would wrap to 0 and that check would pass for the wrong reason.
  ASSERT_NE(err.find(said), std::string::npos) << err;
  EXPECT_EQ(err.find(said, err.find(said) + 1), std::string::npos) << err;
}

// 1e400 exceeds the largest double, about 1.8e308, so it counts as not finite, while 99999999999
// is finite and only misses the range. 2.5 lies within 0 to 3 and fails for being a fraction. A
// leading blank or a trailing letter spoils the whole text, so " 1" and "1x" are not read as 1.
const NumberPreferenceCase s_NumberPreferences[] = {
    {"2", 0, 3, true, 2, ""},
    {"15.000000", 6, 96, false, 15, ""},
    {"99", 0, 3, true, 0, "outside 0 to 3"},
    {"-1", 0, 3, true, 0, "outside 0 to 3"},
    {"nan", 0, 3, true, 0, "not a finite number"},
    {"1e400", -2147483648.0, 2147483647.0, true, 0, "not a finite number"},
    {"99999999999", -2147483648.0, 2147483647.0, true, 0, "outside -2147483648 to 2147483647"},
    {"2.5", 0, 3, true, 0, "not a whole number"},
    {"1x", 0, 3, true, 0, "not a number"},
    {"yes", 0, 3, true, 0, "not a number"},
    {" 1", 0, 3, true, 0, "not a number"},
};

INSTANTIATE_TEST_SUITE_P(Environment, NumberPreferenceTest, ::testing::ValuesIn(s_NumberPreferences));

} // namespace
