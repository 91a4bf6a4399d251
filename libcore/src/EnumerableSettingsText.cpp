// Value texts of settings: the display text, the Lua literal, and setting a
// value from text with the setting's type and bounds.
#include "EnumerableSettings.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <iostream>

#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/Errors/Fatal.h"
#include "SettingValueCheck.h"
#include "SettingsTextFormat.h"

namespace {

using Cadmo::CppHelpers::isDigit;
using Cadmo::CppHelpers::isSpace;

// Turns setting values into text and text back into values. valueText gives the display form and
// writeSettingValueLua the Lua literal, both choosing by type once types out of range or without
// storage are dealt with. The other way, the calls that take a name find the record and pass it to
// the applyValueText that works on a record, which parses the text by type and sends numbers
// through SettingValueCheck. A choice not offered here goes through fallBackChoice, and
// storedChoice later gives the file its original text back.
size_t skipBlanks(const std::string &text, size_t pos)
{
  while (pos < text.size() && isSpace(text[pos])) {
    ++pos;
  }
  return pos;
}

// Reads a decimal number at 'pos' (after blanks): an optional sign, then digits
// or a point followed by a digit. Stops at the first character that cannot
// continue it. Returns false, leaving 'pos', when no number starts there.
bool readFloat(const std::string &text, size_t &pos, float &value)
{
  size_t p = skipBlanks(text, pos);
  const char *begin = text.data() + p;
  const char *end = text.data() + text.size();
  const char *q = begin;
  bool negative = false;
  if (q < end && (*q == '+' || *q == '-')) {
    negative = *q == '-';
    ++q;
  }
  // The sign is read by hand because from_chars takes no leading plus. Asking for a digit also
  // keeps out "inf", "nan" and a second sign, which from_chars would otherwise accept.
  const bool startsNumber =
      q < end && (isDigit(*q) || (*q == '.' && q + 1 < end && isDigit(q[1])));
  if (!startsNumber) {
    return false;
  }
  float v = 0.0f;
  // from_chars ignores the locale, so the point is the decimal sign everywhere. For "1.5mm" it
  // yields 1.5 and 'next' at the "m", where the tuple reader would go on.
  auto [next, ec] = std::from_chars(q, end, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the float range: a negative exponent underflows to 0, anything
    // else is the largest float (the bounds then apply).
    const std::string_view number(q, size_t(next - q));
    // On a range error from_chars leaves v unset by the text, so "1e-60" is made 0 and "1e60"
    // FLT_MAX; the sign is applied afterwards.
    const bool underflow = number.find("e-") != std::string_view::npos ||
                           number.find("E-") != std::string_view::npos;
    v = underflow ? 0.0f : FLT_MAX;
  } else if (ec != std::errc()) {
    return false;
  }
  value = negative ? -v : v;
  pos = size_t(next - text.data());
  return true;
}

// An int read like a stream reads one: optional sign and digits, stopping at
// the first other character ("7.9" gives 7); beyond the range it saturates.
bool readInt(const std::string &text, size_t &pos, int32_t &value)
{
  size_t p = skipBlanks(text, pos);
  const char *q = text.data() + p;
  const char *end = text.data() + text.size();
  bool negative = false;
  if (q < end && (*q == '+' || *q == '-')) {
    negative = *q == '-';
    ++q;
  }
  if (q >= end || !isDigit(*q)) {
    return false;
  }
  long long v = 0;
  while (q < end && isDigit(*q)) {
    // Further digits are consumed but no longer added once v is past 2147483648, so no length of
    // input overflows. "99999999999" stops at 9999999999 and is clamped to 2147483647 below.
    if (v <= (long long)INT_MAX + 1) {
      v = v * 10 + (*q - '0');
    }
    ++q;
  }
  if (negative) {
    v = -v;
  }
  value = int32_t(std::clamp<long long>(v, INT_MIN, INT_MAX));
  pos = size_t(q - text.data());
  return true;
}

void warnUnreadable(const ParameterNfo &nfo, const std::string &text)
{
  std::cerr << "[settings] cannot read a number from '" << text << "' for setting '" << nfo.name
            << "'; the value is unchanged" << std::endl;
}

std::string floatText(float v) { return SettingsTextFormat::g(double(v)); }

// The choice at the stored index clamped to the list; "" without choices.
std::string clampedChoice(const ParameterNfo &nfo)
{
  if (nfo.selections.empty() || nfo.rawptr == nullptr) {
    return std::string();
  }
  const int32_t i = *static_cast<const int32_t *>(nfo.rawptr);
  if (i < 0) {
    return nfo.selections.front();
  }
  if (size_t(i) >= nfo.selections.size()) {
    return nfo.selections.back();
  }
  return nfo.selections[size_t(i)];
}

} // namespace

// Names the four types that Setting has typed accessors for; any other, such as e_String, shows as
// "e_Unknown" in a mismatch message.
const char *EnumerableSettings::typeName(int32_t type)
{
  switch (type) {
  case e_Float:
    return "e_Float";
  case e_Int:
    return "e_Int";
  case e_Bool:
    return "e_Bool";
  case e_Select:
    return "e_Select";
  default:
    return "e_Unknown";
  }
}

std::string EnumerableSettings::valueText(const ParameterNfo &nfo)
{
  // The text "<error>" is also recognised by applyValueText, which skips it, so reading it back
  // changes nothing.
  if (nfo.type < 1 || nfo.type > 10) {
    return "<error>";
  }
  // A selection without storage is let through because clampedChoice handles a null rawptr itself.
  if (nfo.type >= e_Field || (nfo.rawptr == nullptr && nfo.type != e_Select)) {
    return std::string();
  }
  switch (nfo.type) {
  case e_Float:
    return floatText(*static_cast<const float *>(nfo.rawptr));
  case e_Int:
    return std::to_string(*static_cast<const int32_t *>(nfo.rawptr));
  case e_Bool:
    return *static_cast<const bool *>(nfo.rawptr) ? "True" : "False";
  case e_String:
    return *static_cast<const std::string *>(nfo.rawptr);
  case e_Select:
    return clampedChoice(nfo);
  case e_Tuple: {
    // For a tuple, rawptr points to tupleComponents() consecutive floats.
    const float *v = static_cast<const float *>(nfo.rawptr);
    std::string s = "(";
    for (int i = 0; i < nfo.tupleComponents(); ++i) {
      if (i > 0) {
        s += ",";
      }
      s += floatText(v[i]);
    }
    return s + ")";
  }
  default:
    return std::string();
  }
}

std::string EnumerableSettings::valueToString(std::string_view name, const NameMap &settings)
{
  auto it = settings.find(name);
  if (it == settings.end()) {
    return "<missing>";
  }
  return valueText(*it->second.raw());
}

std::string EnumerableSettings::valueToString(std::string_view name) const
{
  return valueToString(name, m_Settings);
}

void writeSettingValueLua(std::ostream &os, const ParameterNfo &nfo)
{
  if (nfo.type < 1 || nfo.type > 10) {
    os << "\"<error>\"";
    return;
  }
  // A literal is written even where there is no value, since an empty right-hand side would not be
  // valid Lua.
  if (nfo.type >= EnumerableSettings::e_Field || (nfo.rawptr == nullptr && nfo.type != EnumerableSettings::e_Select)) {
    os << "0";
    return;
  }
  switch (nfo.type) {
  case EnumerableSettings::e_Float:
    os << SettingsTextFormat::lua(double(*static_cast<const float *>(nfo.rawptr)));
    return;
  case EnumerableSettings::e_Int:
    os << EnumerableSettings::valueText(nfo);
    return;
  case EnumerableSettings::e_String:
    os << SettingsTextFormat::luaQuoted(*static_cast<const std::string *>(nfo.rawptr));
    return;
  case EnumerableSettings::e_Bool:
    os << (*static_cast<const bool *>(nfo.rawptr) ? "true" : "false");
    return;
  case EnumerableSettings::e_Select:
    // Uses storedChoice, not the displayed choice, so a text this installation does not offer
    // survives a save.
    os << SettingsTextFormat::luaQuoted(EnumerableSettings::storedChoice(nfo));
    return;
  case EnumerableSettings::e_Tuple: {
    const float *v = static_cast<const float *>(nfo.rawptr);
    os << "{";
    for (int i = 0; i < nfo.tupleComponents(); ++i) {
      if (i > 0) {
        os << ",";
      }
      os << SettingsTextFormat::lua(double(v[i]));
    }
    os << "}";
    return;
  }
  default:
    os << "0";
  }
}

// ---------------------------------------------------------------------------
// Choices this run does not offer

bool EnumerableSettings::mayBeOfferedElsewhere(const ParameterNfo &nfo, const std::string &text)
{
  // Without a fallback setting there is nothing to stand in for the missing choice, so the text
  // cannot be kept.
  if (nfo.type != e_Select || nfo.fallback_setting.empty() || text.empty()) {
    return false;
  }
  // A text with a path separator or a control character is not taken for a choice's name; the XML
  // loader then refuses it instead of keeping it.
  return text.find_first_of("/\\") == std::string::npos && Cadmo::CppHelpers::findControl(text) == std::string::npos;
}

// The fallback is another setting whose current choice must also be among this setting's own. Call
// it once all values of the file are applied, as the XML loader does, or the fallback may still
// hold its old choice. It throws before anything is changed.
std::string EnumerableSettings::fallBackChoice(ParameterNfo &nfo, const std::string &text, NameMap &settings)
{
  const auto fallback = settings.find(nfo.fallback_setting);
  const std::string choice = fallback == settings.end() ? std::string() : clampedChoice(*fallback->second.raw());
  const auto at = std::find(nfo.selections.begin(), nfo.selections.end(), choice);
  if (choice.empty() || at == nfo.selections.end() || nfo.rawptr == nullptr) {
    throw Cadmo::Errors::Fatal("[settings] %s", SettingValueCheck::notAChoice(nfo, text).c_str());
  }
  const int32_t index = int32_t(at - nfo.selections.begin());
  *static_cast<int32_t *>(nfo.rawptr) = index;
  // Text and index are kept as a pair: storedChoice returns the text only while the selection
  // still has this index.
  nfo.unoffered_choice = text;
  nfo.unoffered_index = index;
  return "setting '" + nfo.name + "': '" + text + "' is not offered by this installation; the fallback '" +
         nfo.fallback_setting + "', '" + choice + "', is used, and '" + text + "' is kept in the file";
}

std::string EnumerableSettings::storedChoice(const ParameterNfo &nfo)
{
  // If the fallback sat at index 2 and the selection is still 2, the kept text is written; after a
  // change to index 0, the choice at 0 is written instead.
  if (!nfo.unoffered_choice.empty() && nfo.rawptr != nullptr &&
      *static_cast<const int32_t *>(nfo.rawptr) == nfo.unoffered_index) {
    return nfo.unoffered_choice;
  }
  return clampedChoice(nfo);
}

// ---------------------------------------------------------------------------
// Values from text

void EnumerableSettings::checkSelectionText(const std::string &, const std::string &) {}

void EnumerableSettings::setValueFromString(const std::string &name, const std::string &text,
                                            bool flag)
{
  // A name that no setting has is passed over without a message.
  auto it = m_Settings.find(name);
  if (it == m_Settings.end()) {
    return;
  }
  const std::string notice = applyValueText(*it->second.raw(), text);
  if (!notice.empty()) {
    std::cerr << "[settings] " << notice << std::endl;
  }
}

void EnumerableSettings::applyValueText(const std::string &name, const std::string &text,
                                        NameMap &settings)
{
  auto it = settings.find(name);
  if (it != settings.end()) {
    const std::string notice = applyValueText(*it->second.raw(), text);
    if (!notice.empty()) {
      std::cerr << "[settings] " << notice << std::endl;
    }
  }
}

// Returns a notice for the caller to tell. An empty result does not prove that the value was
// stored: an unreadable number prints its own warning and also returns empty.
std::string EnumerableSettings::applyValueText(ParameterNfo &nfo, const std::string &text)
{
  // These are the placeholders valueText and valueToString give in place of a value, so they must
  // not be parsed as one.
  if (text == "<error>" || text == "<missing>") {
    return std::string();
  }
  switch (nfo.type) {
  case e_Float: {
    size_t pos = 0;
    float v = 0.0f;
    if (!readFloat(text, pos, v)) {
      warnUnreadable(nfo, text);
      return std::string();
    }
    return SettingValueCheck::storeFileNumber(nfo, double(v));
  }
  case e_Int: {
    size_t pos = 0;
    int32_t v = 0;
    if (!readInt(text, pos, v)) {
      warnUnreadable(nfo, text);
      return std::string();
    }
    return SettingValueCheck::storeFileNumber(nfo, double(v));
  }
  case e_Bool: {
    // Just these three spellings mean true; anything else, "TRUE" and "yes" included, stores
    // false.
    nfo.storeClamped(text == "True" || text == "true" || text == "1");
    return std::string();
  }
  case e_String: {
    SettingValueCheck::decideForFile(nfo, SettingValueCheck::Value::ofText(text));
    nfo.storeClamped(text);
    return std::string();
  }
  case e_Select: {
    // An unknown text leaves the selection as it is. The loop runs on after a match, so among
    // equal choices the last index is stored, while setSelection takes the first.
    for (size_t i = 0; i < nfo.selections.size(); ++i) {
      if (nfo.selections[i] == text && nfo.rawptr) {
        *static_cast<int32_t *>(nfo.rawptr) = int32_t(i);
      }
    }
    return std::string();
  }
  case e_Tuple: {
    // "(a,b,...)": the opening character, then numbers each followed by one
    // separator character, up to ")" or the end; reading stops at the first
    // component that is not a number.
    std::vector<float> components;
    size_t pos = skipBlanks(text, 0);
    if (pos < text.size()) {
      // In "(1,2.5)" this takes the bracket; the loop then reads 1, the comma, 2.5 and the closing
      // bracket, which ends it. The first character is skipped whatever it is, so "1,2" loses its
      // 1 and yields no components.
      char c = text[pos++];
      while (c != ')') {
        float f = 0.0f;
        if (!readFloat(text, pos, f)) {
          break;
        }
        components.push_back(f);
        pos = skipBlanks(text, pos);
        if (pos >= text.size()) {
          break;
        }
        c = text[pos++];
      }
    }
    if (nfo.rawptr == nullptr) {
      return std::string();
    }
    float *v = static_cast<float *>(nfo.rawptr);
    // Missing components become 0 and surplus ones are dropped: "(1,2)" gives 1, 2, 0 for a tuple
    // of three. A text without any readable number thus sets all components to 0.
    for (int i = 0; i < nfo.tupleComponents(); ++i) {
      v[i] = size_t(i) < components.size() ? components[size_t(i)] : 0.0f;
    }
    return std::string();
  }
  default:
    return std::string();
  }
}
