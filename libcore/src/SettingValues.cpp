/*
 * Puts one value from a script into one setting: tests the setting's type, has SettingValueCheck
 * judge the value, writes through the raw pointer or the per-layer containers, then runs the
 * change callback and sets the changed flag. Checks come before writes because a refusal leaves by
 * exception. A setting of the wrong kind gives a warning and a plain return instead, so a reporter
 * that does not throw lets the script go on. The field functions are separate steps for the
 * binding: box, setting and grid are each obtained first, and storeField, which has no way to
 * refuse, comes last.
 */
#include "SettingValues.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "Cadmo/Errors/Fatal.h"
#include "LuaLimits.h"
#include "SettingValueCheck.h"
#include "SettingsTextFormat.h"

namespace SettingValues {

namespace {

using KI = KorvanInterface::EnumerableSettingsInterface;
using Ratios = Cadmo::Math::Tuple<float, 5>;

// Callers go on after this without a return of their own, for instance to use an iterator they
// have just found to be the end. The throw keeps that promise when the reporter's refuse comes
// back.
[[noreturn]] void refuse(Reporter &r, Notice notice)
{
  r.refuse(notice);
  throw Cadmo::Errors::Fatal("[set_setting_value] cannot set setting '%s'", notice.name.c_str());
}

[[noreturn]] void refuse(Reporter &r, Problem problem, const std::string &name, const std::string &detail = "")
{
  refuse(r, Notice{problem, name, detail});
}

void warn(Reporter &r, Problem problem, const std::string &name, const std::string &detail = "")
{
  r.warn(Notice{problem, name, detail});
}

// WrongKind with the kind the setting takes and 'given', the value as the
// form received it ("the number 1", "true", "per-layer values").
void wrongKind(Reporter &r, const ParameterNfo &s, const std::string &name, const std::string &given)
{
  warn(r, Problem::WrongKind, name, SettingValueCheck::wrongKind(s, given));
}

std::string numberGiven(double value) { return "the number " + SettingsTextFormat::g(value); }

// A setting without storage matches no type, so a write through rawptr behind this test has a
// target. Such a setting ends in a warning like one of the wrong type.
bool isType(const ParameterNfo &s, int32_t type) { return s.type == type && s.rawptr != nullptr; }

bool isNumeric(const ParameterNfo &s)
{
  return isType(s, KI::e_Bool) || isType(s, KI::e_Int) || isType(s, KI::e_Float);
}

// The change callback, then the changed flag.
void finish(ParameterNfo &s, const std::string &name, Reporter &r)
{
  // The callback runs after the value is stored, so it can read the new value. The refusal is
  // raised outside the handler, when the callback's own exception is already finished with, and it
  // skips the flag below.
  if (s.on_change) {
    bool failed = false;
    try {
      s.on_change();
    } catch (...) {
      failed = true;
    }
    if (failed) {
      refuse(r, Problem::CallbackFailed, name);
    }
  }
  s.modified = true;
}

void selectionChanged(ParameterNfo &s)
{
  // A hook separate from on_change: for a selection this one runs first, and on_change follows in
  // finish.
  if (s.callback != nullptr) {
    s.callback(s.callback_data);
  }
}

using SettingValueCheck::Decision;
using SettingValueCheck::Value;

SettingValueCheck::Source sourceOf(Caller caller)
{
  return caller == Caller::Lua ? SettingValueCheck::Source::Scene : SettingValueCheck::Source::Python;
}

// The gate's decision on a value: a refusal ends the call, a clamp is told.
Decision checked(const ParameterNfo &s, const std::string &name, const Value &value, Caller caller, Reporter &r)
{
  Decision d = SettingValueCheck::decide(s, value, sourceOf(caller));
  // The refusal is tested first, so a refused value is never also reported as clamped.
  if (d.refused()) {
    refuse(r, value.kind == Value::Kind::Text ? Problem::BadText : Problem::BadNumber, name, d.refusal);
  }
  // The caller stores only after this returns, so a reporter that throws for a clamp leaves the
  // old value in place.
  if (!d.notice.empty()) {
    warn(r, Problem::Clamped, name, d.notice);
  }
  return d;
}

void refuseCount(const ParameterNfo &s, const std::string &name, size_t count, Reporter &r)
{
  // An empty text means that the count is accepted.
  const std::string refusal = SettingValueCheck::perLayerCountRefusal(s, count);
  if (!refusal.empty()) {
    refuse(r, Problem::BadNumber, name, refusal);
  }
}

// The choice numbered 'index' (a whole number from 0 on, naming a choice:
// anything else is refused); the selection's own callback.
void selectIndex(ParameterNfo &s, const std::string &name, double index, Reporter &r)
{
  // Must come before the conversion to int32_t, which is undefined for a double out of range or
  // not a number.
  const std::string refusal = SettingValueCheck::choiceIndexRefusal(s, index);
  if (!refusal.empty()) {
    refuse(r, Problem::NotAChoice, name, refusal);
  }
  *static_cast<int32_t *>(s.rawptr) = int32_t(index);
  // Cleared before the callback, so code run from there sees the new index without the leftover.
  s.unoffered_choice.clear();
  selectionChanged(s);
}

// The channels of one tuple value as the caller's form requires them.
Ratios checkedChannels(const ParameterNfo &s, const std::string &name, const std::vector<float> &channels,
                       Caller caller, Reporter &r)
{
  // Starts at zero, so channels that a Lua caller does not give are 0 in the result. With five
  // components Lua gives four, and the fifth comes back as 0.
  Ratios ratios(0.0f);
  if (caller == Caller::Lua) {
    const int expected = s.tupleComponents() - 1;
    if (int(channels.size()) != expected) {
      Notice notice{Problem::ChannelCount, name, ""};
      notice.expected = expected;
      notice.given = int(channels.size());
      refuse(r, notice);
    }
  } else {
    if (channels.size() != 5) {
      refuse(r, Problem::NotFiveRatios, name);
    }
    float sum = 0.0f;
    for (float c : channels) {
      sum += c;
    }
    // The tolerance absorbs float rounding: five times 0.2 passes, while 0.2, 0.2, 0.2, 0.2,
    // 0.1999 misses by 0.0001 and is refused. Written as a negation so that a sum that is not a
    // number is refused too.
    if (!(std::fabs(sum - 1.0f) < 0.00001f)) {
      refuse(r, Problem::RatioSum, name);
    }
  }
  // The bound of 5 protects the tuple should a setting's component count ask Lua for more channels
  // than it holds.
  for (size_t k = 0; k < channels.size() && k < 5; ++k) {
    ratios[int(k)] = channels[k];
  }
  return ratios;
}

std::string sizesText(const float size[3])
{
  char text[96];
  std::snprintf(text, sizeof(text), "%g x %g x %g", double(size[0]), double(size[1]), double(size[2]));
  return text;
}

} // namespace

// ---- plain values

void setBool(ParameterNfo &s, const std::string &name, bool value, Reporter &r)
{
  if (!isType(s, KI::e_Bool)) {
    wrongKind(r, s, name, value ? "true" : "false");
    return;
  }
  *static_cast<bool *>(s.rawptr) = value;
  finish(s, name, r);
}

void setInteger(ParameterNfo &s, const std::string &name, int32_t value, Reporter &r)
{
  // An int32_t fits a double exactly, so the gate judges the very number given. The decision is
  // made before store is entered, and a refusal therefore writes nothing.
  if (isType(s, KI::e_Int) || isType(s, KI::e_Float)) {
    SettingValueCheck::store(s, checked(s, name, Value::plain(double(value)), Caller::Python, r));
  } else if (isType(s, KI::e_Select)) {
    selectIndex(s, name, double(value), r);
  } else {
    wrongKind(r, s, name, numberGiven(double(value)));
    return;
  }
  finish(s, name, r);
}

// The caller is passed on because the gate treats fractions differently for the two languages. A
// Python float never selects a choice, not even 2.0: it ends in the wrong-kind warning, and
// setInteger is the way for Python.
void setNumber(ParameterNfo &s, const std::string &name, double value, Caller caller, Reporter &r)
{
  if (isType(s, KI::e_Float) || isType(s, KI::e_Int)) {
    SettingValueCheck::store(s, checked(s, name, Value::plain(value), caller, r));
  } else if (caller == Caller::Lua && isType(s, KI::e_Select)) {
    selectIndex(s, name, double(value), r);
  } else {
    wrongKind(r, s, name, numberGiven(value));
    return;
  }
  finish(s, name, r);
}

void setText(ParameterNfo &s, const std::string &name, const std::string &value, EnumerableSettings *registry,
             Reporter &r)
{
  if (isType(s, KI::e_String)) {
    // (A text has the same rule from every source.)
    checked(s, name, Value::ofText(value), Caller::Python, r);
    *static_cast<std::string *>(s.rawptr) = value;
  } else if (isType(s, KI::e_Select)) {
    // The comparison is exact, case included, and the first of equal texts wins. The position is
    // the stored value: with choices a, b, c the text c stores 2.
    const auto at = std::find(s.selections.begin(), s.selections.end(), value);
    if (at == s.selections.end()) {
      // The registry may throw a more specific error of its own. If it returns, the general
      // refusal below still ends the call.
      if (registry != nullptr) {
        registry->checkSelectionText(name, value);
      }
      refuse(r, Problem::NotAChoice, name, SettingValueCheck::notAChoice(s, value));
    }
    *static_cast<int32_t *>(s.rawptr) = int32_t(at - s.selections.begin());
    s.unoffered_choice.clear();
    s.modified = true;
    selectionChanged(s);
  } else {
    wrongKind(r, s, name, "the string '" + value + "'");
    return;
  }
  finish(s, name, r);
}

void setTupleElements(ParameterNfo &s, const std::string &name, const std::vector<float> &elements, Caller caller,
                      Reporter &r)
{
  if (!isTuple(s)) {
    wrongKind(r, s, name, std::to_string(elements.size()) + (elements.size() == 1 ? " number" : " numbers"));
    return;
  }
  // Checks the number of elements and, for Python, their sum, before the gate looks at single
  // elements.
  const Ratios values = checkedChannels(s, name, elements, caller, r);
  // The whole list passes the gate before the first element is stored, so a bad third element does
  // not leave two new ones behind.
  for (float element : elements) {
    checked(s, name, Value::plain(double(element)), caller, r);
  }
  auto &tuple = *static_cast<Ratios *>(s.rawptr);
  // With five components, Lua writes elements 0 to 3 and leaves element 4 alone, while Python
  // replaces all five.
  if (caller == Caller::Lua) {
    // The given elements only; the others keep their values.
    for (size_t k = 0; k < elements.size() && int(k) < s.tupleComponents(); ++k) {
      tuple[int(k)] = values[int(k)];
    }
  } else {
    tuple = values;
  }
  finish(s, name, r);
}

// ---- per-layer values

bool isTuple(const ParameterNfo &s) { return isType(s, KI::e_Tuple); }

// Only the flag is tested. Whether the type and storage suit is a separate question, which
// isNumeric or isTuple answers.
bool takesPerLayerValues(const ParameterNfo &s) { return (s.flags & KI::e_CanBePerLayer) != 0; }

void setKeyValues(ParameterNfo &s, const std::string &name, const std::function<KeyValues()> &read, double offset,
                  Reporter &r)
{
  if (!takesPerLayerValues(s)) {
    wrongKind(r, s, name, "per-layer values");
    return;
  }
  if (!isNumeric(s)) {
    warn(r, Problem::NoPerLayer, name);
    return;
  }
  // Works on a local list from here on, so an exception from the reading or from a check leaves
  // the previous key values whole.
  KeyValues keys = read();
  refuseCount(s, name, keys.size(), r);
  // Every pair is checked before any is told of or stored.
  SettingValueCheck::ClampTally clamps;
  for (ParameterNfo::KeyValue &key : keys) {
    // Added before the check, so the gate judges the height that is stored: height 2 with offset
    // 10 is judged as 12.
    key.first += offset;
    // (A per-layer value has the same rules from every source.)
    const Decision d =
        SettingValueCheck::decide(s, Value::perLayer(key.first, key.second), SettingValueCheck::Source::Python);
    if (d.refused()) {
      refuse(r, Problem::BadNumber, name, d.refusal);
    }
    clamps.add(d);
    // The gate's number replaces the given one, which is how a clamp takes effect here.
    key.second = d.number;
  }
  if (!clamps.notice().empty()) {
    warn(r, Problem::Clamped, name, clamps.notice());
  }
  SettingValueCheck::sortByHeight(keys);
  // A field and key values replace each other: this drops the field, and storeField drops the key
  // values.
  s.field.clear();
  s.key_values = std::move(keys);
  finish(s, name, r);
}

void setKeyRatios(ParameterNfo &s, const std::string &name, const std::vector<RatioRecord> &records, double offset,
                  Caller caller, Reporter &r)
{
  if (!isTuple(s) || !takesPerLayerValues(s)) {
    wrongKind(r, s, name, isTuple(s) ? "per-layer values" : "per-layer mixing ratios");
    return;
  }
  refuseCount(s, name, records.size(), r);
  std::vector<ParameterNfo::KeyRatio> ratios;
  ratios.reserve(records.size());
  for (const RatioRecord &record : records) {
    const double z = record.z + offset;
    const Ratios channels = checkedChannels(s, name, record.channels, caller, r);
    for (int k = 0; k < 5; ++k) {
      // Each channel is judged together with the height, so the height is tested as well before it
      // is narrowed to float below.
      const Decision d = SettingValueCheck::decide(s, Value::perLayer(z, double(channels[k])), sourceOf(caller));
      if (d.refused()) {
        refuse(r, Problem::BadNumber, name, d.refusal);
      }
    }
    ratios.emplace_back(float(z), channels);
  }
  // Sorted while still local; the setting receives the finished list in one move.
  SettingValueCheck::sortByHeight(ratios);
  s.field.clear();
  s.key_ratios = std::move(ratios);
  finish(s, name, r);
}

// ---- fields

Cadmo::Geometry::AAB<3, float> fieldBox(const float min[3], const float max[3], Reporter &r)
{
  for (int k = 0; k < 3; ++k) {
    // Negated so that a corner that is not a number is refused, as is a flat box with equal
    // corners. The name stays empty because no setting is known here.
    if (!(min[k] < max[k])) {
      refuse(r, Problem::EmptyFieldVolume, "");
    }
  }
  return Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(min[0], min[1], min[2]),
                                        Cadmo::Math::v3f(max[0], max[1], max[2]));
}

ParameterNfo &fieldSetting(const EnumerableSettings::NfoPtr &s, const std::string &name, Reporter &r)
{
  if (s.isNull()) {
    refuse(r, Problem::UnknownField, name);
  }
  // Either is enough: a setting of another type with the flag, or one of the field type without
  // it.
  if ((s->flags & KI::e_CanBeField) == 0 && s->type != KI::e_Field) {
    refuse(r, Problem::NotAField, name);
  }
  return *s;
}

SettingFieldGrid unpackField(const float size[3], const std::string &name, const std::string &packed, Reporter &r)
{
  // Starts at the 4 bytes of one voxel and is multiplied by each size: 64 x 64 x 64 gives
  // 1,048,576.
  uint64_t bytes = 4;
  for (int k = 0; k < 3; ++k) {
    const float v = size[k];
    // Keeps the conversions to unsigned integers below defined: negative, fractional and oversized
    // numbers stop here, and so does not-a-number, which fails every comparison.
    if (!(v >= 0.0f && v <= 2147483648.0f && std::trunc(v) == v)) {
      refuse(r, Problem::FieldSizeNotWhole, name, sizesText(size));
    }
    bytes *= uint64_t(v);
    // Tested after each factor, not once at the end. The product so far is at most 2^31 and so is
    // the next size, so 2^62 is the most it can reach and 64 bits cannot overflow.
    if (bytes > (uint64_t(1) << 31)) {
      refuse(r, Problem::FieldTooLarge, name, sizesText(size));
    }
  }
  // Also for no voxels the text must be packed data; a text that cannot
  // fill the voxels is refused before they are allocated, and so are voxels
  // a running scene has no room for.
  checkSettingBytes(packed, size_t(bytes));
  const LuaMemoryBudget::Charge charge =
    LuaMemoryBudget::chargeCurrent(size_t(bytes), ("the field of '" + name + "' of " + sizesText(size)).c_str());
  SettingFieldGrid grid;
  grid.allocate(uint32_t(size[0]), uint32_t(size[1]), uint32_t(size[2]));
  // The length is taken from the grid's own voxels, so unpacking is bounded by what was allocated.
  unpackSettingBytes(packed, grid.voxels.data(), grid.voxels.size() * sizeof(Cadmo::Math::v4b));
  return grid;
}

void storeField(ParameterNfo &s, SettingFieldGrid &&grid, const Cadmo::Geometry::AAB<3, float> &box)
{
  // Grid and box belong together and are replaced together.
  s.key_values.clear();
  s.field = std::move(grid);
  s.field_box = box;
  s.modified = true;
}

} // namespace SettingValues
