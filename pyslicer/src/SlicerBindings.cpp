#include "PySlicer.h"

#include "PyNativeWork.h"
#include "PySettingValues.h"
#include "PySlicerStages.h"
#include "PyStdoutRedirect.h"
#include "SlicerDocstrings.h"

#include <pybind11/stl/filesystem.h>

#include <memory>
#include <string>

namespace py = pybind11;

namespace PyBindings {

BrushSettingApplier settingApplier(FilamentSlicer &slicer)
{
  return [&slicer](const std::string &name, const BrushSettingValue &value) {
    applyRecordedValue(slicer, name, value);
  };
}

namespace {

// Forms 1 to 6: the value's Python type chooses the form; a failed save of
// the settings (a printer left) is a UserWarning.
void setValue(PyFilamentSlicer &slicer, const std::string &setting, const py::object &value)
{
  try {
    applyRecordedValue(slicer, setting, settingValueOf(setting, value));
  } catch (...) {
    warnSaveFailures(slicer);
    throw;
  }
  warnSaveFailures(slicer);
}

// Every form of set_setting_value changes what a working call reads.
struct SettingChange : PyNativeWork::Change
{
  SettingChange() : Change("set_setting_value") {}
};

} // namespace

void registerFilamentSlicer(py::module_ &m)
{
  py::class_<PyFilamentSlicer> slicer(m, "FilamentSlicer", Doc::FilamentSlicer);
  slicer.def(py::init([](PyApplication *application) {
               PyApplication &app = liveApplication(application);
               // A new slicer selects and loads a printer.
               PyNativeWork::Change change("FilamentSlicer");
               PyApplication::showReleaseReport();
               PyStdoutRedirect redirect;
               return std::make_unique<PyFilamentSlicer>(app);
             }),
             py::arg("application"), Doc::FilamentSlicerInit);

  const auto guard = py::call_guard<PyStdoutRedirect>();
  slicer.def("run", &runJob, py::arg("brushes"), py::arg("saveFilename"), guard, Doc::FilamentSlicerRun);
  slicer.def("slice", &sliceBrushes, py::arg("brushes"), py::arg("slicing_plan"), guard, Doc::FilamentSlicerSlice);
  slicer.def("process", &processContours, py::arg("contours_per_slice"), py::arg("slicing_plan"), guard,
             Doc::FilamentSlicerProcess);
  slicer.def("save", &saveLayers, py::arg("input"), py::arg("slicing_plan"), py::arg("saveFilename"), guard,
             Doc::FilamentSlicerSave);
  slicer.def("get_slicing_plan", &slicingPlanFor, py::arg("tight_box"), guard, Doc::FilamentSlicerPlan);
  slicer.def("get_processing_and_tight_boxes", &processingAndTightBoxes, py::arg("brushes"), guard,
             Doc::FilamentSlicerBoxes);

  // Forms 1 to 6 (chosen by the value's type), then the two field forms.
  const auto change = py::call_guard<PyStdoutRedirect, SettingChange>();
  slicer.def("set_setting_value", &setValue, py::arg("setting"), py::arg("value"), change,
             Doc::FilamentSlicerSetSettingValue);
  slicer.def(
      "set_setting_value",
      [](PyFilamentSlicer &s, const std::string &setting, const FloatArray &field, const py::tuple &bbox) {
        setSettingValueField(s, setting, field, bbox);
      },
      py::arg("setting"), py::arg("field"), py::arg("field_bbox"), change, Doc::SetSettingField);
  slicer.def(
      "set_setting_value",
      [](PyFilamentSlicer &s, const std::string &setting, const std::string &field, const FloatArray &size,
         const py::tuple &bbox) {
        setSettingValueField(s, setting, field, size, bbox);
      },
      py::arg("setting"), py::arg("field"), py::arg("size"), py::arg("field_bbox"), change,
      Doc::SetSettingPackedField);
}

} // namespace PyBindings
