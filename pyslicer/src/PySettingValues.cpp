#include "PySettingValues.h"

#include "PyArgumentError.h"
#include "PyWarning.h"

#include "SettingValueCheck.h"

#include <cmath>
#include <iostream>
#include <map>
#include <stdexcept>
#include <vector>

namespace py = pybind11;

namespace PyBindings {

namespace {

using Setting = EnumerableSettings::NfoPtr;
using Ratios = Cadmo::Math::Tuple<float, 5>;

constexpr float Pi = 3.1415927f;

// The setting of the name; KeyError naming it and the nearest names when
// there is none.
Setting findOrReport(EnumerableSettings &settings, const std::string &name)
{
  Setting s = settings.findSettingData(name);
  if (s.isNull()) {
    throw py::key_error("[set_setting_value] " + SettingValueCheck::unknownName(settings, name));
  }
  return s;
}

// A number for a float or int setting: refused (ValueError) when it is not
// finite or not above 0 where it must be; reported (UserWarning) when the
// store will clamp it.
template <class T> void checkNumber(const ParameterNfo &s, double value, T stored)
{
  const std::string refusal = SettingValueCheck::refusal(s, value);
  if (!refusal.empty()) {
    throwArgumentError("[set_setting_value] %s", refusal.c_str());
  }
  const std::string notice = SettingValueCheck::clampNotice(s, stored);
  if (!notice.empty()) {
    warnPython("[set_setting_value] " + notice);
  }
}

[[noreturn]] void cannotSet(const std::string &name)
{
  throwArgumentError("[set_setting_value] cannot set value into setting '%s'. Check value type", name.c_str());
}

// Steps 3 and 4 of forms 1 to 6: the change callback, then the changed flag.
void finish(ParameterNfo &s, const std::string &name)
{
  if (s.on_change) {
    try {
      s.on_change();
    } catch (...) {
      throw std::runtime_error("[set_setting_value] could not execute callback function from setting '" + name +
                               "'.");
    }
  }
  s.modified = true;
}

void selectionChanged(ParameterNfo &s)
{
  if (s.callback != nullptr) {
    s.callback(s.callback_data);
  }
}

void checkRatios(const Ratios &r)
{
  float sum = 0.0f;
  for (int k = 0; k < 5; ++k) {
    sum += r[k];
  }
  if (!(std::fabs(sum - 1.0f) < 0.00001f)) {
    throwArgumentError("[set_setting_value_field] the sum of ratios must be equal to 1.");
  }
}

Ratios ratiosOf(const FloatArray &a)
{
  if (a.ndim() != 1 || a.shape(0) != 5) {
    throwArgumentError("[set_setting_value_field] argument must be a NumPy 5-element vector");
  }
  const auto v = a.unchecked<1>();
  Ratios r;
  for (int k = 0; k < 5; ++k) {
    r[k] = v(k);
  }
  checkRatios(r);
  return r;
}

bool isType(const ParameterNfo &s, int32_t type)
{
  return s.type == type && s.rawptr != nullptr;
}

using KI = KorvanInterface::EnumerableSettingsInterface;

// A number made a byte: truncated toward zero, then kept within 0 to 255.
uint8_t toByte(float x)
{
  if (!(x > 0.0f)) {
    return 0;
  }
  if (x >= 255.0f) {
    return 255;
  }
  return uint8_t(x);
}

FloatArray cornerOf(const py::tuple &bbox, size_t i)
{
  py::object item = bbox[i];
  FloatArray corner = FloatArray::ensure(item);
  if (!corner) {
    throw py::error_already_set();
  }
  if (corner.ndim() != 1 || corner.shape(0) != 3) {
    throwArgumentError("[set_setting_value_field] corners must be a NumPy 3-element vector");
  }
  return corner;
}

// The common steps of forms 7 and 8; 'makeField' gives the voxels (form 7
// builds them only once the setting is known).
template <class MakeField>
void storeField(EnumerableSettings &settings, const std::string &name, const py::tuple &bbox, MakeField &&makeField)
{
  const FloatArray lo = cornerOf(bbox, 0);
  const FloatArray hi = cornerOf(bbox, 1);
  Setting s = settings.findSettingData(name);
  if (s.isNull()) {
    throwArgumentError("[set_setting_value_field] unknown setting '%s'", name.c_str());
  }
  if ((s->flags & KI::e_CanBeField) == 0 && s->type != KI::e_Field) {
    throwArgumentError("[set_setting_value_field] setting '%s' cannot be a field (?)", name.c_str());
  }
  Cadmo::Math::v3f mins, maxs;
  for (int k = 0; k < 3; ++k) {
    mins[k] = lo.at(k);
    maxs[k] = hi.at(k);
    if (!(mins[k] < maxs[k])) {
      throw std::domain_error("[set_setting_value_field]: empty field volume");
    }
  }
  s->key_values.clear();
  SettingFieldGrid grid = makeField(*s);
  s->field = std::move(grid);
  s->field_box = Cadmo::Geometry::AAB<3, float>(mins, maxs);
  s->modified = true;
}

} // namespace

// ---- forms 1 to 6 ----

void setSettingValue(EnumerableSettings &settings, const std::string &name, bool value)
{
  Setting s = findOrReport(settings, name);
  if (s.isNull()) {
    return;
  }
  if (!isType(*s, KI::e_Bool)) {
    cannotSet(name);
  }
  *static_cast<bool *>(s->rawptr) = value;
  finish(*s, name);
}

void setSettingValue(EnumerableSettings &settings, const std::string &name, int32_t value)
{
  Setting s = findOrReport(settings, name);
  if (s.isNull()) {
    return;
  }
  if (isType(*s, KI::e_Int)) {
    checkNumber<int32_t>(*s, double(value), value);
    s->storeClamped<int32_t>(value);
  } else if (isType(*s, KI::e_Float)) {
    checkNumber<float>(*s, double(value), float(value));
    s->storeClamped<float>(float(value));
  } else if (isType(*s, KI::e_Select) && !s->selections.empty()) {
    const int32_t last = int32_t(s->selections.size()) - 1;
    *static_cast<int32_t *>(s->rawptr) = value < 0 ? 0 : value > last ? last : value;
    selectionChanged(*s);
  } else {
    cannotSet(name);
  }
  finish(*s, name);
}

void setSettingValue(EnumerableSettings &settings, const std::string &name, float value)
{
  Setting s = findOrReport(settings, name);
  if (s.isNull()) {
    return;
  }
  if (isType(*s, KI::e_Float)) {
    checkNumber<float>(*s, double(value), value);
    s->storeClamped<float>(value);
  } else if (isType(*s, KI::e_Int)) {
    const std::string refusal = SettingValueCheck::refusal(*s, double(value));
    if (!refusal.empty()) {
      throwArgumentError("[set_setting_value] %s", refusal.c_str());
    }
    // Truncated toward zero, kept within the 32-bit range before the bounds.
    const double t = std::trunc(double(value));
    const int32_t i = t <= -2147483648.0 ? INT32_MIN : t >= 2147483647.0 ? INT32_MAX : int32_t(t);
    checkNumber<int32_t>(*s, double(i), i);
    s->storeClamped<int32_t>(i);
  } else {
    cannotSet(name);
  }
  finish(*s, name);
}

void setSettingValue(EnumerableSettings &settings, const std::string &name, const std::string &value)
{
  Setting s = findOrReport(settings, name);
  if (s.isNull()) {
    return;
  }
  if (isType(*s, KI::e_Select)) {
    bool found = false;
    for (size_t i = 0; i < s->selections.size(); ++i) {
      if (s->selections[i] == value) {
        *static_cast<int32_t *>(s->rawptr) = int32_t(i);
        found = true;
        break;
      }
    }
    if (!found) {
      settings.checkSelectionText(name, value);
      std::cerr << "[set_setting_value] string '" << value << "' is not a valid value for setting '" << name << "'."
                << std::endl;
    }
    s->modified = true;
    selectionChanged(*s);
  } else if (isType(*s, KI::e_String)) {
    *static_cast<std::string *>(s->rawptr) = value;
  } else {
    cannotSet(name);
  }
  finish(*s, name);
}

void setSettingValue(EnumerableSettings &settings, const std::string &name, const FloatArray &value)
{
  Setting s = findOrReport(settings, name);
  if (s.isNull()) {
    return;
  }
  if (!isType(*s, KI::e_Tuple)) {
    cannotSet(name);
  }
  // Checked before anything is stored.
  *static_cast<Ratios *>(s->rawptr) = ratiosOf(value);
  finish(*s, name);
}

void setSettingValue(EnumerableSettings &settings, const std::string &name, const py::dict &value)
{
  Setting s = findOrReport(settings, name);
  if (s.isNull()) {
    return;
  }
  if ((s->flags & KI::e_CanBePerLayer) == 0) {
    cannotSet(name);
  }
  if (isType(*s, KI::e_Float) || isType(*s, KI::e_Int) || isType(*s, KI::e_Bool)) {
    std::map<double, double> keys;
    for (auto [k, v] : value) {
      const double z = k.cast<double>();
      const double x = v.cast<double>();
      if (!std::isfinite(z)) {
        throwArgumentError("[set_setting_value] per-layer height of setting '%s' must be a finite number",
                           name.c_str());
      }
      const std::string refusal = SettingValueCheck::refusal(*s, x);
      if (!refusal.empty()) {
        throwArgumentError("[set_setting_value] %s", refusal.c_str());
      }
      keys[z] = x;
    }
    s->field.clear();
    s->key_values.assign(keys.begin(), keys.end());
  } else if (isType(*s, KI::e_Tuple)) {
    s->field.clear();
    std::map<float, FloatArray> keys;
    for (auto [k, v] : value) {
      keys[k.cast<float>()] = v.cast<FloatArray>();
    }
    std::vector<ParameterNfo::KeyRatio> ratios;
    for (const auto &[z, a] : keys) {
      ratios.emplace_back(z, ratiosOf(a));
    }
    s->key_ratios = std::move(ratios);
  } else {
    std::cerr << "[set_setting_value] cannot specify per-layer values for setting '" << name << "'." << std::endl;
    return;
  }
  finish(*s, name);
}

// ---- forms 7 and 8 ----

void setSettingValueField(EnumerableSettings &settings, const std::string &name, const FloatArray &field,
                          const py::tuple &bbox)
{
  storeField(settings, name, bbox,
             [&](const ParameterNfo &s) { return toField(field, s.quantity == KI::e_Angle); });
}

void setSettingValueField(EnumerableSettings &settings, const std::string &name, const std::string &packed,
                          const FloatArray &size, const py::tuple &bbox)
{
  if (size.ndim() != 1 || size.shape(0) != 3) {
    throwArgumentError("[set_setting_value_field] argument must be a NumPy 3-element vector");
  }
  uint32_t sizes[3];
  uint64_t n = 1;
  for (int k = 0; k < 3; ++k) {
    const float v = size.at(k);
    if (!(v >= 0.0f && v <= 2147483648.0f && std::trunc(v) == v)) {
      throwArgumentError("[set_setting_value_field] field sizes must be whole numbers, not negative");
    }
    sizes[k] = uint32_t(v);
    n *= sizes[k];
    if (n > (uint64_t(1) << 31)) {
      throwArgumentError("[set_setting_value_field] the field has more than 2^31 voxels");
    }
  }
  SettingFieldGrid grid;
  grid.xsize = sizes[0];
  grid.ysize = sizes[1];
  grid.zsize = sizes[2];
  grid.voxels.resize(size_t(n));
  if (n > 0) {
    unpackSettingBytes(packed, grid.voxels.data(), size_t(n) * 4);
  }
  storeField(settings, name, bbox, [&](const ParameterNfo &) { return std::move(grid); });
}

SettingFieldGrid toField(const FloatArray &array, bool angle)
{
  const py::ssize_t dims = array.ndim();
  if (dims != 3 && dims != 4) {
    throwArgumentError("[toField] argument must be a NumPy 3d-array or a NumPy 4d-array");
  }
  SettingFieldGrid grid;
  grid.zsize = uint32_t(array.shape(0));
  grid.ysize = uint32_t(array.shape(1));
  grid.xsize = uint32_t(array.shape(2));
  grid.voxels.assign(size_t(grid.xsize) * grid.ysize * grid.zsize, Cadmo::Math::v4b(0));
  const py::ssize_t c = dims == 4 ? array.shape(3) : 0;
  const char *base = reinterpret_cast<const char *>(array.data());
  const auto element = [&](uint32_t z, uint32_t y, uint32_t x, py::ssize_t k) {
    const char *p = base + z * array.strides(0) + y * array.strides(1) + x * array.strides(2);
    if (dims == 4) {
      p += k * array.strides(3);
    }
    return *reinterpret_cast<const float *>(p);
  };
  for (uint32_t z = 0; z < grid.zsize; ++z) {
    for (uint32_t y = 0; y < grid.ysize; ++y) {
      for (uint32_t x = 0; x < grid.xsize; ++x) {
        Cadmo::Math::v4b &voxel = grid.at(x, y, z);
        if (dims == 3) {
          const float v = element(z, y, x, 0);
          if (angle) {
            // As scripts read an angle byte: t means t * 2pi / 255.
            float t = std::fmod(v, 2.0f * Pi);
            if (t < 0.0f) {
              t += 2.0f * Pi;
            }
            voxel[0] = toByte(t / (2.0f * Pi) * 255.0f);
            voxel[1] = toByte((std::cos(v) * 0.5f + 0.5f) * 255.0f);
            voxel[2] = toByte((std::sin(v) * 0.5f + 0.5f) * 255.0f);
          } else {
            voxel[0] = toByte(v * 255.0f);
          }
        } else if (c == 2 && angle) {
          const float e0 = element(z, y, x, 0);
          const float e1 = element(z, y, x, 1);
          const float a = std::atan2(e1, e0);
          voxel[0] = toByte((a / Pi * 0.5f + 0.5f) * 255.0f);
          voxel[1] = toByte((e0 * 0.5f + 0.5f) * 255.0f);
          voxel[2] = toByte((e1 * 0.5f + 0.5f) * 255.0f);
        } else if (c == 4 && !angle) {
          for (int k = 0; k < 4; ++k) {
            voxel[k] = toByte(element(z, y, x, k) * 255.0f);
          }
        }
      }
    }
  }
  return grid;
}

void applyRecordedValue(EnumerableSettings &settings, const std::string &name, const BrushSettingValue &value)
{
  std::visit(
      [&](const auto &v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, BrushField>) {
          if (v.packed) {
            setSettingValueField(settings, name, *v.packed, v.values, v.bbox);
          } else {
            setSettingValueField(settings, name, v.values, v.bbox);
          }
        } else {
          setSettingValue(settings, name, v);
        }
      },
      value);
}

} // namespace PyBindings
