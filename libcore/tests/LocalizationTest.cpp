// Localization of interface texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Localization.h"
#include "SettingsTestHelpers.h"

using settings_test::writeFile;

namespace {

// Checks how interface texts are looked up: small files of alternating key and translation lines
// are loaded into a Localization, and translate must give the translation, or the key itself if
// there is none. Loading names its language code explicitly, while selectLanguage sets the current
// one, and the free translate works through the object registered as global. This helper empties
// its folder on each call, so nothing from an earlier case is left in it.
std::filesystem::path folder(const std::string &name)
{
  auto p = std::filesystem::absolute("loc_" + name);
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

Localization loaded(const std::string &content)
{
  const auto dir = folder("file");
  writeFile(dir / "es" / "interface.txt", content);
  Localization l;
  l.loadTranslations("es", (dir / "es" / "interface.txt").string());
  return l;
}

} // namespace

TEST(Localization, PairsCommentsAndMissingTexts)
{
  settings_test::ScratchFolder here("Localization_PairsCommentsAndMissingTexts");
  // A line starting with ## is skipped, but ## inside a translation stays. A last key without a
  // partner gets an empty text. A leading empty line is itself a key and shifts the pairs, so ""
  // gives Save and Guardar gives "". The byte order mark and carriage returns are dropped, and a
  // repeated key takes its last translation. The byte FF is not valid UTF-8: pairs before it are
  // kept, later ones are not.
  struct Case
  {
    const char *file, *key, *expected;
  } cases[] = {
      {"Save\nGuardar", "Save", "Guardar"},
      {"Save\nGuardar\n", "Load", "Load"},
      {"## comment\nSave\nGuardar ## ok\n", "Save", "Guardar ## ok"},
      {"## comment\nSave\nGuardar\n", "## comment", "## comment"},
      {"Save", "Save", ""},
      {"\nSave\nGuardar\n", "", "Save"},
      {"\nSave\nGuardar\n", "Guardar", ""},
      {"\xEF\xBB\xBFSave\r\nGuardar\r\n", "Save", "Guardar"},
      {"Save\nGuardar\nSave\nSalvar\n", "Save", "Salvar"},
      {"Caf\xC3\xA9\nCaf\xC3\xA9 \xF0\x9F\x98\x80\n", "Caf\xC3\xA9", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"Save\nGuardar\nBad\n\xFF\nLater\nNo\n", "Save", "Guardar"},
      {"Save\nGuardar\nBad\n\xFF\nLater\nNo\n", "Later", "Later"},
  };
  for (const Case &c : cases) {
    Localization l = loaded(c.file);
    EXPECT_EQ(l.translate("es", c.key), c.expected) << c.file;
  }
}

TEST(Localization, LaterFilesWinAndUnknownCodesPassThrough)
{
  settings_test::ScratchFolder here("Localization_LaterFilesWinAndUnknownCodesPassThrough");
  const auto dir = folder("two");
  writeFile(dir / "a.txt", "Save\nGuardar\nOpen\nAbrir\n");
  writeFile(dir / "b.txt", "Save\nSalvar\n");
  Localization l;
  l.loadTranslations("es", (dir / "a.txt").string());
  l.loadTranslations("es", (dir / "b.txt").string());
  // A missing file must leave the texts loaded so far as they were.
  l.loadTranslations("es", (dir / "missing.txt").string());
  EXPECT_EQ(l.translate("es", "Save"), "Salvar");
  EXPECT_EQ(l.translate("es", "Open"), "Abrir");
  EXPECT_EQ(l.translate("fr", "Save"), "Save");
  l.loadTranslations("xx", (dir / "a.txt").string()); // any code may own a dictionary
  EXPECT_EQ(l.translate("xx", "Open"), "Abrir");
  // Invalid UTF-8 comes back unchanged.
  EXPECT_EQ(l.translate("es", "Sa\xC3"), "Sa\xC3");
  // These bytes would encode the surrogate D800, which UTF-8 does not allow; the key before it
  // breaks off after a lead byte.
  EXPECT_EQ(l.translate("es", "\xED\xA0\x80"), "\xED\xA0\x80");
  EXPECT_EQ(readUtf8File((dir / "missing.txt").string()), u"");
}

TEST(Localization, SelectingLanguages)
{
  const char *saved = std::getenv("LANG");
  // Copied because later setenv calls may change the text that getenv pointed to.
  const std::string oldLang = saved ? saved : "";
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");

  Localization l;
  EXPECT_EQ(l.currentLanguage(), "en");
  EXPECT_FALSE(l.selected());
  testing::internal::CaptureStderr();
  l.selectLanguage("fr");
  l.selectLanguage("xx");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Localization] language used \"fr\"\n[Localization] language used \"xx\"\n");
  // xx was announced but not taken up, so fr from the call before stays current.
  EXPECT_EQ(l.currentLanguage(), "fr");
  EXPECT_TRUE(l.selected());

  ::setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(Localization::systemLanguage(), "");
  testing::internal::CaptureStderr();
  l.selectLanguage("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Localization] language used \"en\"\n");
  EXPECT_EQ(l.currentLanguage(), "en");

  ::setenv("LANG", "es_ES.UTF-8", 1);
  EXPECT_EQ(Localization::systemLanguage(), "es");
  ::setenv("LC_MESSAGES", "zh_CN.UTF-8", 1);
  // LC_MESSAGES goes before LANG, and zh is given as ch.
  EXPECT_EQ(Localization::systemLanguage(), "ch");
  testing::internal::CaptureStderr();
  l.selectLanguage("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Localization] language used \"ch\"\n");
  EXPECT_EQ(l.currentLanguage(), "en");
  ::unsetenv("LC_MESSAGES");
  if (saved) {
    ::setenv("LANG", oldLang.c_str(), 1);
  } else {
    ::unsetenv("LANG");
  }

  EXPECT_EQ(l.languageCodes(), (std::vector<std::string>{"en", "es", "fr"}));
  // Codes, names and fonts share their order, so index 1 is es and index 2 is fr in all three.
  EXPECT_EQ(l.languageNames()[1], u"Espa\u00F1ol");
  EXPECT_EQ(l.languageFonts()[2], "Cousine-Regular.ttf");
}

TEST(Localization, GlobalTranslate)
{
  settings_test::ScratchFolder here("Localization_GlobalTranslate");
  // With no object registered the key comes back unchanged.
  EXPECT_EQ(translate("Save"), "Save");
  const auto dir = folder("global");
  writeFile(dir / "es" / "interface.txt", "Save\nGuardar\n");
  Localization l;
  testing::internal::CaptureStderr();
  l.selectLanguage("es");
  testing::internal::GetCapturedStderr();
  l.loadTranslations("es", (dir / "es" / "interface.txt").string());
  setGlobalLocalization(&l);
  EXPECT_EQ(translate("Save"), "Guardar");
  // The global refers to a local object, so it has to be cleared before l is destroyed, or later
  // calls would use a dangling pointer.
  setGlobalLocalization(nullptr);
}
