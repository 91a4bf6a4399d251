#include "ShapeFunctions.h"

#include "PyArgumentError.h"
#include "PyShape.h"
#include "PyStdoutRedirect.h"
#include "ShapeBindings.h"

#include "engine.h"
#include "meshops/CSGTreeMeshOps.h"

#include <pybind11/numpy.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace py = pybind11;

namespace PyModeler {

namespace {

using Holder = CSGTree::Holder;
using Builder = Holder (*)(const std::vector<Holder> &);

// The nodes of the positional shapes, in order; anything else is a cast error.
std::vector<Holder> nodesOf(const py::args &shapes)
{
  std::vector<Holder> nodes;
  nodes.reserve(shapes.size());
  for (py::handle shape : shapes) {
    nodes.push_back(PyBindings::castShape(shape).node());
  }
  return nodes;
}

PyShape boolean(Builder build, const py::args &shapes)
{
  return PyShape(build(nodesOf(shapes)));
}

PyShape difference(const py::args &shapes)
{
  if (shapes.size() == 0) {
    PyBindings::throwArgumentError("[difference] at least one shape is needed");
  }
  return boolean(&makeDifference, shapes);
}

PyShape load(const std::filesystem::path &meshFile)
{
  return PyShape(loadMeshFileOrThrow(meshFile.string()));
}

// The sizes (1, 1, 1) with the first ones replaced by the array's values.
PyShape cubeOfArray(const py::array_t<float, py::array::forcecast> &size, bool centered)
{
  float s[3] = {1.0f, 1.0f, 1.0f};
  const py::ssize_t n = std::min<py::ssize_t>(size.shape(0), 3);
  for (py::ssize_t i = 0; i < n; ++i) {
    s[i] = size.at(i);
  }
  return PyShape(makeBox(s[0], s[1], s[2], centered));
}

PyShape polyhedron(const py::array_t<float, py::array::forcecast> &points,
                   const py::array_t<uint32_t, py::array::forcecast> &triangles)
{
  if (points.ndim() != 2 || points.shape(1) != 3) {
    PyBindings::throwArgumentError("[polyhedron] (first arg) expecting a 2D numpy array of shape Mx3");
  }
  if (triangles.ndim() != 2 || triangles.shape(1) != 3) {
    PyBindings::throwArgumentError("[polyhedron] (second arg) expecting a 2D numpy array of shape Mx3");
  }
  if (points.shape(0) < 3) {
    throw std::domain_error("[polyhedron] (first arg) not enough points (needs three or more)");
  }
  if (triangles.shape(0) < 1) {
    throw std::domain_error("[polyhedron] (second arg) not enough triangles (needs one or more)");
  }
  const auto p = points.unchecked<2>();
  const auto t = triangles.unchecked<2>();
  // The mesh holds 32-bit signed indices: beyond that, or beyond the points,
  // an index names no point.
  const uint64_t count = uint64_t(p.shape(0));
  if (count > uint64_t(INT32_MAX)) {
    PyBindings::throwArgumentError("[polyhedron] (first arg) too many points");
  }
  std::vector<Cadmo::Math::v3f> vertices(size_t(p.shape(0)));
  for (py::ssize_t i = 0; i < p.shape(0); ++i) {
    vertices[size_t(i)] = Cadmo::Math::v3f(p(i, 0), p(i, 1), p(i, 2));
  }
  std::vector<Cadmo::Math::v3i> indices(size_t(t.shape(0)));
  for (py::ssize_t i = 0; i < t.shape(0); ++i) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t index = t(i, k);
      if (uint64_t(index) >= count) {
        PyBindings::throwArgumentError("[polyhedron] (second arg) triangle index out of range");
      }
      indices[size_t(i)][k] = int32_t(index);
    }
  }
  return PyShape(makePolyhedron(vertices, indices));
}

} // namespace

void registerShapeFunctions(py::module_ &m)
{
  m.def(
      "union", [](const py::args &shapes) { return boolean(&makeUnion, shapes); }, "Union of N shapes.");
  m.def(
      "intersection", [](const py::args &shapes) { return boolean(&makeIntersection, shapes); },
      "Intersection of N shapes.");
  m.def("difference", &difference, "Difference of N shapes.");
  m.def("load", &load, py::arg("mesh_file"), py::call_guard<PyStdoutRedirect>(), "Load a mesh");
  m.def(
      "sphere", [](float radius) { return PyShape(makeSphere(radius)); }, py::arg("radius") = 1.0f,
      "Creates a sphere");
  m.def(
      "cube",
      [](float sx, float sy, float sz, bool centered) { return PyShape(makeBox(sx, sy, sz, centered)); },
      py::arg("size_x"), py::arg("size_y"), py::arg("size_z"), py::arg("centered") = false, "Creates a cube");
  m.def(
      "cube", [](float size, bool centered) { return PyShape(makeBox(size, size, size, centered)); },
      py::arg("size") = 1.0f, py::arg("centered") = false, "Creates a cube");
  m.def("cube", &cubeOfArray, py::arg("size"), py::arg("centered") = false, "Creates a cube");
  m.def(
      "cone",
      [](float radiusBottom, float radiusTop, float height, bool centered) {
        return PyShape(makeCone(radiusBottom, radiusTop, height, centered));
      },
      py::arg("radius_bottom") = 1.0f, py::arg("radius_top") = 0.0f, py::arg("height") = 1.0f,
      py::arg("centered") = false, "Creates a cone");
  m.def(
      "cylinder",
      [](float radius, float height, bool centered) { return PyShape(makeCone(radius, radius, height, centered)); },
      py::arg("radius") = 1.0f, py::arg("height") = 1.0f, py::arg("centered") = false, "Creates a cylinder");
  m.def("polyhedron", &polyhedron, py::arg("points"), py::arg("triangles"), "Creates a polyhedron");
}

} // namespace PyModeler
