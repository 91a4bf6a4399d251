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

#include <memory>

class SettingsSnapshot;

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

// The brushes' recorded values applied to 'slicer' for good, all or none, for
// getUnionBrushes (the tests look at the values a brush gives).
ZZ_PY_LOCAL BrushSettingApplier settingApplier(FilamentSlicer &slicer);

// The values a call's brushes recorded, on the slicer for that call only:
// applier() gives them to getUnionBrushes all or none (a refusal puts back
// every value applied before it), and the end of the object's life (the end
// of the call, whatever way it ends) puts every setting they changed back as
// it was. Meanwhile the launch saves your settings for the printer without
// them.
class ZZ_PY_LOCAL BrushValues
{
public:
  explicit BrushValues(FilamentSlicer &slicer);
  ~BrushValues();
  BrushValues(const BrushValues &) = delete;
  BrushValues &operator=(const BrushValues &) = delete;

  BrushSettingApplier applier();

private:
  FilamentSlicer &m_Slicer;
  std::shared_ptr<SettingsSnapshot> m_Kept;
};

} // namespace PyBindings
