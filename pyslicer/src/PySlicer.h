// PySlicer<T>: the native object behind a Python slicer class, exactly one
// slicer service T bound to the process's application. The Python
// `FilamentSlicer` is PySlicer<FilamentSlicer>; the service's settings
// registry is what set_setting_value changes.
#pragma once

#include "PyApplication.h"
#include "PyBrush.h"
#include "PyExport.h"

#include "FilamentSlicer.h"

#include <pybind11/pybind11.h>

template <class T> class ZZ_PY_LOCAL PySlicer : public T
{
public:
  // A save of the settings that fails is told by a warning of the call
  // (PyBindings::warnSaveFailures), not printed as well.
  explicit PySlicer(PyApplication &application) : T(&application)
  {
    PyApplication::slicerMade();
    this->setSaveFailuresToldByCaller(true);
  }
  ~PySlicer() override { PyApplication::slicerGone(); }
  PySlicer(const PySlicer &) = delete;
  PySlicer &operator=(const PySlicer &) = delete;
};

using PyFilamentSlicer = PySlicer<FilamentSlicer>;

namespace PyBindings {

// Registers FilamentSlicer: its constructor (refusing a disposed
// application), its six stage methods (PySlicerStages.h), then the eight
// forms of set_setting_value.
void registerFilamentSlicer(pybind11::module_ &m);

// The brushes' recorded values applied to 'slicer', for getUnionBrushes.
ZZ_PY_LOCAL BrushSettingApplier settingApplier(FilamentSlicer &slicer);

} // namespace PyBindings
