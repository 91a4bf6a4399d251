#include "SettingValueCheck.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "Cadmo/CppHelpers/ClosestNames.h"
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
