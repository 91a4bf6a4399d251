// SettingValues: the forms of set_setting_value, one implementation for the
// Lua and the Python bindings: numbers, texts and booleans, tuple elements,
// per-layer values and mixing ratios keyed by height (mm), and fields over a
// box (mm) given as voxels or as packed text. Each form checks all it needs
// before it changes the setting, so a refused value leaves it as it was.
//
// A binding converts its language's values to the forms below, finds the
// setting, and reports through a Reporter, in its language, what a form
// refused or warns about.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Cadmo/Geometry/AAB.h"
#include "EnumerableSettings.h"

namespace SettingValues {

// The binding calling, where the two languages' forms differ by design: a Lua
// number also selects a choice and a Lua table gives a tuple's elements (its
// component count less one); Python gives a tuple five mixing ratios that add
// up to 1. A text or number that names no choice is refused from both.
enum class Caller { Lua, Python };

enum class Problem {
  // Warnings: Clamped lets the call go on, the others end it without a
  // change.
  Clamped,    // detail: the notice of SettingValueCheck::clampNotice
  WrongKind,  // the setting cannot take this kind of value; detail: SettingValueCheck::wrongKind
  NoPerLayer, // per-layer values for a type that has none (text, selection)
  // Refusals: the call ends and nothing changed (CallbackFailed: the value
  // stays stored, the setting is not marked changed).
  BadNumber,         // detail: why the gate (SettingValueCheck::decide) refuses a number, a per-layer
                     // pair, or a count of them
  BadText,           // detail: why the gate refuses a text
  NotAChoice,        // a text or number that names no choice; detail: why, with the valid values
  CallbackFailed,    // the change callback threw
  ChannelCount,      // Lua tuple: 'expected' channels, 'given' read
  NotFiveRatios,     // Python ratios that are not five numbers
  RatioSum,          // Python ratios whose sum is not 1
  EmptyFieldVolume,  // a field box not below its maximum on some axis
  UnknownField,      // a field form for a name no setting has
  NotAField,         // a field form for a setting that cannot be a field
  FieldSizeNotWhole, // packed sizes not whole or negative; detail: "sx x sy x sz"
  FieldTooLarge,     // packed sizes of more than 2^31 bytes of voxels; detail as above
};

struct Notice
{
  Problem problem;
  std::string name; // the setting's name as given
  std::string detail;
  int expected = 0;
  int given = 0;
};

// How a binding reports; both operations run inside the form.
class Reporter
{
public:
  virtual ~Reporter() = default;
  // A warning, printed the binding's way; a binding whose language raises
  // for the problem throws instead.
  virtual void warn(const Notice &notice) = 0;
  // A refusal: throws the binding's error. A reporter that returns gets
  // Cadmo::Errors::Fatal "[set_setting_value] cannot set setting '<name>'".
  virtual void refuse(const Notice &notice) = 0;
};

using KeyValues = std::vector<ParameterNfo::KeyValue>;

// One height's mixing ratios as the script gave them (z in mm).
struct RatioRecord
{
  double z = 0.0;
  std::vector<float> channels;
};

// ---- plain values: each runs the change callback and marks the setting changed

void setBool(ParameterNfo &s, const std::string &name, bool value, Reporter &r);
// An integer (Python int): an int setting, a float setting, or the index of a
// selection (one that names no choice is refused).
void setInteger(ParameterNfo &s, const std::string &name, int32_t value, Reporter &r);
// A number (Python float, any Lua number): a float setting, an int setting
// (from Lua truncated toward zero; from Python a number that is not whole is
// refused), and from Lua a selection's index (whole, naming a choice). The
// gate (SettingValueCheck::decide) refuses or clamps it.
void setNumber(ParameterNfo &s, const std::string &name, double value, Caller caller, Reporter &r);
// A text setting's text (one holding a control character but the line feed
// is refused), or the choice of a selection equal to the text (a text equal
// to none is refused, with the valid values). 'registry' (may be
// null) is asked first why a text is no choice.
void setText(ParameterNfo &s, const std::string &name, const std::string &value, EnumerableSettings *registry,
             Reporter &r);
// A tuple's elements: from Lua its component count less one, stored from
// element 0 on; from Python five ratios adding up to 1.
void setTupleElements(ParameterNfo &s, const std::string &name, const std::vector<float> &elements, Caller caller,
                      Reporter &r);

// ---- per-layer values, keyed by height

bool isTuple(const ParameterNfo &s);
bool takesPerLayerValues(const ParameterNfo &s);
// Per-layer (height, value) pairs of a float, int or bool setting: 'read'
// gives them, and is called only once the setting is known to take them.
// Heights get 'offset' added; each pair passes the gate (clamps are told in
// one warning), at most SettingValueCheck::MaxPerLayerEntries of them; the
// pairs are sorted by height (equal heights keep their order) and replace the
// key values; the field is cleared. No pairs at all clear the key values.
void setKeyValues(ParameterNfo &s, const std::string &name, const std::function<KeyValues()> &read, double offset,
                  Reporter &r);
// Per-layer mixing ratios of a tuple setting that takes per-layer values,
// each record checked as the tuple's elements are (setTupleElements), its
// height and ratios finite as 32-bit floats, at most
// SettingValueCheck::MaxPerLayerEntries records; sorted
// by height (plus 'offset'), they replace the key ratios; the field is cleared.
void setKeyRatios(ParameterNfo &s, const std::string &name, const std::vector<RatioRecord> &records, double offset,
                  Caller caller, Reporter &r);

// ---- fields: marked changed, the change callback does not run

// The box of the corners; EmptyFieldVolume unless min < max on every axis.
Cadmo::Geometry::AAB<3, float> fieldBox(const float min[3], const float max[3], Reporter &r);
// The setting that a field form sets: UnknownField for none, NotAField for
// one whose flags lack e_CanBeField and whose type is not a field.
ParameterNfo &fieldSetting(const EnumerableSettings::NfoPtr &s, const std::string &name, Reporter &r);
// The voxels of a packed field (base64 of one zlib stream of 4-byte voxels, x
// fastest) of the given sizes: whole numbers from 0 on (0 gives a field of no
// voxels: the setting then has no field), at most 2^31 bytes in all. The text
// must hold a whole zlib stream of at least that many bytes (more are cut
// off), else Fatal "[ArrayHelpers::unpack] error".
SettingFieldGrid unpackField(const float size[3], const std::string &name, const std::string &packed, Reporter &r);
// Stores the field over the box: the key values are emptied (the key ratios
// stay) and the setting is marked changed.
void storeField(ParameterNfo &s, SettingFieldGrid &&grid, const Cadmo::Geometry::AAB<3, float> &box);

} // namespace SettingValues
