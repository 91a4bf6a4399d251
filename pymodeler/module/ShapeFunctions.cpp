/*
 * Checks the arguments of Python's shape-building functions and passes them to the CSG builders,
 * wrapping each node in a PyShape. Booleans gather the nodes of their arguments through nodesOf;
 * sphere, cube, cone and cylinder pass their sizes through length; polyhedron checks its arrays
 * before copying them into vertex and index lists. Checks come before the builder call, so a
 * refused argument leaves no shape half made. The registration at the end fixes the order in which
 * pybind11 tries the overloads of cube.
 */
#include "ShapeFunctions.h"

#include "ModelerDocstrings.h"
#include "PyArgumentError.h"
#include "PyInterpreterExit.h"
#include "PyNativeWork.h"
#include "PyShape.h"
#include "PyStdoutRedirect.h"
#include "ShapeBindings.h"

#include "engine.h"
#include "meshops/CSGTreeMeshOps.h"

#include <pybind11/numpy.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace py = pybind11;

namespace PyModeler {

namespace {

using Holder = CSGTree::Holder;
using Builder = Holder (*)(const std::vector<Holder> &);

// The nodes of the positional shapes, in order; anything else is a
// TypeError naming the operation and the argument's position.
std::vector<Holder> nodesOf(const char *operation, const py::args &shapes)
{
  // With false, an unregistered PyShape gives a null handle instead of an exception; the loop then
  // refuses every argument with its TypeError.
  const py::handle shapeType = py::detail::get_type_handle(typeid(PyShape), false);
  std::vector<Holder> nodes;
  nodes.reserve(shapes.size());
  size_t position = 0;
  for (py::handle shape : shapes) {
    // Positions in the message count from 1.
    ++position;
    // The null test on shapeType must come before isinstance, which needs a real type.
    if (shape.is_none() || !shapeType || !py::isinstance(shape, shapeType)) {
      throw py::type_error(std::string("[") + operation + "] argument " + std::to_string(position) +
                           " must be a Shape, not " + std::string(py::str(py::type::handle_of(shape).attr("__name__"))));
    }
    nodes.push_back(PyBindings::castShape(shape).node());
  }
  return nodes;
}

// With no arguments the builder receives an empty vector; only difference refuses that case
// beforehand.
PyShape boolean(const char *operation, Builder build, const py::args &shapes)
{
  return PyShape(build(nodesOf(operation, shapes)));
}

PyShape difference(const py::args &shapes)
{
  if (shapes.size() == 0) {
    PyBindings::throwArgumentError("[difference] at least one shape is needed");
  }
  return boolean("difference", &makeDifference, shapes);
}

// Sizes and radii: finite and not negative, else ValueError naming the
// operation, the argument and the value.
float length(const char *operation, const char *argument, float value)
{
  // Tested before the sign because NaN < 0 is false, so NaN would pass the second test. Zero
  // passes both.
  if (!std::isfinite(value)) {
    PyBindings::throwArgumentError("[%s] %s must be a finite number, not %g", operation, argument, double(value));
  }
  if (value < 0.0f) {
    PyBindings::throwArgumentError("[%s] %s must not be negative, not %g", operation, argument, double(value));
  }
  // Handed back so that a call can wrap an argument in place, as sphere does.
  return value;
}

// (The arguments are checked in their order.)
PyShape box(float sx, float sy, float sz, bool centered)
{
  // Called only for the exceptions. The single-size and array forms of cube come through here too,
  // so cube(-1) complains about size_x.
  length("cube", "size_x", sx);
  length("cube", "size_y", sy);
  length("cube", "size_z", sz);
  return PyShape(makeBox(sx, sy, sz, centered));
}

// Also serves cylinder, which passes its radius twice: cylinder(radius=-1) is reported as
// "[cylinder] radius_bottom must not be negative, not -1".
PyShape cone(const char *operation, float radiusBottom, float radiusTop, float height, bool centered)
{
  length(operation, "radius_bottom", radiusBottom);
  length(operation, "radius_top", radiusTop);
  length(operation, "height", height);
  return PyShape(makeCone(radiusBottom, radiusTop, height, centered));
}

PyShape load(const std::filesystem::path &meshFile)
{
  PyBindings::PyNativeWork work("load", false);
  const std::string name = meshFile.string();
  // Declared after 'work', so it ends first, on a return and on an exception alike. The returned
  // shape is built before either of them ends.
  PyBindings::PyUnlocked unlocked;
  return PyShape(loadMeshFileOrThrow(name));
}

// The sizes (1, 1, 1) with the first ones replaced by the array's values.
PyShape cubeOfArray(const py::array_t<float, py::array::forcecast> &size, bool centered)
{
  float s[3] = {1.0f, 1.0f, 1.0f};
  // A short array leaves the remaining sizes at 1 and a long one is cut: [2, 3] gives 2 x 3 x 1,
  // and [2, 3, 4, 5] gives 2 x 3 x 4.
  const py::ssize_t n = std::min<py::ssize_t>(size.shape(0), 3);
  for (py::ssize_t i = 0; i < n; ++i) {
    s[i] = size.at(i);
  }
  return box(s[0], s[1], s[2], centered);
}

// The triangles as NumPy sees them, any type (converted later).
py::array asArray(const py::handle &object)
{
  return py::module_::import("numpy").attr("asarray")(object);
}

// The indices of the triangles as 64-bit integers: integer arrays as they
// are (no wrapping), float arrays only when every value is a whole number;
// arrays of other kinds (objects, texts) are refused.
py::array_t<int64_t> triangleIndices(const py::array &triangles)
{
  const py::dtype type = triangles.dtype();
  const char kind = type.kind();
  const py::module_ numpy = py::module_::import("numpy");
  if (kind == 'f') {
    // Infinity equals its own floor, so the floor test alone would let it through; isfinite
    // removes it.
    const bool whole = py::bool_(numpy.attr("all")(numpy.attr("isfinite")(triangles))) &&
                       py::bool_(numpy.attr("all")(numpy.attr("equal")(numpy.attr("floor")(triangles), triangles)));
    if (!whole) {
      PyBindings::throwArgumentError("[polyhedron] (second arg) triangle indices must be whole numbers");
    }
  } else if (kind == 'u' && type.itemsize() == 8 && triangles.size() > 0 &&
             py::bool_(triangles.attr("max")() > py::int_(INT64_MAX))) {
    // Only uint64 can exceed INT64_MAX, and the cast at the end would wrap such a value to a
    // negative number. The size test comes first because NumPy's max() raises on an empty array.
    PyBindings::throwArgumentError("[polyhedron] (second arg) triangle index out of range");
  } else if (kind != 'i' && kind != 'u' && kind != 'f') {
    // Boolean arrays end here too, so a mask is not taken for indices 0 and 1.
    throw py::type_error("[polyhedron] (second arg) triangles must be an array of integers");
  }
  if (kind == 'f' && triangles.size() > 0 &&
      (py::bool_(triangles.attr("max")() >= py::float_(9.2e18)) ||
       py::bool_(triangles.attr("min")() <= py::float_(-9.2e18)))) {
    // Whole floats can still lie outside int64, where the cast has no defined result. The limit
    // 9.2e18 is a little below 2^63, about 9.223e18.
    PyBindings::throwArgumentError("[polyhedron] (second arg) triangle index out of range");
  }
  return py::array_t<int64_t>::ensure(triangles.attr("astype")(numpy.attr("int64")));
}

// Checks run from cheap to costly: the shapes first, then the counts, then the index type, and
// last each value. The first failure decides which exception Python sees.
PyShape polyhedron(const py::array_t<float, py::array::forcecast> &points, const py::object &triangleArgument)
{
  const py::array triangles = asArray(triangleArgument);
  if (points.ndim() != 2 || points.shape(1) != 3) {
    PyBindings::throwArgumentError("[polyhedron] (first arg) expecting a 2D numpy array of shape Mx3");
  }
  // ndim is tested first because shape(1) throws on a one-dimensional array, such as the one an
  // empty list becomes.
  if (triangles.ndim() != 2 || triangles.shape(1) != 3) {
    PyBindings::throwArgumentError("[polyhedron] (second arg) expecting a 2D numpy array of shape Mx3");
  }
  if (points.shape(0) < 3) {
    throw std::domain_error("[polyhedron] (first arg) not enough points (needs three or more)");
  }
  if (triangles.shape(0) < 1) {
    throw std::domain_error("[polyhedron] (second arg) not enough triangles (needs one or more)");
  }
  const py::array_t<int64_t> indices64 = triangleIndices(triangles);
  // These views skip bounds checks, relying on the shapes verified above. They point into the
  // arrays' memory, so 'points' and 'indices64' must outlive them.
  const auto p = points.unchecked<2>();
  const auto t = indices64.unchecked<2>();
  // The mesh holds 32-bit signed indices: beyond that, or beyond the points,
  // an index names no point.
  const uint64_t count = uint64_t(p.shape(0));
  if (count > uint64_t(INT32_MAX)) {
    PyBindings::throwArgumentError("[polyhedron] (first arg) too many points");
  }
  std::vector<Cadmo::Math::v3f> vertices(size_t(p.shape(0)));
  for (py::ssize_t i = 0; i < p.shape(0); ++i) {
    vertices[size_t(i)] = Cadmo::Math::v3f(p(i, 0), p(i, 1), p(i, 2));
    for (int k = 0; k < 3; ++k) {
      // Tested on the float32 value, so a float64 coordinate such as 1e39, which becomes infinite
      // when narrowed, is refused as well.
      if (!std::isfinite(vertices[size_t(i)][k])) {
        PyBindings::throwArgumentError("[polyhedron] (first arg) point %lld is not finite", (long long)i);
      }
    }
  }
  std::vector<Cadmo::Math::v3i> indices(size_t(t.shape(0)));
  for (py::ssize_t i = 0; i < t.shape(0); ++i) {
    for (int k = 0; k < 3; ++k) {
      const int64_t index = t(i, k);
      // With 4 points the valid indices are 0 to 3. The comparison stays in 64 bits, so a huge
      // index cannot wrap into the valid range first.
      if (index < 0 || uint64_t(index) >= count) {
        PyBindings::throwArgumentError("[polyhedron] (second arg) triangle index out of range");
      }
      // Cannot lose bits: the index is below 'count', which is at most INT32_MAX. A triangle that
      // repeats a corner is kept as given.
      indices[size_t(i)][k] = int32_t(index);
    }
  }
  return PyShape(makePolyhedron(vertices, indices));
}

} // namespace

void registerShapeFunctions(py::module_ &m)
{
  m.def(
      "union", [](const py::args &shapes) { return boolean("union", &makeUnion, shapes); }, Doc::Union);
  m.def(
      "intersection", [](const py::args &shapes) { return boolean("intersection", &makeIntersection, shapes); },
      Doc::Intersection);
  m.def("difference", &difference, Doc::Difference);
  m.def("load", &load, py::arg("mesh_file"), py::call_guard<PyStdoutRedirect>(), Doc::Load);
  m.def(
      "sphere", [](float radius) { return PyShape(makeSphere(length("sphere", "radius", radius))); }, py::arg("radius") = 1.0f,
      Doc::Sphere);
  // Overloads are tried in registration order. This form has no default sizes, so cube() and
  // cube(2) fall through to the next one.
  m.def(
      "cube",
      [](float sx, float sy, float sz, bool centered) { return box(sx, sy, sz, centered); },
      py::arg("size_x"), py::arg("size_y"), py::arg("size_z"), py::arg("centered") = false, Doc::CubeSizes);
  m.def(
      "cube", [](float size, bool centered) { return box(size, size, size, centered); },
      py::arg("size") = 1.0f, py::arg("centered") = false, Doc::CubeSize);
  // None is no size: no form takes it (TypeError naming the arguments).
  m.def("cube", &cubeOfArray, py::arg("size").none(false), py::arg("centered") = false, Doc::CubeArray);
  // With the defaults the top radius is 0, so cone() asks for a pointed cone of radius 1 and
  // height 1.
  m.def(
      "cone",
      [](float radiusBottom, float radiusTop, float height, bool centered) {
        return cone("cone", radiusBottom, radiusTop, height, centered);
      },
      py::arg("radius_bottom") = 1.0f, py::arg("radius_top") = 0.0f, py::arg("height") = 1.0f,
      py::arg("centered") = false, Doc::Cone);
  m.def(
      "cylinder",
      [](float radius, float height, bool centered) { return cone("cylinder", radius, radius, height, centered); },
      py::arg("radius") = 1.0f, py::arg("height") = 1.0f, py::arg("centered") = false, Doc::Cylinder);
  m.def("polyhedron", &polyhedron, py::arg("points"), py::arg("triangles"), Doc::Polyhedron);
}

} // namespace PyModeler
