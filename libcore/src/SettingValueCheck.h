// SettingValueCheck: the checks every way of setting a number (Lua and Python
// set_setting_value, settings files) makes before storing it: a value that is
// not finite, or not above 0 for a setting that must be positive, is refused;
// one outside the bounds is clamped as before, and reported. Also the text for
// an unknown name, with the nearest registered names.
#pragma once

#include <cstdint>
#include <string>

#include "EnumerableSettings.h"

namespace SettingValueCheck {

// "" when 'value' may be stored into the setting, else why not, e.g.
// "setting 'z_layer_height_mm' must be a finite number, not nan" or
// "setting 'nozzle_diameter_mm_0' must be above 0, not 0 (its minimum is 0.001)".
std::string refusal(const ParameterNfo &nfo, double value);

// The refusal for a value read from a settings file: files keep any number
// (they round-trip what was saved) except for a setting that must be
// positive, which refuses as above.
std::string fileRefusal(const ParameterNfo &nfo, double value);

// "" when the value lies within the setting's bounds, else the report of the
// clamp, e.g. "setting 'z_layer_height_mm': 1e-06 is below the minimum 0.005,
// which is used". 'value' is what the store receives (float or int setting).
std::string clampNotice(const ParameterNfo &nfo, float value);
std::string clampNotice(const ParameterNfo &nfo, int32_t value);

// "unknown setting 'z_layer_hieght_mm'" followed by "; did you mean
// 'z_layer_height_mm'?" when registered names lie close to it.
std::string unknownName(const EnumerableSettings &settings, const std::string &name);

} // namespace SettingValueCheck
