#include "PySlicerStages.h"
#include "PySettingValues.h"
#include "PyStdoutRedirect.h"

#include "PyArgumentError.h"
#include "PyBrush.h"
#include "PyInterpreterExit.h"
#include "PyNativeWork.h"
#include "PyOutline.h"
#include "PyText.h"
#include "PyWarning.h"

#include "ApplicationServiceProcessor.h"
#include "Cadmo/Errors/Fatal.h"
#include "FilamentSlicerProcessor.h"
#include "Layer.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <any>
#include <climits>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

namespace py = pybind11;

using Cadmo::Errors::Fatal;
using Box = FilamentSlicer::Box;
using ProcessorPtr = ApplicationService::ProcessorPtr;

namespace PyBindings {

namespace {

// Python's print, after what the native streams hold so far.
void printLine(const std::string &text)
{
  std::cout.flush();
  std::cerr.flush();
  printLineToPython(text);
}

// The absolute form of a file name as a str in the file-system encoding; ""
// for no file.
py::str absoluteName(const std::filesystem::path &file)
{
  if (file.empty()) {
    return py::str("");
  }
  const std::string name = std::filesystem::absolute(file).string();
  PyObject *text = PyUnicode_DecodeFSDefaultAndSize(name.data(), py::ssize_t(name.size()));
  if (text == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::str>(text);
}

// The slicing plan argument: None passes overload resolution and fails here.
const PySlicingPlan &requirePlan(const PySlicingPlan *plan)
{
  if (plan == nullptr) {
    throw py::cast_error("Unable to cast None to a SlicingPlan");
  }
  return *plan;
}

// A processor whose construction already failed reports it as Fatal.
void throwIfFailed(const ProcessorPtr &processor)
{
  if (processor->hasError()) {
    throw Fatal("%s", processor->errorMessage().c_str());
  }
}

// The application's 3D textures are let go once a job has used them.
void releaseTextures(FilamentSlicer &slicer)
{
  auto *application = dynamic_cast<PyApplication *>(slicer.application());
  if (application == nullptr) {
    return;
  }
  PyApplication::TextureList released;
  released.swap(application->m_Textures);
}

// The extent of integer points, in grid units.
struct Extent
{
  int32_t min[2] = {INT32_MAX, INT32_MAX};
  int32_t max[2] = {INT32_MIN, INT32_MIN};

  void add(int64_t x, int64_t y)
  {
    min[0] = int32_t(std::min<int64_t>(min[0], x));
    min[1] = int32_t(std::min<int64_t>(min[1], y));
    max[0] = int32_t(std::max<int64_t>(max[0], x));
    max[1] = int32_t(std::max<int64_t>(max[1], y));
  }
  bool empty() const { return min[0] > max[0] || min[1] > max[1]; }
};

// The processing and tight boxes of a job given as contours or paths: its
// frame's, or without one the outlines' extent in x and y and the plan's
// first bottom and last top in z, as both.
std::pair<Box, Box> jobBoxes(const JobFrame *frame, const Extent &extent, float mmPerInt, const SlicingPlan &plan)
{
  if (frame != nullptr) {
    return {frame->processing, frame->tight};
  }
  const float x0 = float(extent.min[0]) * mmPerInt;
  const float y0 = float(extent.min[1]) * mmPerInt;
  const float x1 = float(extent.max[0]) * mmPerInt;
  const float y1 = float(extent.max[1]) * mmPerInt;
  const Box box(Cadmo::Math::v3f(x0, y0, float(plan.m_Slices.front().first)),
                Cadmo::Math::v3f(x1, y1, float(plan.m_Slices.back().second)));
  return {box, box};
}

// The frame of a job's outlines: the one the outlines that carry a frame
// share; outlines made in Python have none and join it. Two different boxes
// are an error: the points would count from two corners.
class SharedFrame
{
public:
  explicit SharedFrame(const char *mismatch) : m_Mismatch(mismatch) {}

  void add(const std::shared_ptr<const JobFrame> &frame)
  {
    if (!frame || frame == m_Frame) {
      return;
    }
    if (!m_Frame) {
      m_Frame = frame;
      return;
    }
    if (!sameBox(frame->processing, m_Frame->processing) || !sameBox(frame->tight, m_Frame->tight)) {
      throwArgumentError("%s", m_Mismatch);
    }
  }
  const std::shared_ptr<const JobFrame> &frame() const { return m_Frame; }

private:
  static bool sameBox(const Box &a, const Box &b)
  {
    for (int k = 0; k < 3; ++k) {
      if (!(a.mins[k] == b.mins[k]) || !(a.maxs[k] == b.maxs[k])) {
        return false;
      }
    }
    return true;
  }

  const char *m_Mismatch;
  std::shared_ptr<const JobFrame> m_Frame;
};

// Moves grid points by (dx, dy) units; a point beyond 32 bits is an error.
template <class Points> void shiftPoints(Points &points, int64_t dx, int64_t dy, const char *operation)
{
  for (auto &p : points) {
    const int64_t x = int64_t(p[0]) + dx;
    const int64_t y = int64_t(p[1]) + dy;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) {
      throwArgumentError("[%s] a point moves beyond the 32-bit integer grid", operation);
    }
    p[0] = int32_t(x);
    p[1] = int32_t(y);
  }
}

// The run's warnings for the user (a print beyond the bed, slicing warnings,
// layers not printed) from the length 'from' of its text on (what was told
// before) reach the caller as a UserWarning; a filter that turns it into an
// error raises it. With 'raised', the run's error is raised by the caller: a
// warning of the same text is left out. Returns the length told.
size_t warnCaller(const ProcessorPtr &processor, bool raised = false, size_t from = 0)
{
  const auto *run = dynamic_cast<const FilamentSlicerProcessor *>(processor.get());
  if (run == nullptr || run->m_Warnings.size() <= from) {
    return from;
  }
  const size_t told = run->m_Warnings.size();
  // (Later warnings follow a blank line.)
  std::string text = run->m_Warnings.substr(from);
  if (text.compare(0, 2, "\n\n") == 0) {
    text.erase(0, 2);
  }
  if (raised && run->m_HasError && !run->m_ErrorMessage.empty()) {
    const size_t at = text.find(run->m_ErrorMessage);
    if (at != std::string::npos) {
      // With the blank line that parts it from the warning before or after.
      size_t begin = at;
      size_t end = at + run->m_ErrorMessage.size();
      if (text.compare(end, 2, "\n\n") == 0) {
        end += 2;
      } else if (begin >= 2 && text.compare(begin - 2, 2, "\n\n") == 0) {
        begin -= 2;
      }
      text.erase(begin, end - begin);
    }
  }
  if (!text.empty()) {
    warnPython(text);
  }
  return told;
}

// A processor that stops in a resting state without being done or failed
// would be stepped for ever.
bool stalled(const ProcessorPtr &processor)
{
  const int32_t state = processor->current();
  return state == ApplicationServiceProcessor::e_Idle || state == ApplicationServiceProcessor::e_DelayingSaving;
}

py::array_t<float> corner(const Cadmo::Math::v3f &v)
{
  py::array_t<float> a(3);
  auto w = a.mutable_unchecked<1>();
  for (py::ssize_t k = 0; k < 3; ++k) {
    w(k) = v[int(k)];
  }
  return a;
}

} // namespace

py::object runJob(PyFilamentSlicer &slicer, const py::list &brushes, const std::filesystem::path &file)
{
  if (brushes.empty()) {
    return py::str("[run] brushes must not be empty.");
  }
  if (file.empty()) {
    throwArgumentError("[run] saveFilename must not be empty.");
  }
  PyApplication::showReleaseReport();
  PyNativeWork work("run", true);
  const std::string name = file.string();
  // A print beyond the bed (and a safety check switched off) is told by the
  // UserWarning of warnCaller alone, not printed by the run as well.
  const FilamentSlicer::CallerTells told(&slicer, false, true);
  // The brushes' values, put back once the processor that reads them is gone.
  BrushValues values(slicer);
  ProcessorPtr processor;
  // The run's warnings are decided before its output is put in place: told
  // at the commit point, so that a handler or a filter that raises stops the
  // call with the earlier file in place.
  size_t warned = 0;
  work.beforeCommit([&]() { warned = warnCaller(processor); });
  {
    CSGTree::Holder scene = sceneOfBrushes(brushes, values.applier());
    PyUnlocked unlocked;
    processor = slicer.launch(scene, name);
  }
  // (The launch saves your settings for the printer.)
  warnSaveFailures(slicer);
  std::string result;
  try {
    {
      PyUnlocked unlocked;
      while (!processor->hasError() && !processor->isDone() && !work.interrupted()) {
        work.checkPythonSignals();
        processor->step();
        if (!processor->hasError() && !processor->isDone() && stalled(processor)) {
          throw Fatal("[run] the job stopped before its output was written");
        }
      }
    }
    // Stopped before its output was in place: the earlier file stands.
    if (work.interrupted() && (processor->hasError() || !processor->isDone())) {
      work.raiseInterrupt();
    }
    // (What the commit point did not tell: all of it when the run failed
    // before, otherwise what came after it.)
    warnCaller(processor, false, warned);
    if (!processor->hasError()) {
      py::str path = absoluteName(file);
      releaseTextures(slicer);
      return path;
    }
    result = processor->errorMessage();
    // A run that printed its error itself, or whose error the warning told,
    // is not echoed.
    const auto *run = dynamic_cast<const FilamentSlicerProcessor *>(processor.get());
    if (run != nullptr && (run->errorPrinted() || run->m_Warnings.find(result) != std::string::npos)) {
      return nativeText(result);
    }
  } catch (const py::error_already_set &) {
    // A signal, or an error of Python itself: raised as it is.
    throw;
  } catch (const char *text) {
    result = text;
  } catch (const Fatal &error) {
    if (work.interrupted()) {
      work.raiseInterrupt();
    }
    result = error.message();
    printLine(result);
    processor->onError(error);
    return nativeText(result);
  } catch (const std::exception &error) {
    result = error.what();
  }
  printLine(result);
  return nativeText(result);
}

py::list sliceBrushes(PyFilamentSlicer &slicer, const py::list &brushes, const PySlicingPlan *planArg)
{
  const PySlicingPlan &plan = requirePlan(planArg);
  if (brushes.empty()) {
    return py::list();
  }
  PyNativeWork work("slice", true);
  std::optional<SliceContours> held;
  auto frame = std::make_shared<JobFrame>();
  // A print beyond the bed is told by the raised error (or the warning, when
  // allowed) alone.
  const FilamentSlicer::CallerTells told(&slicer, false, true);
  {
    BrushValues values(slicer);
    ProcessorPtr processor;
    {
      CSGTree::Holder scene = sceneOfBrushes(brushes, values.applier());
      PyUnlocked unlocked;
      auto [processing, tight] = slicer.computeProcessingAndTightBoxes(scene);
      processor = slicer.createProcessor(&borrowPlan(plan), processing, tight, "");
      // The slicer counts the contours' points from the processing box's
      // minimum corner.
      frame->processing = processing;
      frame->tight = tight;
      processor->start(scene);
    }
    throwIfFailed(processor);
    warnCaller(processor);
    const auto *run = dynamic_cast<const FilamentSlicerProcessor *>(processor.get());
    if (run != nullptr) {
      frame->parts = run->m_SceneParts;
    }
    const std::string toldBefore = run == nullptr ? std::string() : run->m_Warnings;
    {
      PyUnlocked unlocked;
      while (!held && !work.interrupted()) {
        work.checkPythonSignals();
        try {
          held = processor->sliceStep();
        } catch (const Fatal &error) {
          processor->onError(error);
          // Without a restart on another slicer the run's error stands: the
          // slicer's own, or what the run makes of it (a print that lays
          // nothing, named), printed and raised once.
          const std::string text = processor->hasError() ? processor->errorMessage() : error.message();
          if (!processor->hasError() || run == nullptr || !run->errorPrinted()) {
            PyLocked locked;
            if (locked.available()) {
              printLine(text);
            }
          }
          if (processor->hasError()) {
            if (text == error.message()) {
              throw;
            }
            throw Fatal("%s", text.c_str());
          }
        }
      }
    }
    // What slicing found (meshes left out because they lay nothing), past
    // what was told after the start.
    if (held && run != nullptr) {
      const bool kept = run->m_Warnings.compare(0, toldBefore.size(), toldBefore) == 0;
      warnCaller(processor, false, kept ? toldBefore.size() : 0);
    }
  }
  if (!held) {
    work.raiseInterrupt();
  }

  SliceContours &contours = *held;
  const std::shared_ptr<const JobFrame> shared = std::move(frame);
  py::list result(contours.slices.size());
  for (uint32_t i = 0; i < contours.slices.size(); ++i) {
    std::vector<BrushContour> &records = contours.slices[i];
    py::list slice(records.size());
    for (size_t k = 0; k < records.size(); ++k) {
      auto contour = std::make_unique<PyContour>(std::move(records[k]), contours.mmPerInt);
      contour->setFrame(shared);
      slice[k] = py::cast(contour.release(), py::return_value_policy::take_ownership);
    }
    result[i] = std::move(slice);
  }
  return result;
}

py::object processContours(PyFilamentSlicer &slicer, const py::list &contoursPerSlice, const PySlicingPlan *planArg)
{
  const PySlicingPlan &plan = requirePlan(planArg);
  const size_t n = contoursPerSlice.size();
  // The scale of every contour: that of the first one. Slices below an
  // object that floats over the plan's bottom are empty.
  float scale = 0.0f;
  {
    if (n == 0) {
      throw py::cast_error("[process] contours_per_slice must hold the lists of Contour objects of the slices");
    }
    size_t filled = 0;
    while (filled + 1 < n && py::len(contoursPerSlice[filled]) == 0) {
      ++filled;
    }
    py::iterator first = py::iter(contoursPerSlice[filled]);
    if (first == py::iterator::sentinel() || !py::isinstance<PyContour>(*first)) {
      throw py::cast_error("[process] the first slice must begin with a Contour");
    }
    scale = (*first).cast<const PyContour &>().fpPerInt();
  }
  if (plan.m_Slices.empty()) {
    throwArgumentError("[process] the slicing plan has no slices");
  }

  SliceContours contours;
  contours.mmPerInt = scale;
  contours.slices.allocate(uint32_t(n));
  Extent extent;
  SharedFrame shared("[process] all contours must come from one slicing: their processing boxes differ");
  for (size_t i = 0; i < n; ++i) {
    py::object entry = contoursPerSlice[i];
    std::vector<BrushContour> &records = contours.slices[uint32_t(i)];
    records.reserve(py::len(entry));
    for (py::handle item : py::iter(entry)) {
      if (!py::isinstance<PyContour>(item)) {
        throw py::cast_error("[process] every element of a slice must be a Contour");
      }
      const PyContour &contour = item.cast<const PyContour &>();
      if (!(contour.fpPerInt() == scale)) {
        throwArgumentError("[process] all contours must have the same xy_mm_per_int");
      }
      shared.add(contour.frame());
      records.push_back(contour.contour());
      for (const auto &p : records.back().points) {
        extent.add(p[0], p[1]);
      }
    }
  }
  if (extent.empty()) {
    throwArgumentError("[process] the contours hold no point");
  }

  // Contours from slice: the frame of their slicing, as the one-call run
  // has it. Contours made in Python: their points are where they lie, and
  // the job's box is their extent, so they are counted from its corner here
  // and the paths moved back at the end.
  const std::shared_ptr<const JobFrame> &frame = shared.frame();
  auto [box, tight] = jobBoxes(frame.get(), extent, scale, plan);
  if (!frame) {
    for (uint32_t i = 0; i < contours.slices.size(); ++i) {
      for (BrushContour &record : contours.slices[i]) {
        shiftPoints(record.points, -int64_t(extent.min[0]), -int64_t(extent.min[1]), "process");
      }
    }
  }
  PyNativeWork work("process", true);
  // The warnings reach Python as warnCaller's UserWarning, not printed too.
  const FilamentSlicer::CallerTells told(&slicer, false, true);
  ProcessorPtr processor;
  std::any value;
  {
    PyUnlocked unlocked;
    processor = slicer.createProcessor(&borrowPlan(plan), box, tight, "");
    if (auto *run = dynamic_cast<FilamentSlicerProcessor *>(processor.get()); run != nullptr && frame) {
      run->m_SceneParts = frame->parts;
    }
    if (!processor->hasError()) {
      processor->prepareSlice(std::move(contours));
      while (!value.has_value() && !work.interrupted()) {
        work.checkPythonSignals();
        value = processor->processStep();
      }
    }
  }
  throwIfFailed(processor);
  if (!value.has_value()) {
    work.raiseInterrupt();
  }
  const auto *layers = std::any_cast<std::vector<Layer::Ptr>>(&value);
  if (layers == nullptr) {
    throw std::bad_any_cast();
  }
  warnCaller(processor);

  const float mmPerInt = slicer.xy_mm_per_int;
  // The paths keep the frame, with the print centre and the brushes that
  // processing found.
  std::shared_ptr<const JobFrame> pathFrame;
  int64_t back[2] = {0, 0};
  if (frame) {
    auto processed = std::make_shared<JobFrame>(*frame);
    if (const auto *run = dynamic_cast<const FilamentSlicerProcessor *>(processor.get());
        run != nullptr && run->m_PrintCenterKnown) {
      processed->processed = true;
      processed->centre[0] = run->m_PrintCenter[0];
      processed->centre[1] = run->m_PrintCenter[1];
      processed->brushes = run->m_Brushes;
      processed->towerNoRoom = run->m_TowerNoRoom;
    }
    pathFrame = std::move(processed);
  } else {
    // The box's corner in the paths' grid units.
    back[0] = std::llround(double(box.mins[0]) / double(mmPerInt));
    back[1] = std::llround(double(box.mins[1]) / double(mmPerInt));
  }
  py::list result(layers->size());
  for (size_t i = 0; i < layers->size(); ++i) {
    const Layer &layer = *(*layers)[i];
    const std::vector<Path::Ptr> &paths = layer.getPaths();
    py::list list(paths.size());
    for (size_t k = 0; k < paths.size(); ++k) {
      if (!pathFrame) {
        shiftPoints(paths[k]->outline(), back[0], back[1], "process");
      }
      auto path = std::make_unique<PyPath>(PyPath::PathPtr(paths[k]), mmPerInt);
      path->setFrame(pathFrame);
      list[k] = py::cast(path.release(), py::return_value_policy::take_ownership);
    }
    result[i] = py::make_tuple(std::move(list), py::bool_(layer.isSpiral()));
  }
  return result;
}

py::object saveLayers(PyFilamentSlicer &slicer, const py::object &input, const PySlicingPlan *planArg,
                      const std::filesystem::path &file)
{
  const PySlicingPlan &plan = requirePlan(planArg);
  const py::list entries = py::isinstance<py::list>(input) ? py::reinterpret_borrow<py::list>(input) : py::list(input);
  const size_t numSlices = plan.m_Slices.size();
  if (numSlices == 0) {
    throwArgumentError("[save] the slicing plan has no slices");
  }
  // Every entry read first: a (paths, spiral) pair whose paths are Path
  // objects.
  std::vector<std::pair<py::list, bool>> read;
  read.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const py::object entry = entries[i];
    if (!PySequence_Check(entry.ptr()) || PyUnicode_Check(entry.ptr()) || PyBytes_Check(entry.ptr())) {
      throw py::cast_error("[save] layer " + std::to_string(i) + " must be a (paths, spiral) pair, not " +
                           Py_TYPE(entry.ptr())->tp_name);
    }
    const py::tuple pair(entry);
    if (pair.size() < 2) {
      throw py::index_error("[save] a layer entry needs its paths and its spiral flag");
    }
    const py::object items = pair[0];
    if (PyUnicode_Check(items.ptr()) || PyBytes_Check(items.ptr()) || !py::isinstance<py::iterable>(items)) {
      throw py::cast_error("[save] the paths of layer " + std::to_string(i) + " must be a list of Path objects, not " +
                           Py_TYPE(items.ptr())->tp_name);
    }
    py::list paths(items);
    for (py::handle item : paths) {
      if (!py::isinstance<PyPath>(item)) {
        throw py::cast_error("[save] every element of a layer's paths must be a Path");
      }
    }
    bool spiral = false;
    try {
      spiral = py::cast<bool>(pair[1]);
    } catch (const py::cast_error &) {
      throw py::cast_error("[save] the spiral flag of layer " + std::to_string(i) + " must be a bool");
    }
    read.emplace_back(std::move(paths), spiral);
  }
  // The scale of every path: that of the first path given (a layer may have
  // none); the paths must share it and the frame of their processing.
  float scale = 0.0f;
  bool scaled = false;
  SharedFrame shared("[save] all paths must come from one processing: their processing boxes differ");
  for (const auto &entry : read) {
    for (py::handle item : entry.first) {
      const PyPath &path = item.cast<const PyPath &>();
      if (!scaled) {
        scale = path.fpPerInt();
        scaled = true;
      } else if (!(path.fpPerInt() == scale)) {
        throwArgumentError("[save] all paths must have the same xy_mm_per_int");
      }
      shared.add(path.frame());
    }
  }
  // One entry per slice from the first up: a layer is written at its slice's
  // heights. process leaves out the empty slices above the print, so fewer
  // entries than slices are the lower ones.
  if (read.empty()) {
    throwArgumentError("[save] input holds no layer: give one (paths, spiral) entry per slice from the first up");
  }
  if (read.size() > numSlices) {
    throwArgumentError("[save] %zu layers for a slicing plan of %zu slices", read.size(), numSlices);
  }

  const double firstBottom = plan.m_Slices.front().first;
  std::vector<Layer::Ptr> layers;
  layers.reserve(read.size());
  Extent extent;
  for (size_t i = 0; i < read.size(); ++i) {
    const SlicingPlan::Slice &slice = plan.m_Slices[i];
    Layer::Ptr layer(new Layer(int32_t(i), slice.second, slice.first, firstBottom, read[i].second));
    for (py::handle item : read[i].first) {
      const PyPath &path = item.cast<const PyPath &>();
      layer->addPath(path.path());
      const KorvanInterface::IPath &p = *path.path();
      const int count = p.vertexCount();
      for (int v = 0; v < count; ++v) {
        const auto vertex = p.vertex(v);
        extent.add(vertex[0], vertex[1]);
      }
    }
    layers.push_back(std::move(layer));
  }
  if (extent.empty()) {
    throwArgumentError("[save] the paths hold no point");
  }

  // Paths from process: the frame and print centre of their job. Paths made
  // in Python lie where their points say, counted from their extent's corner
  // as in process.
  const std::shared_ptr<const JobFrame> &frame = shared.frame();
  auto [box, tight] = jobBoxes(frame.get(), extent, scale, plan);
  if (!frame) {
    for (const Layer::Ptr &layer : layers) {
      for (const Path::Ptr &path : layer->getPaths()) {
        shiftPoints(path->outline(), -int64_t(extent.min[0]), -int64_t(extent.min[1]), "save");
      }
    }
  }
  PyNativeWork work("save", true);
  // A print beyond the bed is told by the raised error (or the warning, when
  // allowed) alone.
  const FilamentSlicer::CallerTells told(&slicer, false, true);
  ProcessorPtr processor;
  {
    PyUnlocked unlocked;
    processor = slicer.createProcessor(&borrowPlan(plan), box, tight, file.string());
  }
  throwIfFailed(processor);
  if (frame && frame->processed) {
    if (auto *run = dynamic_cast<FilamentSlicerProcessor *>(processor.get()); run != nullptr) {
      run->m_PrintCenter[0] = frame->centre[0];
      run->m_PrintCenter[1] = frame->centre[1];
      run->m_PrintCenterKnown = true;
      run->m_Brushes = frame->brushes;
      run->m_TowerNoRoom = frame->towerNoRoom;
    }
  }
  // The warnings are decided before the output is put in place: told at the
  // commit point, so that a handler or a filter that raises stops the call
  // with the earlier file in place.
  size_t warned = 0;
  work.beforeCommit([&]() { warned = warnCaller(processor, true); });
  {
    PyUnlocked unlocked;
    processor->setLayers(std::any(std::move(layers)));
    while (!processor->isDone() && !processor->hasError() && !stalled(processor) && !work.interrupted()) {
      work.checkPythonSignals();
      processor->writeStep();
    }
  }
  // Stopped before its output was in place: the earlier file stands.
  if (work.interrupted() && (processor->hasError() || !processor->isDone())) {
    work.raiseInterrupt();
  }
  warnCaller(processor, true, warned);
  if (processor->hasError()) {
    throw Fatal("%s", processor->errorMessage().c_str());
  }
  if (!processor->isDone()) {
    throw Fatal("[save] writing stopped before the end of the file");
  }
  py::str path = absoluteName(file);
  releaseTextures(slicer);
  return path;
}

std::unique_ptr<PySlicingPlan> slicingPlanFor(PyFilamentSlicer &slicer, const py::tuple &tightBox)
{
  using Corner = py::array_t<float, py::array::forcecast>;
  const char *shapeError = "[get_slicing_plan] bounding box must be a pair of 1D numpy arrays of 3 elements.";
  if (tightBox.size() != 2) {
    throwArgumentError("%s", shapeError);
  }
  Cadmo::Math::v3f corners[2];
  for (size_t c = 0; c < 2; ++c) {
    Corner a = Corner::ensure(tightBox[c]);
    if (!a || a.ndim() != 1 || a.shape(0) != 3) {
      throwArgumentError("%s", shapeError);
    }
    for (int k = 0; k < 3; ++k) {
      corners[c][k] = a.at(k);
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(corners[0][k]) || !std::isfinite(corners[1][k]) || corners[0][k] > corners[1][k]) {
      throwArgumentError("[get_slicing_plan] the corners must be finite, the minimum at most the maximum on every "
                         "axis.");
    }
  }
  Box box(corners[0], corners[1]);
  Box tight = box;
  PyNativeWork work("get_slicing_plan", true);
  {
    PyUnlocked unlocked;
    // Made for the planner it chooses and let go at once.
    slicer.createProcessor(nullptr, box, tight, "");
  }
  return std::make_unique<PySlicingPlan>(slicer.slicingPlanner());
}

py::tuple processingAndTightBoxes(PyFilamentSlicer &slicer, const py::list &brushes)
{
  if (brushes.empty()) {
    return py::tuple();
  }
  PyNativeWork work("get_processing_and_tight_boxes", true);
  BrushValues values(slicer);
  CSGTree::Holder scene = sceneOfBrushes(brushes, values.applier());
  Box processing, tight;
  {
    PyUnlocked unlocked;
    std::tie(processing, tight) = slicer.computeProcessingAndTightBoxes(scene);
  }
  // A scene without solid has no boxes: raised as slice raises it.
  if (!(tight.mins[0] <= tight.maxs[0]) && !(tight.mins[1] <= tight.maxs[1]) && !(tight.mins[2] <= tight.maxs[2])) {
    throw Fatal("%s", FilamentSlicerProcessor::emptySceneMessage(scene).c_str());
  }
  return py::make_tuple(py::make_tuple(corner(processing.mins), corner(processing.maxs)),
                        py::make_tuple(corner(tight.mins), corner(tight.maxs)));
}

} // namespace PyBindings
