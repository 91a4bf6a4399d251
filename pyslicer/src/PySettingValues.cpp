#include "PySettingValues.h"

#include "PyApplication.h"
#include "PyArgumentError.h"
#include "PyWarning.h"

#include "SettingValueCheck.h"
#include "SettingValues.h"

#include <climits>
#include <cmath>
#include <iostream>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace PyBindings {

namespace {

using Setting = EnumerableSettings::NfoPtr;
using SettingValues::Caller;
using SettingValues::Notice;
using SettingValues::Problem;
using KI = KorvanInterface::EnumerableSettingsInterface;

constexpr float Pi = 3.1415927f;

// Warnings on the native error stream (which the call guard sends to
// sys.stdout) or as UserWarning; values a setting cannot take and refusals as
// Python errors.
class PyReporter : public SettingValues::Reporter
{
public:
  void warn(const Notice &n) override
  {
    switch (n.problem) {
    case Problem::Clamped:
      warnPython("[set_setting_value] " + n.detail);
      return;
    case Problem::WrongKind:
      throwArgumentError("[set_setting_value] %s", n.detail.c_str());
    case Problem::NoPerLayer:
      std::cerr << "[set_setting_value] cannot specify per-layer values for setting '" << n.name << "'." << std::endl;
      return;
    default:
      refuse(n);
    }
  }

  void refuse(const Notice &n) override
  {
    const char *name = n.name.c_str();
    switch (n.problem) {
    case Problem::BadNumber:
    case Problem::BadText:
    case Problem::NotAChoice:
      throwArgumentError("[set_setting_value] %s", n.detail.c_str());
    case Problem::CallbackFailed:
      throw std::runtime_error("[set_setting_value] could not execute callback function from setting '" + n.name +
                               "'.");
    case Problem::NotFiveRatios:
      throwArgumentError("[set_setting_value_field] argument must be a NumPy 5-element vector");
    case Problem::RatioSum:
      throwArgumentError("[set_setting_value_field] the sum of ratios must be equal to 1.");
    case Problem::EmptyFieldVolume:
      throw std::domain_error("[set_setting_value_field]: empty field volume");
    case Problem::UnknownField:
      throwArgumentError("[set_setting_value_field] unknown setting '%s'", name);
    case Problem::NotAField:
      throwArgumentError("[set_setting_value_field] setting '%s' cannot be a field (?)", name);
    case Problem::FieldSizeNotWhole:
      throwArgumentError("[set_setting_value_field] field sizes must be whole numbers, not negative");
    case Problem::FieldTooLarge:
      throwArgumentError("[set_setting_value_field] the field has more than 2^29 voxels");
    default:
      return;
    }
  }
};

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

// What a Python value is as a number: a bool (numpy's too), an integer
// (numpy's signed and unsigned ones too), a real number (float, numpy's
// floating types of every width), or none of these; a 0-d numpy array of
// text is a text. numpy's scalars and 0-d arrays are told by their dtype's
// kind, once: 'scalar' then holds the value as a numpy scalar (which
// converts to a Python bool, int or float), or a text as a Python one.
enum class NumberKind { None, Bool, Integer, Real, Text, OtherNumpy };

NumberKind numberKind(const py::handle &value, py::object &scalar)
{
  PyObject *o = value.ptr();
  if (PyBool_Check(o)) {
    return NumberKind::Bool;
  }
  if (PyLong_Check(o)) {
    return NumberKind::Integer;
  }
  if (PyFloat_Check(o)) {
    return NumberKind::Real;
  }
  if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) || PyDict_Check(o) || PyList_Check(o) ||
      PyTuple_Check(o) || o == Py_None) {
    return NumberKind::None;
  }
  const py::module_ numpy = py::module_::import("numpy");
  const bool array = py::isinstance<py::array>(value);
  const bool scalarArray = array && py::reinterpret_borrow<py::array>(value).ndim() == 0;
  if (!scalarArray && !py::isinstance(value, numpy.attr("generic"))) {
    return NumberKind::None;
  }
  scalar = py::reinterpret_borrow<py::object>(value);
  const std::string kind = scalar.attr("dtype").attr("kind").cast<std::string>();
  if (scalarArray && kind != "O" && kind != "V") {
    // A 0-d array's element as a numpy scalar of its dtype.
    scalar = value.attr("__getitem__")(py::tuple());
  }
  if (kind == "b") {
    return NumberKind::Bool;
  }
  if (kind == "i" || kind == "u") {
    return NumberKind::Integer;
  }
  if (kind == "f") {
    return NumberKind::Real;
  }
  // A 0-d array of text (numpy's text scalars are Python texts already).
  if (kind == "U" || kind == "S") {
    scalar = scalar.attr("item")();
    return NumberKind::Text;
  }
  return NumberKind::OtherNumpy;
}

// The value of a number of kind Bool, Integer or Real as a double: an
// integer too large for one is an infinity of its sign (which the gate
// refuses).
double doubleOf(const py::handle &value, const py::object &scalar)
{
  const py::handle number = scalar ? scalar : value;
  PyObject *f = PyNumber_Float(number.ptr());
  if (f == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
      throw py::error_already_set();
    }
    PyErr_Clear();
    const bool negative = PyObject_RichCompareBool(number.ptr(), py::int_(0).ptr(), Py_LT) == 1;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  const double d = PyFloat_AsDouble(f);
  Py_DECREF(f);
  return d;
}

// A per-layer key or value from Python: a real number, else TypeError naming
// the setting and the value's type.
double perLayerNumber(const std::string &name, const py::handle &value, const char *what)
{
  py::object scalar;
  // True and false are no numbers here, as in a Lua table or a settings file.
  const NumberKind kind = numberKind(value, scalar);
  if (kind != NumberKind::Integer && kind != NumberKind::Real) {
    throw py::type_error("[set_setting_value] per-layer values of setting '" + name +
                         "' are numbers keyed by heights (numbers, mm), not a " + what + " of type '" +
                         std::string(Py_TYPE(value.ptr())->tp_name) + "'");
  }
  return doubleOf(value, scalar);
}

// A text value's bytes: a str as UTF-8 (a lone surrogate, which has none, as
// the three bytes UTF-8 would give it, which the text rule then refuses
// naming it). Bytes and bytearray (a numpy bytes array's too) are no text:
// TypeError, for their encoding is the caller's to know.
std::string textOf(const std::string &name, const py::handle &value)
{
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error("[set_setting_value] setting '" + name + "' takes a text as str, not " +
                         std::string(Py_TYPE(value.ptr())->tp_name) + ": decode it first");
  }
  Py_ssize_t size = 0;
  const char *text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (text == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
      throw py::error_already_set();
    }
    PyErr_Clear();
    PyObject *bytes = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogatepass");
    if (bytes == nullptr) {
      throw py::error_already_set();
    }
    const py::object held = py::reinterpret_steal<py::object>(bytes);
    return std::string(PyBytes_AS_STRING(bytes), size_t(PyBytes_GET_SIZE(bytes)));
  }
  return std::string(text, size_t(size));
}

// The elements of a one-dimensional array (none for another shape), read
// through its strides.
std::vector<float> elementsOf(const FloatArray &a)
{
  std::vector<float> elements;
  if (a.ndim() == 1) {
    const auto v = a.unchecked<1>();
    for (py::ssize_t k = 0; k < a.shape(0); ++k) {
      elements.push_back(v(k));
    }
  }
  return elements;
}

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

// Item i of the box: a float32 array of three numbers.
void cornerOf(const py::tuple &bbox, size_t i, float corner[3])
{
  py::object item = bbox[i];
  FloatArray array = FloatArray::ensure(item);
  if (!array) {
    throw py::error_already_set();
  }
  if (array.ndim() != 1 || array.shape(0) != 3) {
    throwArgumentError("[set_setting_value_field] corners must be a NumPy 3-element vector");
  }
  for (int k = 0; k < 3; ++k) {
    corner[k] = array.at(k);
  }
}

// The common steps of forms 7 and 8 once the voxels are known or can be made:
// the corners, the setting, the box, then the field.
template <class MakeField>
void storeField(EnumerableSettings &settings, const std::string &name, const py::tuple &bbox, MakeField &&makeField)
{
  PyReporter reporter;
  float lo[3], hi[3];
  cornerOf(bbox, 0, lo);
  cornerOf(bbox, 1, hi);
  ParameterNfo &s = SettingValues::fieldSetting(settings.findSettingData(name), name, reporter);
  const Cadmo::Geometry::AAB<3, float> box = SettingValues::fieldBox(lo, hi, reporter);
  SettingFieldGrid grid = makeField(s);
  SettingValues::storeField(s, std::move(grid), box);
}

} // namespace

// ---- forms 1 to 6 ----

void setSettingValue(EnumerableSettings &settings, const std::string &name, bool value)
{
  PyReporter reporter;
  SettingValues::setBool(*findOrReport(settings, name), name, value, reporter);
}

void setSettingValue(EnumerableSettings &settings, const std::string &name, int32_t value)
{
  PyReporter reporter;
  SettingValues::setInteger(*findOrReport(settings, name), name, value, reporter);
}

void setSettingValue(EnumerableSettings &settings, const std::string &name, double value)
{
  PyReporter reporter;
  SettingValues::setNumber(*findOrReport(settings, name), name, value, Caller::Python, reporter);
}

void setSettingValue(EnumerableSettings &settings, const std::string &name, const std::string &value)
{
  PyReporter reporter;
  SettingValues::setText(*findOrReport(settings, name), name, value, &settings, reporter);
}

void setSettingValue(EnumerableSettings &settings, const std::string &name, const FloatArray &value)
{
  PyReporter reporter;
  SettingValues::setTupleElements(*findOrReport(settings, name), name, elementsOf(value), Caller::Python, reporter);
}

void setSettingValue(EnumerableSettings &settings, const std::string &name, const py::dict &value)
{
  PyReporter reporter;
  ParameterNfo &s = *findOrReport(settings, name);
  // More entries than a setting takes are refused before they are read.
  const std::string tooMany = SettingValueCheck::perLayerCountRefusal(s, size_t(py::len(value)));
  if (!tooMany.empty() && SettingValues::takesPerLayerValues(s)) {
    throwArgumentError("[set_setting_value] %s", tooMany.c_str());
  }
  // The entries held while they are read: reading a key or a value may run
  // Python code (a __float__, an __array__) that changes the dict, which
  // would free what its iteration lends.
  std::vector<std::pair<py::object, py::object>> entries;
  entries.reserve(size_t(py::len(value)));
  for (auto [k, v] : value) {
    entries.emplace_back(py::reinterpret_borrow<py::object>(k), py::reinterpret_borrow<py::object>(v));
  }
  // A height that is not a number has no place among the others (it would
  // stand for any of them): it is kept aside for the check, which refuses it.
  if (SettingValues::isTuple(s) && SettingValues::takesPerLayerValues(s)) {
    // Heights as 32-bit floats, in ascending order (equal ones are one).
    std::map<float, FloatArray> keys;
    std::vector<std::pair<float, FloatArray>> aside;
    for (const auto &[k, v] : entries) {
      FloatArray ratios = FloatArray::ensure(v);
      if (!ratios) {
        PyErr_Clear();
        throw py::type_error("[set_setting_value] per-layer ratios of setting '" + name +
                             "' are arrays of numbers keyed by heights, not a value of type '" +
                             std::string(Py_TYPE(v.ptr())->tp_name) + "'");
      }
      const float z = float(perLayerNumber(name, k, "key"));
      if (std::isnan(z)) {
        aside.emplace_back(z, std::move(ratios));
      } else {
        keys[z] = std::move(ratios);
      }
    }
    std::vector<SettingValues::RatioRecord> records;
    for (const auto &[z, a] : keys) {
      records.push_back({double(z), elementsOf(a)});
    }
    for (const auto &[z, a] : aside) {
      records.push_back({double(z), elementsOf(a)});
    }
    SettingValues::setKeyRatios(s, name, records, 0.0, Caller::Python, reporter);
    return;
  }
  // Heights and values as doubles, in ascending order (equal heights are one).
  const auto read = [&] {
    std::map<double, double> keys;
    SettingValues::KeyValues aside;
    for (const auto &[k, v] : entries) {
      const double value = perLayerNumber(name, v, "value");
      const double z = perLayerNumber(name, k, "key");
      if (std::isnan(z)) {
        aside.emplace_back(z, value);
      } else {
        keys[z] = value;
      }
    }
    SettingValues::KeyValues all(keys.begin(), keys.end());
    all.insert(all.end(), aside.begin(), aside.end());
    return all;
  };
  SettingValues::setKeyValues(s, name, read, 0.0, reporter);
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
  // The field is decoded before the box and the setting are looked at.
  PyReporter reporter;
  const float sizes[3] = {size.at(0), size.at(1), size.at(2)};
  SettingFieldGrid grid = SettingValues::unpackField(sizes, name, packed, reporter);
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

BrushSettingValue settingValueOf(const std::string &name, const py::handle &value)
{
  PyObject *o = value.ptr();
  // Numbers, numpy's scalars and 0-d arrays among them, by their kind.
  py::object scalar;
  switch (numberKind(value, scalar)) {
  case NumberKind::Bool:
    return BrushSettingValue(std::in_place_index<0>, PyObject_IsTrue(scalar ? scalar.ptr() : o) == 1);
  case NumberKind::Integer: {
    const py::int_ integer(scalar ? scalar : py::reinterpret_borrow<py::object>(value));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) {
      throw py::error_already_set();
    }
    if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) {
      throwArgumentError("[set_setting_value] setting '%s': the integer %s is beyond the 32-bit range",
                         name.c_str(), py::str(integer).cast<std::string>().c_str());
    }
    return BrushSettingValue(std::in_place_index<1>, int32_t(v));
  }
  case NumberKind::Real:
    // Beyond the float range of a float setting: refused by the gate.
    return BrushSettingValue(std::in_place_index<2>, doubleOf(value, scalar));
  case NumberKind::Text:
    return BrushSettingValue(std::in_place_index<3>, textOf(name, scalar));
  case NumberKind::OtherNumpy:
    throw py::type_error("[set_setting_value] setting '" + name + "' cannot take a numpy value of type '" +
                         py::str(scalar.attr("dtype")).cast<std::string>() +
                         "': give a bool, an integer or a real number");
  case NumberKind::None:
    break;
  }
  if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o)) {
    return BrushSettingValue(std::in_place_index<3>, textOf(name, value));
  }
  if (PyDict_Check(o)) {
    return BrushSettingValue(std::in_place_index<5>, py::reinterpret_borrow<py::dict>(value));
  }
  const py::module_ numpy = py::module_::import("numpy");
  const bool array = py::isinstance<py::array>(value) &&
                     !numpy.attr("issubdtype")(value.attr("dtype"), numpy.attr("complexfloating")).cast<bool>();
  if (PyList_Check(o) || PyTuple_Check(o) || array) {
    FloatArray array = FloatArray::ensure(value);
    if (!array) {
      PyErr_Clear();
      throw py::type_error("[set_setting_value] setting '" + name + "' takes numbers in a list, tuple or array");
    }
    return BrushSettingValue(std::in_place_index<4>, std::move(array));
  }
  throw py::type_error("[set_setting_value] setting '" + name + "' cannot take a value of type '" +
                       std::string(Py_TYPE(o)->tp_name) +
                       "': give a bool, a number, a text, a dict of per-layer values or an array of ratios");
}

void warnSaveFailures(FilamentSlicer &slicer)
{
  for (const std::string &failure : slicer.takeSaveFailures()) {
    warnPython(failure);
  }
  // The preferences the slicer wrote (printers used, profile, material).
  PyApplication::warnPreferenceFailures();
  for (const std::string &warning : slicer.takeLoadWarnings()) {
    warnPython(warning);
  }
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
