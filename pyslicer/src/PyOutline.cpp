/*
 * Converts planar outlines between Python's millimetre arrays and vertices on an integer grid, and
 * registers the classes through which Python uses them. Incoming points go through toUnits, which
 * checks the shape and rounds each coordinate; outgoing ones are multiplied by m_FpPerInt, so a
 * round trip gives the grid position and not the exact input. A closed path holds its first vertex
 * again at the end: the path methods count with pointCount to hide that copy, and the per-vertex
 * setters keep its values equal to vertex 0's. Attributes are looked up by name on each call and
 * must be added before they can be set.
 */
#include "PyOutline.h"

#include "PyArgumentError.h"
#include "SlicerDocstrings.h"

#include "PathType.h"
#include "PluginPath.h"

#include <pybind11/typing.h>

#include <cmath>
#include <limits>
#include <vector>

namespace py = pybind11;

namespace {

void checkPointsShape(const PyBindings::PointArray &points)
{
  // The number of dimensions is tested first because shape(1) exists only from two dimensions on.
  // An array of shape (0, 2) passes as no points, while a flat empty array of shape (0,) is
  // refused.
  if (points.ndim() != 2 || points.shape(1) != 2) {
    PyBindings::throwArgumentError("arg must be an Nx2 numpy array");
  }
}

// One coordinate in grid units, or an error for a unit beyond 32 bits.
int32_t toUnit(float mm, float fpPerInt)
{
  // The quotient is rounded to single precision here, before it is rounded to a whole unit. With
  // 0.5 mm per unit, 1.25 mm gives 2.5 and becomes unit 3, and -1.25 mm becomes -3.
  const float q = mm / fpPerInt;
  const double r = std::round(double(q)); // q is a float: exact, halves away from zero
  // Compared as doubles because the largest int32_t, 2147483647, has no exact float and would
  // become 2147483648. The condition is written as a negated range so that NaN, for which both
  // comparisons are false, is refused as well as infinities; the cast below is defined only for
  // values in range.
  if (!(r >= double(std::numeric_limits<int32_t>::min()) && r <= double(std::numeric_limits<int32_t>::max()))) {
    PyBindings::throwArgumentError("[Outline] coordinate %g mm is beyond the 32-bit integer grid", double(mm));
  }
  return int32_t(r);
}

// Each name is decoded as UTF-8 on its way into a Python str, so one name in other bytes would
// make the whole listing fail; addedName refuses such names when they are added.
py::list namesList(const std::vector<std::string> &names)
{
  py::list list;
  for (const std::string &name : names) {
    list.append(py::str(name));
  }
  return list;
}

} // namespace

PyOutline::PyOutline(float fpPerInt) : m_FpPerInt(fpPerInt)
{
  // The unit is the divisor in toUnit and the factor in getPoints, so zero, negative, infinite and
  // NaN units are stopped before a derived constructor converts its first point.
  if (!(std::isfinite(fpPerInt) && fpPerInt > 0.0f)) {
    PyBindings::throwArgumentError("[Outline] fp_per_int must be a positive finite number");
  }
}

PyOutline::~PyOutline() = default;

// Hands the converted points to 'out' one by one, in order. A bad coordinate throws after the
// earlier points were already handed over, so a caller should collect into a local list and
// replace its own points only once this returns.
template <class Out> void PyOutline::toUnits(const PyBindings::PointArray &points, Out &&out) const
{
  // Must come before the loop: the unchecked accessor does not test indices, so reading column 1
  // relies on this check.
  checkPointsShape(points);
  const auto a = points.unchecked<2>();
  for (py::ssize_t i = 0; i < a.shape(0); ++i) {
    out(toUnit(a(i, 0), m_FpPerInt), toUnit(a(i, 1), m_FpPerInt));
  }
}

// ---- Contour ----

PyContour::PyContour(const PyBindings::PointArray &vertices, int32_t brush, float fpPerInt) : PyOutline(fpPerInt)
{
  m_Contour.brush = brush;
  setPoints(vertices, true);
}

// The record's points are already grid units, so they are moved in without conversion or rounding;
// only the unit is checked.
PyContour::PyContour(SliceContour &&contour, float fpPerInt) : PyOutline(fpPerInt), m_Contour(std::move(contour))
{
}

// Builds a new array on each call, so writing to the result does not change the contour. A contour
// without points gives shape (0, 2).
py::array_t<float> PyContour::getPoints() const
{
  const auto &p = m_Contour.points;
  py::array_t<float> out({py::ssize_t(p.size()), py::ssize_t(2)});
  auto o = out.mutable_unchecked<2>();
  for (size_t i = 0; i < p.size(); ++i) {
    o(py::ssize_t(i), 0) = float(p[i][0]) * m_FpPerInt;
    o(py::ssize_t(i), 1) = float(p[i][1]) * m_FpPerInt;
  }
  return out;
}

void PyContour::setPoints(const PyBindings::PointArray &points, bool)
{
  std::vector<Cadmo::Math::Tuple<int, 2>> list;
  toUnits(points, [&](int32_t x, int32_t y) {
    Cadmo::Math::Tuple<int, 2> v;
    v[0] = x;
    v[1] = y;
    list.push_back(v);
  });
  // Reached only when every point was converted, so a refused array leaves the old points in
  // place. The brush is not touched.
  m_Contour.points = std::move(list);
}

// ---- Path ----

PyPath::PyPath(const PyBindings::PointArray &points, bool isClosed, float fpPerInt, int32_t tool, uint32_t type)
    : PyOutline(fpPerInt), m_Path(new KorvanInterface::Path())
{
  m_Path->setTool(tool);
  m_Path->setType(int(type));
  setPoints(points, isClosed);
}

// The units are taken over as they are, so 'fpPerInt' must be the grid the given path was made on;
// another value would scale the points that Python sees.
PyPath::PyPath(const PathPtr &path, float fpPerInt)
    : PyOutline(fpPerInt), m_Path(new KorvanInterface::Path(*path))
{
}

int PyPath::pointCount() const
{
  const int n = m_Path->vertexCount();
  // A closed square holds 5 vertices, the last repeating the first, and counts as 4 points. The
  // test for n > 0 keeps an empty cyclic path at 0 instead of -1.
  return m_Path->isCyclic() && n > 0 ? n - 1 : n;
}

py::array_t<float> PyPath::getPoints() const
{
  const int n = pointCount();
  py::array_t<float> out({py::ssize_t(n), py::ssize_t(2)});
  auto o = out.mutable_unchecked<2>();
  for (int i = 0; i < n; ++i) {
    const auto v = m_Path->vertex(i);
    o(i, 0) = float(v[0]) * m_FpPerInt;
    o(i, 1) = float(v[1]) * m_FpPerInt;
  }
  return out;
}

void PyPath::setPoints(const PyBindings::PointArray &points, bool isClosed)
{
  std::vector<KorvanInterface::IPath::t_Vertex> list;
  toUnits(points, [&](int32_t x, int32_t y) {
    KorvanInterface::IPath::t_Vertex v;
    v[0] = x;
    v[1] = y;
    // Outlines are planar: the third component is fixed at 0, and getPoints reads only the first
    // two.
    v[2] = 0;
    list.push_back(v);
  });
  // Tested before makeEditable and setVertices, so a refused list leaves the path unchanged. The
  // count is of the points given, whether or not the path is closed.
  if (list.size() < 2) {
    PyBindings::throwArgumentError("[Path] a path needs at least 2 points");
  }
  makeEditable();
  m_Path->setVertices(list, isClosed);
}

// Replaces m_Path by a KorvanInterface::Path copy when it is some other kind of IPath. Since the
// pointer itself may change, a PathPtr taken from path() earlier can go on referring to the former
// object.
void PyPath::makeEditable()
{
  if (dynamic_cast<KorvanInterface::Path *>(m_Path.get()) == nullptr) {
    m_Path = PathPtr(new KorvanInterface::Path(*m_Path));
  }
}

void PyPath::setTool(int32_t tool)
{
  makeEditable();
  m_Path->setTool(tool);
}

void PyPath::setType(uint32_t type)
{
  makeEditable();
  m_Path->setType(int(type));
}

py::list PyPath::pathAttributes() const
{
  std::vector<std::string> names;
  m_Path->pathAttributeNames(names);
  return namesList(names);
}

int PyPath::addPathAttribute(const std::string &name)
{
  // A name the path has keeps its index and its value: from Python every
  // attribute is reached by its name.
  const int existing = m_Path->pathAttributeIndex(name);
  return existing >= 0 ? existing : m_Path->addPathAttribute(name);
}

// An unknown name gives None here, whereas setPathAttributeValue throws for it, so Python can test
// for an attribute by reading it.
py::object PyPath::pathAttributeValue(const std::string &name) const
{
  const int i = m_Path->pathAttributeIndex(name);
  if (i < 0) {
    return py::none();
  }
  double value = 0.0;
  m_Path->pathAttributeValue(i, value);
  return py::float_(value);
}

void PyPath::setPathAttributeValue(const std::string &name, double value)
{
  const int i = m_Path->pathAttributeIndex(name);
  if (i < 0) {
    PyBindings::throwArgumentError("[setPathAttributeValue] path attribute '%s' does not exist!", name.c_str());
  }
  m_Path->setPathAttributeValue(i, value);
}

py::list PyPath::perVertexAttributes() const
{
  std::vector<std::string> names;
  m_Path->perVertexAttributeNames(names);
  return namesList(names);
}

int PyPath::addPerVertexAttribute(const std::string &name)
{
  const int existing = m_Path->perVertexAttributeIndex(name);
  return existing >= 0 ? existing : m_Path->addPerVertexAttribute(name);
}

py::object PyPath::perVertexAttributeValues(const std::string &name) const
{
  const int a = m_Path->perVertexAttributeIndex(name);
  if (a < 0) {
    return py::none();
  }
  // The array has one value per visible point: for a closed square 4 values, without the fifth
  // that belongs to the closing copy. Each value is written straight into the array's element.
  const int n = pointCount();
  py::array_t<double> out(n);
  auto o = out.mutable_unchecked<1>();
  for (int i = 0; i < n; ++i) {
    m_Path->perVertexAttributeValue(a, i, o(i));
  }
  return out;
}

void PyPath::checkVertex(int32_t vertex, const char *who) const
{
  const int n = pointCount();
  // An empty path has its own message, because the range in the one below would read "between 0
  // and -1".
  if (n == 0) {
    PyBindings::throwArgumentError("[%s] vertex_id %d: the path has no vertex", who, vertex);
  }
  if (vertex < 0 || vertex >= n) {
    PyBindings::throwArgumentError("[%s] vertex_id must be between 0 and %d", who, n - 1);
  }
}

int PyPath::perVertexIndexOrThrow(const std::string &name, const char *who) const
{
  const int a = m_Path->perVertexAttributeIndex(name);
  if (a < 0) {
    PyBindings::throwArgumentError("[%s] per-vertex attribute '%s' does not exist!", who, name.c_str());
  }
  return a;
}

py::object PyPath::perVertexAttributeValue(const std::string &name, int32_t vertex) const
{
  // The vertex is checked before the name, so a vertex out of range throws even when the attribute
  // is unknown and None would be the answer.
  checkVertex(vertex, "getPerVertexAttributeValue");
  const int a = m_Path->perVertexAttributeIndex(name);
  if (a < 0) {
    return py::none();
  }
  double value = 0.0;
  m_Path->perVertexAttributeValue(a, vertex, value);
  return py::float_(value);
}

void PyPath::setPerVertexAttributeValues(const std::string &name, const PyBindings::ValueArray &values)
{
  const int n = pointCount();
  // The length must match the visible points, without a value for the closing copy. This and the
  // name are checked before the first write, so a refusal changes no value.
  if (values.ndim() != 1 || values.shape(0) != n) {
    PyBindings::throwArgumentError("[setPerVertexAttributeValues] values must be a 1D numpy array with %d elements",
                                   n);
  }
  const int a = perVertexIndexOrThrow(name, "setPerVertexAttributeValues");
  const auto v = values.unchecked<1>();
  for (int i = 0; i < n; ++i) {
    m_Path->setPerVertexAttributeValue(a, i, v(i));
  }
  // Index n is the closing copy, which must agree with vertex 0. For a closed square given 1, 2,
  // 3, 4, index 4 receives 1.
  if (m_Path->isCyclic() && n > 0) {
    m_Path->setPerVertexAttributeValue(a, n, v(0));
  }
}

void PyPath::setPerVertexAttributeValue(const std::string &name, int32_t vertex, double value)
{
  checkVertex(vertex, "setPerVertexAttributeValue");
  const int a = perVertexIndexOrThrow(name, "setPerVertexAttributeValue");
  m_Path->setPerVertexAttributeValue(a, vertex, value);
  // Only vertex 0 has a second copy, at index pointCount(); without this write the path would
  // start and end with different values.
  if (m_Path->isCyclic() && vertex == 0) {
    m_Path->setPerVertexAttributeValue(a, pointCount(), value);
  }
}

// ---- registration ----

namespace PyBindings {

namespace {

// Names of the attribute getters and setters must be str objects.
std::string strName(const py::str &name)
{
  return name.cast<std::string>();
}

// Any object, shown in the signature as the kinds a name may be.
using AttributeName = py::typing::Union<py::str, py::bytes>;

// The name an attribute is added under: a str, or bytes that are UTF-8 (the
// getters and setters take the name as a str, so other bytes could never
// reach the attribute).
std::string addedName(const py::handle &name)
{
  // The Union type only shapes the displayed signature and lets any object through, so the kind is
  // tested here.
  if (!PyUnicode_Check(name.ptr()) && !PyBytes_Check(name.ptr()) && !PyByteArray_Check(name.ptr())) {
    throw py::type_error(std::string("the attribute's name must be a str or bytes, not ") +
                         Py_TYPE(name.ptr())->tp_name);
  }
  std::string text = name.cast<std::string>();
  // Decoded only as a test: the result is dropped and the bytes themselves are returned as the
  // name. For example, a lone byte 0xFF is refused.
  PyObject *decoded = PyUnicode_DecodeUTF8(text.data(), py::ssize_t(text.size()), "strict");
  if (decoded == nullptr) {
    // The decoding error must be cleared first, since repr below runs Python code, which must not
    // start with an error pending.
    PyErr_Clear();
    throw py::value_error("the attribute's name must be UTF-8: " + std::string(py::repr(name)));
  }
  Py_DECREF(decoded);
  return text;
}

} // namespace

void registerOutlines(py::module_ &m)
{
  // Registered before Contour and Path, because pybind11 needs a base class to be known when a
  // derived one names it. It has no constructor, so Python cannot create a bare Outline.
  py::class_<PyOutline> outline(m, "Outline", Doc::Outline);
  outline.def_property_readonly("fp_per_int", &PyOutline::fpPerInt, Doc::OutlineFpPerInt);
  outline.def_property_readonly("closed", &PyOutline::isClosed, Doc::OutlineClosed);
  outline.def("get_points", &PyOutline::getPoints, Doc::OutlineGetPoints);
  outline.def("set_points", &PyOutline::setPoints, py::arg("points"), py::arg("is_closed"), Doc::OutlineSetPoints);

  py::class_<PyContour, PyOutline> contour(m, "Contour", Doc::Contour);
  contour.def(py::init<const PointArray &, int32_t, float>(), py::arg("vertices"), py::arg("brush_id"),
              py::arg("fp_per_int"), Doc::ContourInit);
  contour.def_property_readonly("brush", &PyContour::brush, Doc::ContourBrush);
  contour.def_property_readonly("closed", &PyContour::isClosed, Doc::ContourClosed);
  contour.def("get_points", &PyContour::getPoints, Doc::OutlineGetPoints);
  // Hides the base's set_points, in which is_closed is required; here it may be left out, as a
  // contour ignores it.
  contour.def("set_points", &PyContour::setPoints, py::arg("points"), py::arg("is_closed") = true,
              Doc::ContourSetPoints);

  py::class_<PyPath, PyOutline> path(m, "Path", Doc::Path);
  path.def(py::init<const PointArray &, bool, float, int32_t, uint32_t>(), py::arg("points"), py::arg("is_closed"),
           py::arg("fp_per_int"), py::arg("tool") = 0, py::arg("path_type") = 0, Doc::PathInit);
  path.def_property_readonly("closed", &PyPath::isClosed, Doc::PathClosed);
  path.def_property("tool", &PyPath::tool, &PyPath::setTool, Doc::PathTool);
  path.def_property("path_type", &PyPath::type, &PyPath::setType, Doc::PathPathType);
  path.def("get_points", &PyPath::getPoints, Doc::OutlineGetPoints);
  path.def("set_points", &PyPath::setPoints, py::arg("points"), py::arg("is_closed"), Doc::PathSetPoints);
  path.def_property_readonly("path_attributes", &PyPath::pathAttributes, Doc::PathAttributes);
  path.def(
      "add_path_attribute", [](PyPath &p, const AttributeName &name) { return p.addPathAttribute(addedName(name)); },
      py::arg("name"), Doc::PathAddAttribute);
  path.def(
      "get_path_attribute_value", [](const PyPath &p, const py::str &name) { return p.pathAttributeValue(strName(name)); },
      py::arg("name"), Doc::PathGetAttribute);
  path.def(
      "set_path_attribute_value",
      [](PyPath &p, const py::str &name, double value) { p.setPathAttributeValue(strName(name), value); },
      py::arg("name"), py::arg("value"), Doc::PathSetAttribute);
  path.def_property_readonly("per_vertex_attributes", &PyPath::perVertexAttributes, Doc::PathVertexAttributes);
  path.def(
      "add_per_vertex_attribute",
      [](PyPath &p, const AttributeName &name) { return p.addPerVertexAttribute(addedName(name)); }, py::arg("name"),
      Doc::PathAddVertexAttribute);
  path.def(
      "get_per_vertex_attribute_values",
      [](const PyPath &p, const py::str &name) { return p.perVertexAttributeValues(strName(name)); },
      py::arg("name"), Doc::PathGetVertexValues);
  path.def(
      "get_per_vertex_attribute_value",
      [](const PyPath &p, const py::str &name, int32_t vertex) {
        return p.perVertexAttributeValue(strName(name), vertex);
      },
      py::arg("name"), py::arg("vertex_id"), Doc::PathGetVertexValue);
  path.def(
      "set_per_vertex_attribute_values",
      [](PyPath &p, const py::str &name, const ValueArray &values) {
        p.setPerVertexAttributeValues(strName(name), values);
      },
      py::arg("name"), py::arg("values"), Doc::PathSetVertexValues);
  path.def(
      "set_per_vertex_attribute_value",
      [](PyPath &p, const py::str &name, int32_t vertex, double value) {
        p.setPerVertexAttributeValue(strName(name), vertex, value);
      },
      py::arg("name"), py::arg("vertex_id"), py::arg("value"), Doc::PathSetVertexValue);

  // Scoped to the Path class, so Python reaches it as Path.Type; its members come from the
  // PathType table, and an entry added there appears here without further change.
  py::enum_<PathType::Flags> type(path, "Type", Doc::PathType, py::arithmetic());
  for (const PathType::Entry &e : PathType::entries()) {
    type.value(e.name, PathType::Flags(e.value));
  }
  // The enumeration's own properties, with their texts.
  type.def_property_readonly(
      "name", [](const py::object &kind) { return py::detail::enum_name(kind); }, Doc::PathTypeName);
  type.def_property_readonly(
      "value", [](PathType::Flags kind) { return uint32_t(kind); }, Doc::PathTypeValue);
}

} // namespace PyBindings
