// The stages of the Python `FilamentSlicer`: the whole job from brushes to an
// output file (run), and its stages one at a time: brushes to contours per
// slice (slice), contours to layers of paths (process), layers to a file
// (save); plus the boxes of a set of brushes and the plan chosen for a box.
// Each call drives one processor of the service on the caller's thread and
// releases it before returning. Lengths in millimetres.
#pragma once

#include "PyExport.h"
#include "PySlicer.h"
#include "PySlicingPlan.h"
#include "ScenePart.h"

#include <pybind11/pybind11.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace PyBindings {

// Where the grid points of a staged job lie in the model, as in the one-call
// run: a point of (i, j) units lies at the processing box's minimum corner
// plus (i, j) grid units. `slice` gives its contours the boxes of the brushes
// it sliced; `process` hands them on to its paths with the print centre, the
// brushes and the tower's room that processing found, so that `save` writes the paths where,
// and with the settings that, `run` would.
struct JobFrame
{
  FilamentSlicer::Box processing;
  FilamentSlicer::Box tight;
  bool processed = false;
  float centre[2] = {0.0f, 0.0f}; // mm, in the frame
  std::set<int32_t> brushes;
  // Why the tower found no free place on the bed (empty when it stands where
  // it fits): `save` refuses the paths for it, as `run` does.
  std::string towerNoRoom;
  // The parts of the sliced scene and their boxes alone: `process` fills each
  // part's infill in its own frame, as `run` does.
  std::vector<ScenePart> parts;
};

// The absolute output path as a str ("" for no file) when the job finished;
// otherwise the error text of the processor (or of a failure while stepping),
// printed on sys.stdout as well. An empty list returns "[run] brushes must not
// be empty." without printing. A pending Python signal is raised.
ZZ_PY_LOCAL pybind11::object runJob(PyFilamentSlicer &slicer, const pybind11::list &brushes,
                                    const std::filesystem::path &file);

// One list of Contour per slice of 'plan', their points counted from the
// brushes' processing box (their frame). A Fatal while slicing is printed
// and handed to the processor; when the processor restarts (the discrete
// slicer) slicing goes on, otherwise the Fatal is raised.
ZZ_PY_LOCAL pybind11::list sliceBrushes(PyFilamentSlicer &slicer, const pybind11::list &brushes,
                                        const PySlicingPlan *plan);

// One tuple (list of Path, spiral flag) per layer. Contours from `slice` are
// processed in the frame of their slicing (all of them must share it; contours
// made in Python join it); without one, points are model millimetres and the
// job's box is their extent.
ZZ_PY_LOCAL pybind11::object processContours(PyFilamentSlicer &slicer, const pybind11::list &contoursPerSlice,
                                             const PySlicingPlan *plan);

// The absolute path of the written file as a str ("" for no file). A writing
// error raises Fatal with the processor's message. Paths are placed by their
// frame as in `process`.
ZZ_PY_LOCAL pybind11::object saveLayers(PyFilamentSlicer &slicer, const pybind11::object &input,
                                        const PySlicingPlan *plan, const std::filesystem::path &file);

// The plan the slicer chooses for a (minimum, maximum) box; the slicer keeps
// the planner as its current one.
ZZ_PY_LOCAL std::unique_ptr<PySlicingPlan> slicingPlanFor(PyFilamentSlicer &slicer, const pybind11::tuple &tightBox);

// ((processing minimum, maximum), (tight minimum, maximum)) as float32
// arrays of 3, or () for no brush.
ZZ_PY_LOCAL pybind11::tuple processingAndTightBoxes(PyFilamentSlicer &slicer, const pybind11::list &brushes);

} // namespace PyBindings
