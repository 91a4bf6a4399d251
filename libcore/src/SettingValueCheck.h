// SettingValueCheck: the checks every way of setting a number (Lua and Python
// set_setting_value, settings files) makes before storing it: a value that is
// not finite, or not above 0 for a setting that must be positive, is refused;
// one outside the bounds is clamped as before, and reported. Also the text for
// an unknown name, with the nearest registered names.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "EnumerableSettings.h"

namespace SettingValueCheck {

// "" when 'value' may be stored into the setting, else why not, e.g.
// "setting 'z_layer_height_mm' must be a finite number, not nan" or
// "setting 'nozzle_diameter_mm_0' must be above 0, not 0 (its minimum is 0.001)".
std::string refusal(const ParameterNfo &nfo, double value);
// The refusal of a per-layer (height, value) pair of a settings file: a
// height that is not finite, else refusal() of the value.
std::string keyValueRefusal(const ParameterNfo &nfo, double z, double value);

// The refusal for a number read from a settings file as a float or int
// setting's value: refusal() (not finite, not above 0 where it must be), a
// number that is not finite as a 32-bit float for a float setting, and a
// number that is not whole for an int setting ("setting 'num_shells_0' takes
// whole numbers, not 2.5") or beyond the 32-bit range on a side where it has
// no bound, as set_setting_value refuses a Python number.
std::string fileRefusal(const ParameterNfo &nfo, double value);

// The gate of a number a settings file gives a float or int setting: throws
// Fatal "[settings] <fileRefusal>" for a number it refuses; else returns the
// notice of the clamp to the bounds that storeFileNumber makes ("" when the
// number lies within them).
std::string fileNumberNotice(const ParameterNfo &nfo, double value);
// Stores a number that passed fileNumberNotice: a float setting's as a 32-bit
// float, an int setting's within the 32-bit range, each clamped to the bounds.
// A number the setting holds already is kept as it is, without a notice: the
// system's own values (a default below its minimum, such as
// number_layers_saved's 0) read back as they were saved.
void storeFileNumber(ParameterNfo &nfo, double value);

// 'value' truncated toward zero and kept within the 32-bit range (NaN reads
// as 0): what an int setting stores of a number.
int32_t truncatedInt(double value);

// The refusal of a file's value of the wrong kind, e.g. "setting
// 'print_speed_mm_per_sec' must be a number, not the string 'fast'";
// 'given' describes the value ("the string 'fast'", "a table", "true").
std::string wrongKind(const ParameterNfo &nfo, const std::string &given);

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
// be applied, else why not: a number setting whose text is not one number
// (blanks around it aside: "setting 'speed' must be a number, not 'fast'",
// also for "0.2mm"), an int setting's number that is not whole, a number
// that fileRefusal refuses ("nan", "1e999"), a bool that is none of True,
// False, true, false, 1 and 0, or a selection none of whose choices equals
// the text (notAChoice). Text settings and tuples take any text.
std::string textRefusal(const ParameterNfo &nfo, const std::string &text);

// "unknown setting 'z_layer_hieght_mm'" followed by "; did you mean
// 'z_layer_height_mm'?" when registered names lie close to it.
std::string unknownName(const EnumerableSettings &settings, const std::string &name);
std::string unknownName(const EnumerableSettings::NameMap &settings, const std::string &name);
// The warnings of a settings file's names that no setting has, one per name
// in the order given: "[settings] <where>: " and unknownName. Past the first
// 20 (finding the nearest names takes a look at every setting) the rest are
// counted in one last line. 'names' holds (where, name) pairs, 'where' the
// file and line ("<path>:<line>").
std::vector<std::string> unknownNameWarnings(const EnumerableSettings::NameMap &settings,
                                             const std::vector<std::pair<std::string, std::string>> &names);

} // namespace SettingValueCheck
