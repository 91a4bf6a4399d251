// Localization: translates the English interface texts into the user's
// language from UTF-8 translation files (line pairs: English, then the
// translation; lines holding "##" are comments where a key is expected).
// Texts cross the interface as UTF-8 and are held as UTF-16 (char16_t).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Localization
{
public:
  Localization();

  // The user's interface language from LC_ALL, LC_MESSAGES, then LANG:
  // "ch", "en", "es", "fr", or the empty text.
  static std::string systemLanguage();

  // Chooses the language of 'code' (empty: the system's, else "en"); a code
  // not in the table keeps the current language. Reports the chosen code.
  void selectLanguage(const std::string &code);
  // The code of the current language ("en" until one was selected).
  std::string currentLanguage() const;
  bool selected() const { return m_Selected; }

  // Adds the pairs of the translation file at 'path' to the dictionary of
  // 'code'; later pairs replace earlier ones. A missing file adds nothing.
  void loadTranslations(const std::string &code, const std::string &path);
  // The translation of the UTF-8 'text' for 'code', or 'text' itself (also
  // when 'text' is not valid UTF-8).
  std::string translate(const std::string &code, const std::string &text) const;

  const std::vector<std::string> &languageCodes() const { return m_Codes; }
  const std::vector<std::u16string> &languageNames() const { return m_Names; }
  const std::vector<std::string> &languageFonts() const { return m_Fonts; }

private:
  std::vector<std::string> m_Codes;
  std::vector<std::u16string> m_Names;
  std::vector<std::string> m_Fonts;
  int32_t m_Current = 0;
  bool m_Selected = false;
  std::map<std::string, std::map<std::u16string, std::u16string>> m_Dictionaries;
};

// The whole UTF-8 text file as UTF-16: a carriage return before a line feed is
// dropped, a leading byte-order mark skipped, and decoding stops at the first
// invalid sequence. The empty text when the file cannot be opened.
std::u16string readUtf8File(const std::string &path);

// UTF-8 <-> UTF-16. utf8ToUtf16 returns false on invalid input (the text
// decoded before the fault is in 'out').
bool utf8ToUtf16(const std::string &in, std::u16string &out);
std::string utf16ToUtf8(const std::u16string &in);

// The process-wide localization the interface code translates through (set by
// the application after selecting the language; null before).
void setGlobalLocalization(Localization *localization);
Localization *globalLocalization();
// Translates 'text' into the current language of the global localization;
// 'text' itself when none is set.
std::string translate(const std::string &text);
