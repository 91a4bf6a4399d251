#include "SettingValueCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Cadmo/CppHelpers/ClosestNames.h"
#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/Errors/Fatal.h"
#include "SettingsTextFormat.h"

namespace SettingValueCheck {

namespace {

// A NaN is "nan" whatever its sign bit (Lua's 0/0 sets it).
std::string number(double v) { return std::isnan(v) ? std::string("nan") : SettingsTextFormat::g(v); }

// 'value' against bounds of the setting's type T.
template <class T> std::string clamp(const ParameterNfo &nfo, double value)
{
  const T *min = static_cast<const T *>(nfo.rawptr_min);
  const T *max = static_cast<const T *>(nfo.rawptr_max);
  // As the store clamps: the minimum first, then the maximum, which wins.
  const T *used = nullptr;
  const char *side = nullptr;
  if (min != nullptr && value < double(*min)) {
    used = min;
    side = "below the minimum";
  }
  if (max != nullptr && (used != nullptr ? double(*used) : value) > double(*max)) {
    used = max;
    side = value > double(*max) ? "above the maximum" : "below the minimum";
  }
  if (used == nullptr) {
    return std::string();
  }
  return "setting '" + nfo.name + "': " + number(value) + " is " + side + " " + number(double(*used)) +
         ", which is used";
}

} // namespace

std::string refusal(const ParameterNfo &nfo, double value)
{
  if (!std::isfinite(value)) {
    return "setting '" + nfo.name + "' must be a finite number, not " + number(value);
  }
  if (nfo.must_be_positive && !(value > 0.0)) {
    std::string text = "setting '" + nfo.name + "' must be above 0, not " + number(value);
    if (nfo.type == EnumerableSettings::e_Float && nfo.rawptr_min != nullptr) {
      text += " (its minimum is " + number(double(*static_cast<const float *>(nfo.rawptr_min))) + ")";
    }
    return text;
  }
  return std::string();
}

std::string keyValueRefusal(const ParameterNfo &nfo, double z, double value)
{
  if (!std::isfinite(z)) {
    return "per-layer height of setting '" + nfo.name + "' must be a finite number";
  }
  return refusal(nfo, value);
}

std::string fileRefusal(const ParameterNfo &nfo, double value)
{
  // A float setting keeps a 32-bit float: 1e300 would be an infinity.
  std::string text = refusal(nfo, nfo.type == EnumerableSettings::e_Float ? double(float(value)) : value);
  if (text.empty() && nfo.type == EnumerableSettings::e_Int) {
    if (std::trunc(value) != value) {
      text = "setting '" + nfo.name + "' takes whole numbers, not " + number(value);
    } else if ((value < -2147483648.0 && nfo.rawptr_min == nullptr) ||
               (value > 2147483647.0 && nfo.rawptr_max == nullptr)) {
      // Beyond the bound it has, a number is clamped to it.
      text = "setting '" + nfo.name + "' takes whole numbers of 32 bits, not " + number(value);
    }
  }
  return text;
}

namespace {

// Whether the setting holds the number already (as its type stores it).
bool holds(const ParameterNfo &nfo, double value)
{
  if (nfo.rawptr == nullptr) {
    return false;
  }
  if (nfo.type == EnumerableSettings::e_Float) {
    return *static_cast<const float *>(nfo.rawptr) == float(value);
  }
  return nfo.type == EnumerableSettings::e_Int && double(*static_cast<const int32_t *>(nfo.rawptr)) == value;
}

} // namespace

std::string fileNumberNotice(const ParameterNfo &nfo, double value)
{
  const std::string text = fileRefusal(nfo, value);
  if (!text.empty()) {
    throw Cadmo::Errors::Fatal("[settings] %s", text.c_str());
  }
  if (holds(nfo, value)) {
    return std::string();
  }
  if (nfo.type == EnumerableSettings::e_Float) {
    return clamp<float>(nfo, double(float(value)));
  }
  if (nfo.type == EnumerableSettings::e_Int) {
    return clamp<int32_t>(nfo, value);
  }
  return std::string();
}

void storeFileNumber(ParameterNfo &nfo, double value)
{
  if (holds(nfo, value)) {
    return;
  }
  if (nfo.type == EnumerableSettings::e_Float) {
    nfo.storeClamped<float>(float(value));
  } else if (nfo.type == EnumerableSettings::e_Int) {
    nfo.storeClamped<int32_t>(truncatedInt(value));
  }
}

int32_t truncatedInt(double value)
{
  if (!(value == value)) {
    return 0;
  }
  const double t = std::trunc(value);
  return t <= -2147483648.0 ? INT32_MIN : t >= 2147483647.0 ? INT32_MAX : int32_t(t);
}

std::string wrongKind(const ParameterNfo &nfo, const std::string &given)
{
  const char *kind = "a value of another kind";
  switch (nfo.type) {
  case EnumerableSettings::e_Float:
    kind = "a number";
    break;
  case EnumerableSettings::e_Int:
    kind = "a whole number";
    break;
  case EnumerableSettings::e_Bool:
    kind = "true or false";
    break;
  case EnumerableSettings::e_String:
    kind = "a text";
    break;
  case EnumerableSettings::e_Select:
    kind = "the text of one of its choices";
    break;
  case EnumerableSettings::e_Tuple:
    kind = "a table of numbers";
    break;
  default:
    break;
  }
  return "setting '" + nfo.name + "' must be " + kind + ", not " + given;
}

std::string clampNotice(const ParameterNfo &nfo, float value)
{
  if (nfo.type != EnumerableSettings::e_Float) {
    return std::string();
  }
  return clamp<float>(nfo, double(value));
}

std::string clampNotice(const ParameterNfo &nfo, int32_t value)
{
  if (nfo.type != EnumerableSettings::e_Int) {
    return std::string();
  }
  return clamp<int32_t>(nfo, double(value));
}

std::string notAChoice(const ParameterNfo &nfo, const std::string &text)
{
  std::string message = "string '" + text + "' is not a valid value for setting '" + nfo.name + "'";
  if (nfo.selections.empty()) {
    return message + "; it has no choices";
  }
  // A short list is given whole; a long one by the choices nearest the text.
  constexpr size_t WholeList = 12;
  if (nfo.selections.size() <= WholeList) {
    return message + "; valid values: " + Cadmo::CppHelpers::quotedAlternatives(nfo.selections);
  }
  std::vector<std::string_view> choices(nfo.selections.begin(), nfo.selections.end());
  const std::vector<std::string> near = Cadmo::CppHelpers::closestNames(text, choices);
  if (!near.empty()) {
    message += "; did you mean " + Cadmo::CppHelpers::quotedAlternatives(near) + "?";
  }
  return message + " (" + std::to_string(nfo.selections.size()) + " valid values, '" + nfo.selections.front() +
         "' to '" + nfo.selections.back() + "')";
}

std::string choiceIndexRefusal(const ParameterNfo &nfo, double index)
{
  const double last = double(nfo.selections.size()) - 1.0;
  if (index >= 0.0 && index <= last && std::trunc(index) == index) {
    return std::string();
  }
  std::string message = number(index) + " is not a valid value for setting '" + nfo.name + "'";
  if (nfo.selections.empty()) {
    return message + "; it has no choices";
  }
  return message + ": its choices are numbered 0 to " + std::to_string(nfo.selections.size() - 1) + " ('" +
         nfo.selections.front() + "' to '" + nfo.selections.back() + "')";
}

std::string textRefusal(const ParameterNfo &nfo, const std::string &text)
{
  if (text == "<error>" || text == "<missing>") {
    return std::string();
  }
  switch (nfo.type) {
  case EnumerableSettings::e_Float:
  case EnumerableSettings::e_Int: {
    // One number, blanks around it aside; an int setting's in digits.
    double value = 0.0;
    const char *begin = text.c_str();
    const char *end = begin + text.size();
    if (!Cadmo::CppHelpers::readSoleNumber(begin, end, value)) {
      return "setting '" + nfo.name + "' must be a number, not '" + text + "'";
    }
    if (!std::isfinite(value)) {
      return "setting '" + nfo.name + "' must be a finite number, not " + text;
    }
    const char *digits = begin + (*begin == '+' || *begin == '-' ? 1 : 0);
    if (nfo.type == EnumerableSettings::e_Int &&
        (digits == end || !std::all_of(digits, end, [](char c) { return c >= '0' && c <= '9'; }))) {
      return "setting '" + nfo.name + "' takes whole numbers, not " + std::string(begin, end);
    }
    return fileRefusal(nfo, value);
  }
  case EnumerableSettings::e_Bool:
    if (text == "True" || text == "False" || text == "true" || text == "false" || text == "1" || text == "0") {
      return std::string();
    }
    return "setting '" + nfo.name + "' must be True or False, not '" + text + "'";
  case EnumerableSettings::e_Select:
    for (const std::string &choice : nfo.selections) {
      if (choice == text) {
        return std::string();
      }
    }
    return notAChoice(nfo, text);
  default:
    return std::string();
  }
}

std::string unknownName(const EnumerableSettings &settings, const std::string &name)
{
  return unknownName(settings.settingsMap(), name);
}

std::string unknownName(const EnumerableSettings::NameMap &settings, const std::string &name)
{
  std::vector<std::string_view> names;
  names.reserve(settings.size());
  for (const auto &[registered, nfo] : settings) {
    names.emplace_back(registered);
  }
  std::string text = "unknown setting '" + name + "'";
  const std::vector<std::string> near = Cadmo::CppHelpers::closestNames(name, names);
  if (!near.empty()) {
    text += "; did you mean " + Cadmo::CppHelpers::quotedAlternatives(near) + "?";
  }
  return text;
}

std::vector<std::string> unknownNameWarnings(const EnumerableSettings::NameMap &settings,
                                             const std::vector<std::pair<std::string, std::string>> &names)
{
  constexpr size_t Named = 20;
  std::vector<std::string> warnings;
  for (size_t k = 0; k < names.size() && k < Named; ++k) {
    warnings.push_back("[settings] " + names[k].first + ": " + unknownName(settings, names[k].second));
  }
  if (names.size() > Named) {
    warnings.push_back("[settings] " + names[Named].first + ": and " + std::to_string(names.size() - Named) +
                       " more names no setting has, from here on");
  }
  return warnings;
}

} // namespace SettingValueCheck
