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

std::string refusalOf(const ParameterNfo &nfo, const std::string &given, const char *what)
{
  return "setting '" + nfo.name + "' " + what + ", not " + given;
}

// A number that is not finite, or not above 0 where the setting must be:
// why it is refused ("" when it is not). 'shown' is the number given.
std::string finiteAndPositive(const ParameterNfo &nfo, double value, double shown)
{
  if (!std::isfinite(shown)) {
    return refusalOf(nfo, number(shown), "must be a finite number");
  }
  if (!std::isfinite(value)) {
    // Finite as given, not as the setting keeps it.
    return refusalOf(nfo, number(shown) + " (beyond the range of 32-bit floats)", "must be a finite number");
  }
  if (nfo.must_be_positive && !(value > 0.0)) {
    const char *zero = shown > 0.0 ? " (0 as a 32-bit float)" : "";
    std::string text = refusalOf(nfo, number(shown) + zero, "must be above 0");
    if (nfo.type == EnumerableSettings::e_Float && nfo.rawptr_min != nullptr) {
      text += " (its minimum is " + number(double(*static_cast<const float *>(nfo.rawptr_min))) + ")";
    }
    return text;
  }
  return std::string();
}

// Beyond the 32-bit range on a side where an int setting has no bound (on a
// side with one, the number is clamped to it).
bool beyondInt(const ParameterNfo &nfo, double value)
{
  return (value < -2147483648.0 && nfo.rawptr_min == nullptr) || (value > 2147483647.0 && nfo.rawptr_max == nullptr);
}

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

// 'value' within the bounds of type T, as the store clamps: the minimum
// first, then the maximum, which wins.
template <class T> double clamped(const ParameterNfo &nfo, double value)
{
  const T *min = static_cast<const T *>(nfo.rawptr_min);
  const T *max = static_cast<const T *>(nfo.rawptr_max);
  if (min != nullptr && !(value > double(*min))) {
    value = double(*min);
  }
  if (max != nullptr && !(value < double(*max))) {
    value = double(*max);
  }
  return value;
}

// An accepted plain number 'value' of a setting of type T: kept when a file
// gives what the setting holds, else 'typed' (the value as the type keeps it)
// clamped to the bounds, with the notice of the clamp.
template <class T> Decision stored(const ParameterNfo &nfo, double value, double typed, Source source)
{
  Decision d;
  d.number = value;
  if (source == Source::File && holds(nfo, value)) {
    d.keep = true;
    return d;
  }
  d.notice = clamp<T>(nfo, value);
  d.number = clamped<T>(nfo, typed);
  return d;
}

Decision plainNumber(const ParameterNfo &nfo, double given, Source source)
{
  Decision d;
  switch (nfo.type) {
  case EnumerableSettings::e_Float: {
    const double value = double(float(given));
    d.refusal = finiteAndPositive(nfo, value, given);
    if (d.refused()) {
      return d;
    }
    return stored<float>(nfo, value, value, source);
  }
  case EnumerableSettings::e_Int: {
    d.refusal = finiteAndPositive(nfo, given, given);
    if (d.refused()) {
      return d;
    }
    double value = given;
    if (std::trunc(value) != value) {
      if (source != Source::Scene) {
        d.refusal = refusalOf(nfo, number(given), "takes whole numbers");
        return d;
      }
      // A scene's number is truncated toward zero; that one must still be
      // above 0 where the setting needs it.
      value = std::trunc(value);
      d.refusal = finiteAndPositive(nfo, value, value);
      if (d.refused()) {
        return d;
      }
    }
    if (beyondInt(nfo, value)) {
      d.refusal = refusalOf(nfo, number(given), "takes whole numbers of 32 bits");
      return d;
    }
    return stored<int32_t>(nfo, value, double(truncatedInt(value)), source);
  }
  case EnumerableSettings::e_Tuple:
    d.refusal = finiteAndPositive(nfo, double(float(given)), given);
    d.number = double(float(given));
    return d;
  default:
    d.number = given;
    return d;
  }
}

// The clamp notice of a per-layer value, which says where the value is.
std::string perLayerNotice(const std::string &notice, double height)
{
  if (notice.empty()) {
    return notice;
  }
  const size_t colon = notice.find(": ");
  return notice.substr(0, colon + 2) + "the per-layer value at " + number(height) + " mm, " +
         notice.substr(colon + 2);
}

Decision perLayerValue(const ParameterNfo &nfo, double height, double given)
{
  Decision d;
  d.height = double(float(height));
  if (!std::isfinite(d.height)) {
    d.refusal = "per-layer height of setting '" + nfo.name + "' must be a finite number, not " + number(height) +
                (std::isfinite(height) ? " (beyond the range of 32-bit floats)" : "");
    return d;
  }
  const double value = double(float(given));
  d.refusal = finiteAndPositive(nfo, value, given);
  if (d.refused()) {
    return d;
  }
  switch (nfo.type) {
  case EnumerableSettings::e_Float:
    d.notice = perLayerNotice(clamp<float>(nfo, value), d.height);
    d.number = clamped<float>(nfo, given);
    return d;
  case EnumerableSettings::e_Int:
    if (beyondInt(nfo, given)) {
      d.refusal = refusalOf(nfo, number(given), "takes numbers of 32 bits");
      return d;
    }
    d.notice = perLayerNotice(clamp<int32_t>(nfo, given), d.height);
    d.number = clamped<int32_t>(nfo, given);
    return d;
  case EnumerableSettings::e_Bool:
    // Between the keys a flag is on where the value passes one half.
    d.number = std::clamp(given, 0.0, 1.0);
    if (d.number != given) {
      d.notice = "setting '" + nfo.name + "': the per-layer value at " + number(d.height) + " mm, " +
                 number(given) + ", is " + (given < 0.0 ? "below the minimum 0" : "above the maximum 1") +
                 ", which is used";
    }
    return d;
  default:
    d.number = value;
    return d;
  }
}

// "(a \r at byte 1)", "(a U+0085 at byte 3)": what the character that the
// text rule found is, and where.
std::string controlAt(std::string_view text, size_t at)
{
  return "(" + Cadmo::CppHelpers::controlName(text, at) + " at byte " + std::to_string(at) + ")";
}

// Why setting 'nfo' refuses 'text' by the text rule (a control character,
// but a line feed where 'lineFeeds' lets it pass, or bytes of no valid
// UTF-8); "" when it does not.
std::string characterRefusal(const ParameterNfo &nfo, std::string_view text, bool lineFeeds)
{
  const size_t at = Cadmo::CppHelpers::findControl(text, lineFeeds);
  if (at == std::string_view::npos) {
    return std::string();
  }
  const char *rule = Cadmo::CppHelpers::isInvalidUtf8At(text, at) ? "takes valid UTF-8 only"
                     : lineFeeds                                  ? "takes no control character but the line feed"
                                                                  : "takes no control character";
  return "setting '" + nfo.name + "' " + rule + ", not '" + Cadmo::CppHelpers::escapedControls(text) + "' " +
         controlAt(text, at);
}

// An accepted number at which the setting lays nothing: its notice (after
// the clamp's, when there is one) says that a run printing with it is refused.
Decision toldIfNothingLaid(const ParameterNfo &nfo, Decision d, bool perLayer)
{
  if (d.refused() || !nfo.zero_lays_nothing || d.number != 0.0) {
    return d;
  }
  // A per-layer 0 holds at its height: the layers whose middles lie away
  // from it get a flow interpolated from the values around it.
  const std::string told = perLayer ? " lays no plastic: a run that prints a layer whose middle gets a flow of 0 "
                                      "is refused"
                                    : " lays no plastic: a run that prints with it is refused";
  d.laysNothing = d.notice.empty();
  if (!d.notice.empty()) {
    d.notice += "; 0" + told;
  } else {
    d.notice = "setting '" + nfo.name + "': " +
               (perLayer ? "the per-layer value at " + number(d.height) + " mm, 0," : std::string("0")) + told;
  }
  return d;
}

} // namespace

Decision decide(const ParameterNfo &nfo, const Value &value, Source source)
{
  switch (value.kind) {
  case Value::Kind::Number:
    return toldIfNothingLaid(nfo, plainNumber(nfo, value.number, source), false);
  case Value::Kind::PerLayer:
    return toldIfNothingLaid(nfo, perLayerValue(nfo, value.height, value.number), true);
  case Value::Kind::Text: {
    Decision d;
    if (nfo.type == EnumerableSettings::e_String) {
      d.refusal = characterRefusal(nfo, value.text, true);
    } else if (nfo.type == EnumerableSettings::e_Select) {
      d.refusal = characterRefusal(nfo, value.text, false);
    }
    return d;
  }
  }
  return Decision();
}

void store(ParameterNfo &nfo, const Decision &decision)
{
  if (decision.keep || decision.refused() || nfo.rawptr == nullptr) {
    return;
  }
  if (nfo.type == EnumerableSettings::e_Float) {
    *static_cast<float *>(nfo.rawptr) = float(decision.number);
  } else if (nfo.type == EnumerableSettings::e_Int) {
    *static_cast<int32_t *>(nfo.rawptr) = truncatedInt(decision.number);
  }
}

std::string perLayerCountRefusal(const ParameterNfo &nfo, size_t count)
{
  if (count <= MaxPerLayerEntries) {
    return std::string();
  }
  return "setting '" + nfo.name + "' takes at most " + std::to_string(MaxPerLayerEntries) +
         " per-layer values, not " + std::to_string(count);
}

std::string controlRefusal(const std::string &what, std::string_view text, bool lineFeeds)
{
  const size_t at = Cadmo::CppHelpers::findControl(text, lineFeeds);
  if (at == std::string_view::npos) {
    return std::string();
  }
  if (Cadmo::CppHelpers::isInvalidUtf8At(text, at)) {
    return what + " is not valid UTF-8 " + controlAt(text, at) + ": '" + Cadmo::CppHelpers::escapedControls(text) +
           "'";
  }
  return what + " holds a control character " + controlAt(text, at) + ", which would end a line of the G-code: '" +
         Cadmo::CppHelpers::escapedControls(text) + "'";
}

void ClampTally::add(const Decision &decision)
{
  if (decision.notice.empty()) {
    return;
  }
  if (m_First.empty()) {
    m_First = decision.notice;
  } else if (decision.laysNothing) {
    ++m_MoreAtZero;
  } else {
    ++m_More;
  }
}

std::string ClampTally::notice() const
{
  const auto more = [](size_t n, const char *what) {
    return std::to_string(n) + " more per-layer value" + (n == 1 ? "" : "s") + " of it " + what;
  };
  std::string tail = m_More != 0 ? more(m_More, "clamped") : "";
  if (m_MoreAtZero != 0) {
    tail += (tail.empty() ? "" : ", ") + more(m_MoreAtZero, "at 0");
  }
  return tail.empty() ? m_First : m_First + " (and " + tail + ")";
}

void FileKeyValues::add(double z, double value)
{
  const Decision d = decideForFile(m_Nfo, Value::perLayer(z, value));
  m_Clamps.add(d);
  m_Pairs.emplace_back(d.height, double(float(d.number)));
}

std::string FileKeyValues::storeInto(ParameterNfo &nfo)
{
  sortByHeight(m_Pairs);
  nfo.key_values = std::move(m_Pairs);
  m_Pairs.clear();
  return m_Clamps.notice();
}

Decision decideForFile(const ParameterNfo &nfo, const Value &value)
{
  Decision d = decide(nfo, value, Source::File);
  if (d.refused()) {
    throw Cadmo::Errors::Fatal("[settings] %s", d.refusal.c_str());
  }
  return d;
}

std::string storeFileNumber(ParameterNfo &nfo, double value)
{
  const Decision d = decideForFile(nfo, Value::plain(value));
  store(nfo, d);
  return d.notice;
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
    kind = "mixing ratios (numbers)";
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
  // A text no choice may be, told by the character that makes it so.
  if (std::string refusal = characterRefusal(nfo, text, false); !refusal.empty()) {
    return refusal;
  }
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
    std::string_view number;
    if (!Cadmo::CppHelpers::readWholeDecimal(text, value, &number)) {
      return "setting '" + nfo.name + "' must be a number, not '" + Cadmo::CppHelpers::escapedControls(text) + "'";
    }
    if (!std::isfinite(value)) {
      return "setting '" + nfo.name + "' must be a finite number, not " + text;
    }
    const std::string_view digits = number.substr(number[0] == '+' || number[0] == '-' ? 1 : 0);
    if (nfo.type == EnumerableSettings::e_Int &&
        (digits.empty() || !std::all_of(digits.begin(), digits.end(), Cadmo::CppHelpers::isDigit))) {
      return "setting '" + nfo.name + "' takes whole numbers, not " + std::string(number);
    }
    return decide(nfo, Value::plain(value), Source::File).refusal;
  }
  case EnumerableSettings::e_Bool:
    if (text == "True" || text == "False" || text == "true" || text == "false" || text == "1" || text == "0") {
      return std::string();
    }
    return "setting '" + nfo.name + "' must be True or False, not '" + Cadmo::CppHelpers::escapedControls(text) + "'";
  case EnumerableSettings::e_Select:
    for (const std::string &choice : nfo.selections) {
      if (choice == text) {
        return std::string();
      }
    }
    return notAChoice(nfo, text);
  default:
    return decide(nfo, Value::ofText(text), Source::File).refusal;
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
  return unknownName(names, name);
}

std::string unknownName(const std::vector<std::string_view> &names, const std::string &name)
{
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
