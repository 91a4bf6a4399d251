/*
 * Lets Python scripts place shapes with NumPy matrices and collect them in brushes. A matrix times
 * a shape goes through matrixFromArray, which checks it, and then transformedShape, which builds
 * the new shape. Brushes take shapes through their constructor or emit, and the call forms of
 * set_setting_value all end in one recorded variant value. registerShapes puts both classes on the
 * module.
 */
#include "ShapeBindings.h"

#include "PyArgumentError.h"
#include "PyBrush.h"
#include "PySettingValues.h"
#include "PyStdoutRedirect.h"
#include "SlicerDocstrings.h"

#include "CSGTreeVisitor.h"

#include <cmath>
#include <memory>
#include <string>

namespace py = pybind11;

namespace PyBindings {

Cadmo::Math::m4x4f matrixFromArray(const MatrixArray &m)
{
  if (m.ndim() != 2 || m.shape(0) != 4 || m.shape(1) != 4) {
    throwArgumentError("[NumPy2Cadmo_4x4m] argument must be a NumPy 4x4 matrix");
  }
  // The size check above must come first, since unchecked access does not test indices. Elements
  // land row by row: a(1, 2) goes to r[6].
  const auto a = m.unchecked<2>();
  Cadmo::Math::m4x4f r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r[4 * i + j] = a(i, j);
      // Tested after the conversion to float, so a double such as 1e39, which becomes infinite in
      // single precision, is refused too.
      if (!std::isfinite(r[4 * i + j])) {
        throwArgumentError("[NumPy2Cadmo_4x4m] the matrix element (%d, %d) is not finite", i, j);
      }
    }
  }
  return r;
}

PyShape transformedShape(const PyShape &shape, const Cadmo::Math::m4x4f &m)
{
  CSGTree::Holder copy(shape.node()->clone());
  // m goes on the left of the placement the copy already has, so B @ (A @ s) ends with B * A * T
  // for a shape placed by T.
  copy->setTransform(m * copy->transform());
  return PyShape(std::move(copy));
}

const PyShape &castShape(const py::handle &object)
{
  // pybind11 loads None as a null pointer, and the cast to a reference below would then fail
  // without this message.
  if (object.is_none()) {
    throw py::cast_error("Unable to cast None to a Shape");
  }
  return object.cast<const PyShape &>();
}

py::tuple shapeBox(const PyShape &shape)
{
  const CSGTree::Box box = computeBBox(shape.node());
  py::array_t<float> mins(3);
  py::array_t<float> maxs(3);
  auto lo = mins.mutable_unchecked<1>();
  auto hi = maxs.mutable_unchecked<1>();
  for (int k = 0; k < 3; ++k) {
    lo(k) = box.mins[k];
    hi(k) = box.maxs[k];
  }
  return py::make_tuple(mins, maxs);
}

namespace {

void registerShape(py::module_ &m)
{
  // No constructor: shapes come from the modeler and from products.
  py::class_<PyShape> shape(m, "Shape", Doc::Shape);
  // None makes NumPy's operators give way to the shape's reflected ones.
  shape.def_property_readonly_static("__numpy_ufunc__", [](const py::object &) { return py::none(); });
  shape.def_property_readonly_static("__array_ufunc__", [](const py::object &) { return py::none(); });
  // An m that does not convert to float32 gives NotImplemented (is_operator).
  auto product = [](const PyShape &s, const MatrixArray &matrix) {
    return transformedShape(s, matrixFromArray(matrix));
  };
  // A 3x3 array does convert to float32, so it reaches matrixFromArray and raises there instead of
  // giving NotImplemented.
  shape.def("__rmul__", product, py::arg("m"), py::is_operator(), Doc::ShapeTransformed);
  shape.def("__rmatmul__", product, py::arg("m"), py::is_operator(), Doc::ShapeTransformed);
  shape.def_property_readonly("bbox", &shapeBox, Doc::ShapeBox);
}

template <size_t Kind, class T>
void recordForm(PyBrush &brush, const std::string &setting, T value)
{
  brush.record(setting, BrushSettingValue(std::in_place_index<Kind>, std::move(value)));
}

void registerBrush(py::module_ &m)
{
  py::class_<PyBrush> brush(m, "Brush", Doc::Brush);
  brush.def(py::init([](const PyShape *shape, uint32_t id) {
              auto b = std::make_unique<PyBrush>(id);
              if (shape != nullptr) {
                b->emit(*shape);
              }
              return b;
            }),
            py::arg("shape") = py::none(), py::arg("id_brush") = 0, Doc::BrushInit);
  // None reaches the function (and fails there as a cast error); any other
  // object but a Shape fails the overload (TypeError).
  brush.def(
      "emit",
      [](PyBrush &b, const PyShape *shape) {
        if (shape == nullptr) {
          throw py::cast_error("Unable to cast None to a Shape");
        }
        b.emit(*shape);
      },
      py::arg("shape"), Doc::BrushEmit);
  brush.def("clear", &PyBrush::clear, Doc::BrushClear);

  // The forms of the slicer's set_setting_value (the value's type chooses
  // among the first six, as for the slicer); a brush only records them.
  const auto guard = py::call_guard<PyStdoutRedirect>();
  // The overloads differ in argument count (two, three, four), so this one accepts any value
  // object and leaves its type to settingValueOf.
  brush.def(
      "set_setting_value",
      [](PyBrush &b, const std::string &setting, const py::object &value) {
        b.record(setting, settingValueOf(setting, value));
      },
      py::arg("setting"), py::arg("value"), guard, Doc::BrushSetSettingValue);
  brush.def(
      "set_setting_value",
      [](PyBrush &b, const std::string &setting, const FloatArray &field, const py::tuple &bbox) {
        // nullopt marks a field given as an array; in the form below the string holds the field
        // and the array its size.
        recordForm<6>(b, setting, BrushField{std::nullopt, field, bbox});
      },
      py::arg("setting"), py::arg("field"), py::arg("field_bbox"), guard, Doc::SetSettingField);
  brush.def(
      "set_setting_value",
      [](PyBrush &b, const std::string &setting, const std::string &field, const FloatArray &size,
         const py::tuple &bbox) { recordForm<6>(b, setting, BrushField{field, size, bbox}); },
      py::arg("setting"), py::arg("field"), py::arg("size"), py::arg("field_bbox"), guard,
      Doc::SetSettingPackedField);
}

} // namespace

void registerShapes(py::module_ &m)
{
  // Shape goes first because pybind11 writes signatures into the docstrings as methods are
  // defined, and an unregistered type would appear there by its C++ name.
  registerShape(m);
  registerBrush(m);
}

} // namespace PyBindings
