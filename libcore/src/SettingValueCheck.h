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

// The refusal of a text that is none of a selection's choices, e.g. "string
// 'Generc' is not a valid value for setting 'printer'; valid values: 'Generic',
// 'GenericDual' or 'Ultimaker2'" (a long list gives the nearest choices).
std::string notAChoice(const ParameterNfo &nfo, const std::string &text);
// "" when 'index' numbers a choice of the selection (0 to the number of
// choices less one), else why not, e.g. "99 is not a valid value for setting
// 'infill_type_0': its choices are numbered 0 to 5 ('Automatic' to 'Optizor')".
std::string choiceIndexRefusal(const ParameterNfo &nfo, double index);

// The refusal of a value text read from an XML settings file: "" when it may
// be applied, else why not: a number setting whose text does not start with
// a number ("setting 'speed' must be a number, not 'fast'") or whose number
// is not finite ("nan", "1e999"), or a selection none of whose choices
// equals the text (notAChoice). Other types take any text.
std::string textRefusal(const ParameterNfo &nfo, const std::string &text);

// "unknown setting 'z_layer_hieght_mm'" followed by "; did you mean
// 'z_layer_height_mm'?" when registered names lie close to it.
std::string unknownName(const EnumerableSettings &settings, const std::string &name);

} // namespace SettingValueCheck
