// `slicer_testing`: a module for the Python tests only, never shipped. It
// reaches what `zizadovi.slicer` offers native code: the output guard, the
// translation of every native exception kind, and plans queried as the FDM
// pipeline queries them. It imports zizadovi.slicer, whose classes and
// translators it finds in the registry both share.

#include "PySlicingPlan.h"
#include "PyStdoutRedirect.h"

#include "Cadmo/Errors/Fatal.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace {

std::ostream &nativeStream(const std::string &name)
{
  if (name == "out") {
    return std::cout;
  }
  if (name == "err") {
    return std::cerr;
  }
  throw std::invalid_argument("[write] stream must be \"out\" or \"err\"");
}

// The bytes as they are, then a flush when asked.
void writeBytes(const py::bytes &data, const std::string &stream, bool flush)
{
  std::ostream &os = nativeStream(stream);
  const std::string text = data;
  os.write(text.data(), std::streamsize(text.size()));
  if (flush) {
    os.flush();
  }
}

void throwError(const std::string &kind)
{
  if (kind == "invalid_argument") throw std::invalid_argument("invalid argument");
  if (kind == "domain_error") throw std::domain_error("domain error");
  if (kind == "length_error") throw std::length_error("length error");
  if (kind == "range_error") throw std::range_error("range error");
  if (kind == "out_of_range") throw std::out_of_range("out of range");
  if (kind == "overflow_error") throw std::overflow_error("overflow error");
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "runtime_error") throw std::runtime_error("runtime error");
  if (kind == "fatal") throw Cadmo::Errors::Fatal("x %d", 3);
  if (kind == "text") throw "a bare text";
  throw std::invalid_argument("[throw_error] unknown kind " + kind);
}

// The range the pipeline gets: through the planner side of the plan.
std::pair<int, int> nativeSliceRange(const PySlicingPlan &plan, double from_mm, double to_mm)
{
  return PyBindings::borrowPlan(plan).getSliceRange(from_mm, to_mm);
}

} // namespace

PYBIND11_MODULE(slicer_testing, m)
{
  py::module_::import("zizadovi.slicer");

  m.def("write", &writeBytes, py::arg("data"), py::arg("stream") = "err", py::arg("flush") = false,
        py::call_guard<PyStdoutRedirect>(), "Writes to a native stream under the call guard.");
  m.def("write_unguarded", &writeBytes, py::arg("data"), py::arg("stream") = "err", py::arg("flush") = false,
        "Writes to a native stream without redirection.");
  m.def(
      "write_lines",
      [](int count, int length, bool flush) {
        const std::string line(size_t(length > 0 ? length - 1 : 0), 'x');
        for (int i = 0; i < count; ++i) {
          std::cout << line << '\n';
          if (flush) {
            std::cout.flush();
          }
        }
      },
      py::arg("count"), py::arg("length"), py::arg("flush"), py::call_guard<PyStdoutRedirect>(),
      "Writes count lines of length bytes (newline included) to the native output under the guard.");
  m.def(
      "native_stream_good", [](const std::string &stream) { return nativeStream(stream).good(); },
      py::arg("stream"));
  m.def("throw_error", &throwError, py::arg("kind"));

  m.def("slice_range", &nativeSliceRange, py::arg("plan"), py::arg("from_mm"), py::arg("to_mm"));
  m.def(
      "slice_range_repeat",
      [](const PySlicingPlan &plan, double from_mm, double to_mm, int count) {
        std::pair<int, int> r{0, -1};
        for (int i = 0; i < count; ++i) {
          r = nativeSliceRange(plan, from_mm, to_mm);
        }
        return r;
      },
      py::arg("plan"), py::arg("from_mm"), py::arg("to_mm"), py::arg("count"));
  m.def(
      "native_slices", [](const PySlicingPlan &plan) { return PyBindings::borrowPlan(plan).m_Slices; },
      py::arg("plan"));
  // As FilamentSlicer.get_slicing_plan makes its plans: from a planner, the
  // result copied into the Python object.
  m.def(
      "plan_of_planner", [](const PySlicingPlan &plan) { return PySlicingPlan(plan.planner()); }, py::arg("plan"));
  m.def(
      "planner_holders", [](const PySlicingPlan &plan) { return plan.planner().refCount(); }, py::arg("plan"));
}
