#include "SettingValueCheck.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "Cadmo/CppHelpers/ClosestNames.h"
#include "Cadmo/CppHelpers/NumberText.h"
#include "SettingsTextFormat.h"

namespace SettingValueCheck {

namespace {

// A NaN is "nan" whatever its sign bit (Lua's 0/0 sets it).
std::string number(double v) { return std::isnan(v) ? std::string("nan") : SettingsTextFormat::g(v); }

template <class T> std::string clamp(const ParameterNfo &nfo, T value)
{
  const T *min = static_cast<const T *>(nfo.rawptr_min);
  const T *max = static_cast<const T *>(nfo.rawptr_max);
  // As the store clamps: the minimum first, then the maximum, which wins.
  const T *used = nullptr;
  const char *side = nullptr;
  if (min != nullptr && value < *min) {
    used = min;
    side = "below the minimum";
  }
  if (max != nullptr && (used != nullptr ? *used : value) > *max) {
    used = max;
    side = value > *max ? "above the maximum" : "below the minimum";
  }
  if (used == nullptr) {
    return std::string();
  }
  return "setting '" + nfo.name + "': " + number(double(value)) + " is " + side + " " + number(double(*used)) +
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

std::string fileRefusal(const ParameterNfo &nfo, double value)
{
  return nfo.must_be_positive ? refusal(nfo, value) : std::string();
}

std::string clampNotice(const ParameterNfo &nfo, float value)
{
  if (nfo.type != EnumerableSettings::e_Float) {
    return std::string();
  }
  return clamp<float>(nfo, value);
}

std::string clampNotice(const ParameterNfo &nfo, int32_t value)
{
  if (nfo.type != EnumerableSettings::e_Int) {
    return std::string();
  }
  return clamp<int32_t>(nfo, value);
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
    double value = 0.0;
    const char *start = text.c_str();
    if (Cadmo::CppHelpers::readNumber(start, start + text.size(), value) == start) {
      return "setting '" + nfo.name + "' must be a number, not '" + text + "'";
    }
    if (!std::isfinite(value)) {
      return "setting '" + nfo.name + "' must be a finite number, not " + text;
    }
    return std::string();
  }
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
  std::vector<std::string_view> names;
  names.reserve(settings.settingsMap().size());
  for (const auto &[registered, nfo] : settings.settingsMap()) {
    names.emplace_back(registered);
  }
  std::string text = "unknown setting '" + name + "'";
  const std::vector<std::string> near = Cadmo::CppHelpers::closestNames(name, names);
  if (!near.empty()) {
    text += "; did you mean " + Cadmo::CppHelpers::quotedAlternatives(near) + "?";
  }
  return text;
}

} // namespace SettingValueCheck
