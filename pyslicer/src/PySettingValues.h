// Setting values from Python: the eight forms of set_setting_value (bool,
// 32-bit integer, float, text, five mixing ratios, per-layer values, a field
// as an array or as packed text) applied to a settings registry, and toField,
// which turns a float32 array into the four-byte voxels of a field. Heights and
// boxes in millimetres.
#pragma once

#include "PyBrush.h"
#include "PyExport.h"

#include "EnumerableSettings.h"
#include "FilamentSlicer.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace PyBindings {

// Forms 1 to 6, through SettingValues. An unknown name raises KeyError (with
// the nearest names) and changes nothing; a value the setting cannot take
// throws std::invalid_argument "[set_setting_value] setting '<name>' must be
// <the kind it takes>, not <the value>" before anything changes. Otherwise the
// value is stored (clamped to the setting's bounds), the change callback runs
// and the setting is marked changed.
ZZ_PY_LOCAL void setSettingValue(EnumerableSettings &settings, const std::string &name, bool value);
ZZ_PY_LOCAL void setSettingValue(EnumerableSettings &settings, const std::string &name, int32_t value);
ZZ_PY_LOCAL void setSettingValue(EnumerableSettings &settings, const std::string &name, double value);
ZZ_PY_LOCAL void setSettingValue(EnumerableSettings &settings, const std::string &name, const std::string &value);
ZZ_PY_LOCAL void setSettingValue(EnumerableSettings &settings, const std::string &name, const FloatArray &value);
ZZ_PY_LOCAL void setSettingValue(EnumerableSettings &settings, const std::string &name, const pybind11::dict &value);

// Form 7: the field of a float32 array spread over field_bbox (two corners).
ZZ_PY_LOCAL void setSettingValueField(EnumerableSettings &settings, const std::string &name, const FloatArray &field,
                                      const pybind11::tuple &bbox);
// Form 8: the field packed as base64 of one zlib stream of 4-byte voxels, with
// its sizes (whole, not negative, at most 2^29 voxels: 2^31 bytes).
ZZ_PY_LOCAL void setSettingValueField(EnumerableSettings &settings, const std::string &name,
                                      const std::string &packed, const FloatArray &size,
                                      const pybind11::tuple &bbox);

// The voxels of a 3D array [z, y, x] or a 4D array [z, y, x, channel]; bytes
// are clamped to 0-255; angles (in radians) are stored as byte t = t * 2pi / 255.
ZZ_PY_LOCAL SettingFieldGrid toField(const FloatArray &array, bool angle);

// Applies a value recorded on a brush by the matching form.
ZZ_PY_LOCAL void applyRecordedValue(EnumerableSettings &settings, const std::string &name,
                                    const BrushSettingValue &value);

// The form a Python value takes: a bool (numpy's too) form 1; an int (numpy's
// too) form 2, ValueError beyond the 32-bit range; a float (numpy's too, of
// any width, and a 0-d array of one) form 3, as a double the gate narrows; a str, bytes or bytearray form 4; a dict form 6; an array, list or tuple
// of numbers form 5. Anything else (None, a complex number, ...) raises
// TypeError naming the setting and the value's type: nothing takes its truth
// value for a bool.
ZZ_PY_LOCAL BrushSettingValue settingValueOf(const std::string &name, const pybind11::handle &value);

// Warns (UserWarning) of each save of 'slicer' and of the preferences that
// failed since the last call, and of each notice of the settings files it
// loaded (values clamped, choices this run does not offer).
ZZ_PY_LOCAL void warnSaveFailures(FilamentSlicer &slicer);

} // namespace PyBindings
