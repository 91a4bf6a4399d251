// SettingValueCheck: the one gate of every value given to a setting, whatever
// its door (Python and Lua set_setting_value, Lua and XML settings files, your
// settings for a printer): decide() takes the setting, the value and its source
// and says what to store, the notice of a clamp to the bounds, or why the value
// is refused. Also the texts of the other refusals the doors share (a value of
// the wrong kind, a choice that is none, an unknown name). Heights in mm.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EnumerableSettings.h"

namespace SettingValueCheck {

// Where a value comes from. The rules are the same for all but where a rule
// says otherwise.
enum class Source
{
  Python, // set_setting_value of Python
  Scene,  // set_setting_value of a Lua scene script
  File,   // a Lua or XML settings file: load_settings, your settings for a printer
};

// A value given to a setting: a plain number (a float or int setting's value,
// a tuple's component), a per-layer pair (a height and the number there; a
// tuple's per-layer ratio is a pair of the height and one ratio), or a text.
struct Value
{
  enum class Kind
  {
    Number,
    PerLayer,
    Text,
  };
  Kind kind = Kind::Number;
  double number = 0.0;
  double height = 0.0;
  std::string_view text;

  static Value plain(double number) { return Value{Kind::Number, number, 0.0, {}}; }
  static Value perLayer(double height, double number) { return Value{Kind::PerLayer, number, height, {}}; }
  static Value ofText(std::string_view text) { return Value{Kind::Text, 0.0, 0.0, text}; }
};

// What the gate makes of a value.
struct Decision
{
  // Why the value is refused; nothing may change then. Empty when accepted.
  std::string refusal;
  // The report of a number clamped to the setting's bounds ("" when none),
  // e.g. "setting 'z_layer_height_mm': 1e-06 is below the minimum 0.005,
  // which is used".
  std::string notice;
  // The number to store: a float setting's as a 32-bit float, an int
  // setting's whole and within the 32-bit range, each within the bounds; a
  // per-layer value within the bounds (a bool's within 0 and 1).
  double number = 0.0;
  // A per-layer pair's height, as stored (a 32-bit float).
  double height = 0.0;
  // A file's number that the setting holds already: it is kept as it is,
  // without a clamp (the system's own values, such as a default below its
  // minimum, read back as they were saved).
  bool keep = false;
  // The notice tells of a number that lays nothing, not of a clamp
  // (zero_lays_nothing at 0, not clamped there).
  bool laysNothing = false;

  bool refused() const { return !refusal.empty(); }
};

// The gate. The rules, for every source unless said otherwise:
// - a number must be finite as the setting stores it (a float setting's and a
//   per-layer pair's as a 32-bit float: 1e39 is refused), and above 0 where
//   the setting must be positive ("setting 'nozzle_diameter_mm_0' must be above
//   0, not 0 (its minimum is 0.001)"); outside the bounds it is clamped, with
//   the notice;
// - an int setting's plain number must be whole (from a Lua scene it is
//   truncated toward zero instead), and beyond the 32-bit range it is refused
//   on a side without a bound, clamped on a side with one;
// - a file's plain number that the setting holds already is kept (keep);
// - a per-layer value is a number of the setting's range (a bool's 0 to 1):
//   values between the keys are interpolated, so an int's need not be whole;
//   its height must be finite as a 32-bit float;
// - a number at which a multiplier of the plastic laid (zero_lays_nothing,
//   a flow) is 0 is taken with a notice that a run printing with it is
//   refused (after the clamp's notice when it was clamped to 0); a
//   per-layer 0 holds at its height only, so its notice says that a run
//   printing a layer whose middle gets a flow of 0 is refused;
// - a tuple's component or per-layer ratio must be finite as a 32-bit float;
// - a text setting's text is valid UTF-8 and holds no control character but
//   the line feed (Cadmo::CppHelpers::findControl: no carriage return, NUL,
//   tab, DEL, C1 control such as U+0085, nor U+2028 or U+2029: such a
//   character would end or hide a line of the G-code that lists the
//   settings); the refusal names the character and its byte. A selection's
//   text holds none, line feeds included (the doors then look it up among
//   the choices).
// A plain number for a setting that is neither float, int nor tuple, and a
// text for one that is neither a text setting nor a selection, pass
// unchanged (their doors check their kinds).
Decision decide(const ParameterNfo &nfo, const Value &value, Source source);

// Stores a plain number that decide() accepted for a float or int setting
// (nothing when it keeps the value).
void store(ParameterNfo &nfo, const Decision &decision);

// The most per-layer values (and per-layer ratios) a setting takes: one a
// layer of 5 micrometres over 500 mm.
constexpr size_t MaxPerLayerEntries = 100000;
// "" when a setting may take 'count' per-layer entries, else why not.
std::string perLayerCountRefusal(const ParameterNfo &nfo, size_t count);

// Per-layer entries (ParameterNfo::KeyValue or KeyRatio) in ascending order
// of height, the order of equal heights kept, as the lookups need them.
template <class Entry> void sortByHeight(std::vector<Entry> &entries)
{
  std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.first < b.first; });
}

// The clamps of a list of per-layer values, told as one notice: the first,
// and "(and 4 more per-layer values of it clamped)" when there are more.
class ClampTally
{
public:
  // Counts a decision's notice (none is passed over).
  void add(const Decision &decision);
  // "" when no value was clamped or lays nothing; after the first notice, how
  // many more were clamped and how many more lay nothing.
  std::string notice() const;

private:
  std::string m_First;
  size_t m_More = 0;
  size_t m_MoreAtZero = 0;
};

// The same rule for a text the G-code writer copies from elsewhere (a
// choice named after a folder, the printer's name, the output file's name):
// "" when it holds no control character (but line feeds, where 'lineFeeds'
// lets them pass) and is valid UTF-8, else "<what> holds a control character
// (a \r at byte 1), which would end a line of the G-code: 'y\rM104'" or
// "<what> is not valid UTF-8 (an invalid UTF-8 byte \xff at byte 1): 'y\xff'".
std::string controlRefusal(const std::string &what, std::string_view text, bool lineFeeds);

// The per-layer values of one setting as a settings file gives them: each
// pair passes the gate (add throws as decideForFile does), kept as
// 32-bit floats as the files write them; then sorted by height into the
// setting, with the tally of the clamps.
class FileKeyValues
{
public:
  explicit FileKeyValues(const ParameterNfo &nfo) : m_Nfo(nfo) {}
  void add(double z, double value);
  // Replaces the setting's key values; returns the notice of the clamps ("" when none).
  std::string storeInto(ParameterNfo &nfo);

private:
  const ParameterNfo &m_Nfo;
  std::vector<ParameterNfo::KeyValue> m_Pairs;
  ClampTally m_Clamps;
};

// The gate of a value a file gives (a settings file, a printer script):
// decide() with Source::File, its refusal thrown as Fatal "[settings] <refusal>".
Decision decideForFile(const ParameterNfo &nfo, const Value &value);
// Stores a settings file's number for a float or int setting once it passes
// decideForFile (which throws for one it refuses); returns the notice of the
// clamp ("" when none).
std::string storeFileNumber(ParameterNfo &nfo, double value);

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
// 'GenericDual' or 'Ultimaker2'" (a long list gives the nearest choices); of
// one that no choice may be by the text rule, the character and its byte
// ("setting 'printer' takes no control character, not 'Gen\x7f' (a \x7f at
// byte 3)").
std::string notAChoice(const ParameterNfo &nfo, const std::string &text);
// "" when 'index' numbers a choice of the selection (0 to the number of
// choices less one), else why not, e.g. "99 is not a valid value for setting
// 'infill_type_0': its choices are numbered 0 to 5 ('Automatic' to 'Optizor')".
std::string choiceIndexRefusal(const ParameterNfo &nfo, double index);

// The refusal of a value text read from an XML settings file: "" when it may
// be applied, else why not: a number setting whose text is not one number
// in decimals (blanks around it aside: "setting 'speed' must be a number,
// not 'fast'", also for "0.2mm" and "0x10"), an int setting's number that is not whole, a number
// that decide() refuses ("nan", "1e999"), a bool that is none of True, False,
// true, false, 1 and 0, a selection none of whose choices equals the text
// (notAChoice), or a text that decide() refuses. Tuples take any text.
std::string textRefusal(const ParameterNfo &nfo, const std::string &text);

// "unknown setting 'z_layer_hieght_mm'" followed by "; did you mean
// 'z_layer_height_mm'?" when registered names lie close to it.
std::string unknownName(const EnumerableSettings &settings, const std::string &name);
std::string unknownName(const EnumerableSettings::NameMap &settings, const std::string &name);
// The same among the names given (a brush's settings without their index).
std::string unknownName(const std::vector<std::string_view> &names, const std::string &name);
// The warnings of a settings file's names that no setting has, one per name
// in the order given: "[settings] <where>: " and unknownName. Past the first
// 20 (finding the nearest names takes a look at every setting) the rest are
// counted in one last line. 'names' holds (where, name) pairs, 'where' the
// file and line ("<path>:<line>").
std::vector<std::string> unknownNameWarnings(const EnumerableSettings::NameMap &settings,
                                             const std::vector<std::pair<std::string, std::string>> &names);

} // namespace SettingValueCheck
