// Localization of interface texts.
#include "Localization.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Cadmo/System/File.h"

namespace {

// Interface texts are looked up by their English wording. Translation files are decoded from UTF-8
// into UTF-16 pairs, held in one dictionary per language code, and a match is encoded back to
// UTF-8. Selecting a language and loading its file are separate steps: lookups for a code find
// nothing until loadTranslations has run for it. The free translate goes through this pointer,
// which is neither owned nor locked, so the object must outlive its use here.
Localization *g_Localization = nullptr;

} // namespace

bool utf8ToUtf16(const std::string &in, std::u16string &out)
{
  out.clear();
  out.reserve(in.size());
  const unsigned char *s = reinterpret_cast<const unsigned char *>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      len = 4;
    } else {
      // Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong
      // forms, and 0xF5 upwards would pass U+10FFFF.
      return false;
    }
    // A sequence cut off by the end of the text is refused before the loop below reads its missing
    // bytes.
    if (i + len > n) {
      return false;
    }
    for (size_t k = 1; k < len; ++k) {
      const unsigned cc = s[i + k];
      if ((cc & 0xC0) != 0x80) {
        return false;
      }
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
      // sign.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are invalid.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    if (cp >= 0x10000) {
      // The 20 bits left after the subtraction are split into two halves: U+1F600 becomes 0xF600,
      // written as D83D DE00.
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return true;
}

std::string utf16ToUtf8(const std::u16string &in)
{
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t cp = in[i];
    // The length is tested before the next unit is read, so a high surrogate at the very end falls
    // to the branch for lone ones.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      // The reverse of the split in utf8ToUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. The extra increment skips the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD; // a lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string readUtf8File(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::u16string();
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string bytes = buffer.str();
  // Text mode: CR LF reads as LF.
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A carriage return left at the end of a line would become part of the key, which would then
    // match no interface text. One without a line feed after it is kept.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      continue;
    }
    text.push_back(bytes[i]);
  }
  // Left in place, the mark would become the first character of the first key.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text.erase(0, 3);
  }
  std::u16string out;
  utf8ToUtf16(text, out); // stops at the first invalid sequence
  return out;
}

Localization::Localization()
    : m_Codes{"en", "es", "fr"},
      m_Names{u"English", u"Espa\u00F1ol", u"Fran\u00E7ais"},
      m_Fonts{"Cousine-Regular.ttf", "Cousine-Regular.ttf", "Cousine-Regular.ttf"}
{
}

std::string Localization::systemLanguage()
{
  const char *names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string locale;
  for (const char *name : names) {
    const char *v = std::getenv(name);
    // The first variable that is set and not empty decides, even if its language is not supported:
    // LC_ALL=C hides LANG=fr_FR.
    if (v != nullptr && v[0] != '\0') {
      locale = v;
      break;
    }
  }
  // "fr_CA.UTF-8" gives "fr". Without a separator the whole text is taken, so "C" matches nothing
  // below and gives the empty text.
  const std::string language = locale.substr(0, locale.find_first_of("_.@"));
  if (language == "zh") {
    return "ch";
  }
  if (language == "en" || language == "es" || language == "fr") {
    return language;
  }
  return std::string();
}

void Localization::selectLanguage(const std::string &code)
{
  std::string chosen = code;
  if (chosen.empty()) {
    chosen = systemLanguage();
    if (chosen.empty()) {
      chosen = "en";
    }
  }
  for (size_t i = 0; i < m_Codes.size(); ++i) {
    if (m_Codes[i] == chosen) {
      m_Current = int32_t(i);
      break;
    }
  }
  std::cerr << "[Localization] language used \"" << chosen << "\"\n";
  m_Selected = true;
}

std::string Localization::currentLanguage() const
{
  if (m_Current < 0 || size_t(m_Current) >= m_Codes.size()) {
    return m_Codes.front();
  }
  return m_Codes[size_t(m_Current)];
}

void Localization::loadTranslations(const std::string &code, const std::string &path)
{
  if (!Cadmo::System::File::exists(path)) {
    return;
  }
  const std::u16string text = readUtf8File(path);
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // A final line feed ends the last line; it does not start an empty one.
  if (!text.empty() && text.back() == u'\n') {
    lines.pop_back();
  }
  // An empty file still produced one empty line above, which would otherwise be stored as an empty
  // key.
  if (text.empty()) {
    return;
  }
  size_t i = 0;
  while (i < lines.size()) {
    const std::u16string &key = lines[i];
    // Only this one line is skipped, and the next is again read as a key. A "##" in a translation
    // line is ordinary text. Blank lines are not skipped, so one in a key's place takes the
    // following line as its translation.
    if (key.find(u"##") != std::u16string::npos) {
      ++i;
      continue;
    }
    const std::u16string translation = i + 1 < lines.size() ? lines[i + 1] : std::u16string();
    // The first pair for a code creates its dictionary, so translate can tell a code without pairs
    // by its absence.
    m_Dictionaries[code][key] = translation;
    i += 2;
  }
}

std::string Localization::translate(const std::string &code, const std::string &text) const
{
  std::u16string wide;
  if (!utf8ToUtf16(text, wide)) {
    return text;
  }
  auto dictionary = m_Dictionaries.find(code);
  if (dictionary == m_Dictionaries.end()) {
    return text;
  }
  // The match is exact on the whole text, including case and blanks.
  auto entry = dictionary->second.find(wide);
  if (entry == dictionary->second.end()) {
    return text;
  }
  return utf16ToUtf8(entry->second);
}

void setGlobalLocalization(Localization *localization) { g_Localization = localization; }

Localization *globalLocalization() { return g_Localization; }

std::string translate(const std::string &text)
{
  if (g_Localization == nullptr) {
    return text;
  }
  // The language is asked for on each call, so a later selectLanguage takes effect with the next
  // text.
  return g_Localization->translate(g_Localization->currentLanguage(), text);
}
