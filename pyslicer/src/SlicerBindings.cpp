#include "PySlicer.h"

#include "PyNativeWork.h"
#include "PySettingValues.h"
#include "PySlicerStages.h"
#include "PyStdoutRedirect.h"
#include "SlicerDocstrings.h"

#include "SettingValueCheck.h"
#include "SettingsSnapshot.h"

#include <pybind11/stl/filesystem.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace py = pybind11;

namespace PyBindings {

namespace {

// A refusal's text for the brush's value as the caller wrote it: the full
// name ('<written>_<brush>') becomes the written one, and the brush is named
// after the operation's tag.
std::string asWritten(std::string message, const std::string &full, const std::string &written, int64_t brush)
{
  const std::string from = "'" + full + "'";
  const std::string to = "'" + written + "'";
  for (size_t at = message.find(from); at != std::string::npos; at = message.find(from, at + to.size())) {
    message.replace(at, from.size(), to);
  }
  // After "[operation] " (or "[operation]: ").
  size_t at = message.compare(0, 1, "[") == 0 ? message.find(']') : std::string::npos;
  if (at == std::string::npos) {
    at = 0;
  } else {
    at = message.find_first_not_of(": ", at + 1);
    at = at == std::string::npos ? message.size() : at;
  }
  message.insert(at, "brush " + std::to_string(brush) + ": ");
  return message;
}

// Applies one recorded value of a brush, its record kept first in 'kept'. A
// name no setting of the brush has raises KeyError with the brush's nearest
// names; any refusal names the brush and the name as written.
void applyBrushValue(FilamentSlicer &slicer, const std::string &full, const BrushSettingValue &value,
                     SettingsSnapshot &kept)
{
  std::string written;
  int64_t brush = 0;
  if (!EnumerableSettings::splitNumberedName(full, written, brush, true)) {
    applyRecordedValue(slicer, full, value);
    return;
  }
  const EnumerableSettings::NfoPtr setting = slicer.findSettingData(full);
  if (setting.isNull()) {
    std::vector<std::string> names;
    const auto category = slicer.categoriesMap().find("Brush_" + std::to_string(brush));
    if (category != slicer.categoriesMap().end()) {
      std::string group;
      int64_t index = 0;
      for (const auto &[name, nfo] : category->second) {
        if (EnumerableSettings::splitNumberedName(name, group, index, true) && index == brush) {
          names.push_back(group);
        }
      }
    }
    throw py::key_error("[set_setting_value] brush " + std::to_string(brush) + ": " +
                        SettingValueCheck::unknownName(std::vector<std::string_view>(names.begin(), names.end()),
                                                       written));
  }
  kept.keep(*setting.raw());
  try {
    applyRecordedValue(slicer, full, value);
  } catch (const py::error_already_set &) {
    throw;
  } catch (const py::key_error &e) {
    throw py::key_error(asWritten(e.what(), full, written, brush));
  } catch (const py::type_error &e) {
    throw py::type_error(asWritten(e.what(), full, written, brush));
  } catch (const py::value_error &e) {
    throw py::value_error(asWritten(e.what(), full, written, brush));
  } catch (const std::invalid_argument &e) {
    throw std::invalid_argument(asWritten(e.what(), full, written, brush));
  } catch (const std::domain_error &e) {
    throw std::domain_error(asWritten(e.what(), full, written, brush));
  } catch (const Cadmo::Errors::Fatal &e) {
    throw Cadmo::Errors::Fatal(asWritten(e.message(), full, written, brush));
  } catch (const py::builtin_exception &) {
    throw;
  } catch (const std::runtime_error &e) {
    throw std::runtime_error(asWritten(e.what(), full, written, brush));
  }
}

} // namespace

namespace {

BrushSettingApplier allOrNone(FilamentSlicer &slicer, std::shared_ptr<SettingsSnapshot> kept)
{
  return [&slicer, kept](const std::string &name, const BrushSettingValue &value) {
    try {
      applyBrushValue(slicer, name, value, *kept);
    } catch (...) {
      kept->restore();
      throw;
    }
  };
}

} // namespace

BrushSettingApplier settingApplier(FilamentSlicer &slicer)
{
  return allOrNone(slicer, std::make_shared<SettingsSnapshot>());
}

BrushValues::BrushValues(FilamentSlicer &slicer) : m_Slicer(slicer), m_Kept(std::make_shared<SettingsSnapshot>())
{
  m_Slicer.setBrushValuesKept(m_Kept.get());
}

BrushValues::~BrushValues()
{
  m_Slicer.setBrushValuesKept(nullptr);
  m_Kept->restore();
}

BrushSettingApplier BrushValues::applier()
{
  return allOrNone(m_Slicer, m_Kept);
}

namespace {

// Forms 1 to 6: the value's Python type chooses the form; a failed save of
// the settings (a printer left) is a UserWarning. A selected printer whose
// warnings the caller makes errors (a value its scripts clamp) is not
// selected: the printer in use and every value are put back, as for a value
// refused.
void setValue(PyFilamentSlicer &slicer, const std::string &setting, const py::object &value)
{
  std::optional<MetricsFDM::PrinterInUse> kept;
  if (setting == "printer") {
    kept = slicer.printerInUse();
  }
  try {
    applyRecordedValue(slicer, setting, settingValueOf(setting, value));
  } catch (...) {
    warnSaveFailures(slicer);
    throw;
  }
  const std::vector<std::string> told = slicer.loadWarnings();
  try {
    warnSaveFailures(slicer);
  } catch (...) {
    if (kept) {
      slicer.putBackPrinter(*kept);
      // Told again when the printer is selected again.
      for (const std::string &text : told) {
        MetricsFDM::forgetTelling(text);
      }
    }
    throw;
  }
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
