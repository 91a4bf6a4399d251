/*
 * Converts Python arguments into GLSL implicit nodes and keeps bad boxes, voxel sizes and uniform
 * values from reaching them. Construction runs in a fixed order: the box is parsed, the node is
 * made around the code, the base constructor applies the keywords, and the derived constructor
 * then looks for the GLSL function it needs. Uniforms given at construction and those set later
 * from Python share one path, setUniforms, which picks a setter on the node from the Python type
 * of the value. The node is reached through the holder kept by the PyShape base.
 */
#include "PyImplicit.h"

#include "ModelerDocstrings.h"
#include "PyArgumentError.h"
#include "PyStdoutRedirect.h"
#include "PyTex3D.h"
#include "ShapeBindings.h"

#include "CSGTree_volume.h"
#include "VoxelGrid.h"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace py = pybind11;

using Cadmo::Math::v3f;

namespace {

// Compiled once, at the first shape of each kind (not when the module loads).
const std::regex &distanceSignature()
{
  // Spaces and line breaks may vary, but the parameter needs a name and nothing may stand before
  // its type: "float distance(vec3 p)" matches, "float distance(vec3)" and "float distance(in vec3
  // p)" do not.
  static const std::regex signature(R"(float\s+distance\s*\(\s*vec3\s*\w+\s*\))", std::regex::ECMAScript);
  return signature;
}
const std::regex &solidSignature()
{
  static const std::regex signature(R"(float\s+solid\s*\(\s*vec3\s*\w+\s*\))", std::regex::ECMAScript);
  return signature;
}

using FloatArray = py::array_t<float, py::array::forcecast>;

// Float32/float64 (float) or int32/int64 (integer) arrays.
bool hasElements(const py::handle &value, char kind)
{
  // Must come first: reinterpret_borrow below does not check the type of what it borrows.
  if (!py::isinstance<py::array>(value)) {
    return false;
  }
  const py::dtype type = py::reinterpret_borrow<py::array>(value).dtype();
  // Half floats, 8 and 16-bit integers, unsigned integers and boolean arrays all give false.
  return type.kind() == kind && (type.itemsize() == 4 || type.itemsize() == 8);
}

// Like hasElements but for one exact element size, so that volumeOf can read the elements in place
// without a conversion.
bool hasElementType(const py::handle &value, char kind, py::ssize_t size)
{
  if (!py::isinstance<py::array>(value)) {
    return false;
  }
  const py::dtype type = py::reinterpret_borrow<py::array>(value).dtype();
  return type.kind() == kind && type.itemsize() == size;
}

// A number of a uniform's value (what Python converts to a float); anything
// else is refused with the message.
float number(const py::handle &value, const char *message)
{
  try {
    return py::cast<float>(value);
  } catch (const py::cast_error &) {
    // The message goes through "%s" so that a percent sign in it is not read as a format. This
    // call must not return, as the function has no value to give after it.
    PyBindings::throwArgumentError("%s", message);
  }
}

// A 3-vector or a 4 x 4 matrix from a numeric array (converted to float32).
void storeArray(CSGTree_implicit &node, const std::string &name, const py::handle &value)
{
  const FloatArray a(py::reinterpret_borrow<py::object>(value));
  // The number of dimensions is tested before shape(), which throws for an axis the array does not
  // have. A 1 x 3 or 3 x 3 array ends in the error below.
  if (a.ndim() == 1 && a.shape(0) == 3) {
    node.setVector(name, v3f(a.at(0), a.at(1), a.at(2)));
  } else if (a.ndim() == 2 && a.shape(0) == 4 && a.shape(1) == 4) {
    node.setMatrix(name, PyBindings::matrixFromArray(a));
  } else {
    PyBindings::throwArgumentError("[implicit] uniform value must be a 1D or 2D numpy array");
  }
}

// (voxels, voxel size, threshold): int32 voxels keep their low eight bits,
// float32 ones become 255 * value clamped to [0, 255] and truncated (NaN: 0).
CSGTree::Holder volumeOf(const py::tuple &t)
{
  if (t.size() != 3) {
    PyBindings::throwArgumentError("[implicit] uniform value must be a tuple of size 3");
  }
  const py::object voxels = t[0];
  // Only 32-bit elements are taken here, while storeArray also accepts 64-bit ones: a float64
  // volume is refused, not converted.
  const bool integer = hasElementType(voxels, 'i', 4);
  if (!integer && !hasElementType(voxels, 'f', 4)) {
    PyBindings::throwArgumentError("[implicit] first arg of the tuple must be a 3D numpy array");
  }
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  const auto fill = [&](auto array) {
    // Throws std::domain_error when the array does not have exactly three dimensions, so the three
    // shapes and indices used below exist.
    const auto a = array.template unchecked<3>();
    // Multiplied in 64 bits so that the limit test sees the true product: 2048 x 2048 x 1024 is
    // 4294967296, one more than UINT32_MAX, and would be 0 in 32 bits.
    const uint64_t count = uint64_t(a.shape(0)) * uint64_t(a.shape(1)) * uint64_t(a.shape(2));
    // The grid counts its voxels in 32 bits.
    if (count > UINT32_MAX) {
      PyBindings::throwArgumentError("[implicit] voxel volume too large");
    }
    // The axes are reversed, since NumPy's last axis is x: an array of shape (2, 3, 4) allocates a
    // grid of 4 x 3 x 2.
    unsigned char *data = grid->allocate(uint32_t(a.shape(2)), uint32_t(a.shape(1)), uint32_t(a.shape(0)));
    size_t i = 0;
    for (py::ssize_t z = 0; z < a.shape(0); ++z) {
      for (py::ssize_t y = 0; y < a.shape(1); ++y) {
        for (py::ssize_t x = 0; x < a.shape(2); ++x, ++i) {
          const auto v = a(z, y, x);
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, float>) {
            const float b = 255.0f * v;
            // The range is settled before the cast, because converting an out-of-range float to
            // unsigned char is undefined. 0.5 gives 127.5 and is stored as 127; 1.2 gives 306 and
            // is stored as 255.
            data[i] = !(b > 0.0f) ? 0 : b >= 255.0f ? 255 : static_cast<unsigned char>(b);
          } else {
            // Wraps instead of clamping, unlike the float branch: 300 is stored as 44 and -1 as
            // 255.
            data[i] = static_cast<unsigned char>(uint32_t(v) & 0xFFu);
          }
        }
      }
    }
  };
  if (integer) {
    // Borrowing without conversion is valid only because the element type was checked above.
    fill(py::reinterpret_borrow<py::array_t<int32_t>>(voxels));
  } else {
    fill(py::reinterpret_borrow<py::array_t<float>>(voxels));
  }
  const char *notNumber = "[implicit] the voxel size and the threshold of a voxel volume must be numbers";
  const float size = number(t[1], notNumber);
  const float threshold = number(t[2], notNumber);
  return CSGTree::Holder(new CSGTree_volume(v3f(size, size, size), threshold, grid));
}

} // namespace

CSGTree::Box PyImplicit::parseBox(const py::tuple &bbox)
{
  // A tuple with fewer than two entries raises Python's IndexError here or at the second corner;
  // entries after the second are not read.
  const py::object first = bbox[0];
  const FloatArray lo(first);
  const py::object second = bbox[1];
  const FloatArray hi(second);
  for (const FloatArray *corner : {&lo, &hi}) {
    if (corner->ndim() != 1 || corner->shape(0) != 3) {
      PyBindings::throwArgumentError("[implicit] corners must be a NumPy 3-element vector");
    }
  }
  CSGTree::Box box;
  box.mins = v3f(lo.at(0), lo.at(1), lo.at(2));
  box.maxs = v3f(hi.at(0), hi.at(1), hi.at(2));
  for (int k = 0; k < 3; ++k) {
    // Written as a negated "less than" so that NaN is refused too. Each axis needs some extent:
    // (0, 0, 0) to (10, 10, 0) throws because of z.
    if (!(box.mins[k] < box.maxs[k])) {
      throw std::domain_error("[implicit] empty field volume");
    }
  }
  return box;
}

PyImplicit::PyImplicit(CSGTree::Holder node, const py::kwargs &keywords) : PyShape(std::move(node))
{
  for (const auto &[key, value] : keywords) {
    const std::string name = py::cast<std::string>(key);
    if (name == "progressive") {
      implicit().setProgressive(py::cast<bool>(value));
    } else if (name == "uniforms") {
      // A dict is used as it is; anything else goes through Python's dict(), so a list of (name,
      // value) pairs works as well.
      setUniforms(py::isinstance<py::dict>(value) ? py::reinterpret_borrow<py::dict>(value) : py::dict(py::reinterpret_borrow<py::object>(value)));
    }
  }
}

PyImplicit::~PyImplicit() = default;

CSGTree_implicit &PyImplicit::implicit() const
{
  // A node of another type throws std::bad_cast here instead of being used as an implicit.
  return dynamic_cast<CSGTree_implicit &>(*m_Node);
}

// The order of the tests matters, as some Python types satisfy more than one. NumPy's float64
// scalar is a Python float and is stored as a scalar, while a float32 scalar matches no branch and
// is refused.
void PyImplicit::setUniforms(const py::dict &uniforms)
{
  CSGTree_implicit &node = implicit();
  for (const auto &[key, value] : uniforms) {
    // A uniform is named in the GLSL code: a str (or its bytes).
    if (!PyUnicode_Check(key.ptr()) && !PyBytes_Check(key.ptr())) {
      throw py::type_error(std::string("[implicit] a uniform's name must be a str, not ") + Py_TYPE(key.ptr())->tp_name +
                           " (" + std::string(py::repr(key)) + ")");
    }
    const std::string name = py::cast<std::string>(key);
    // Tested before the numbers because Python's bool is a subclass of int: True would otherwise
    // be stored as the scalar 1.
    if (PyBool_Check(value.ptr())) {
      node.setBoolean(name, value.ptr() == Py_True);
    } else if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr())) {
      node.setScalar(name, py::cast<float>(value));
    } else if (PyList_Check(value.ptr())) {
      const py::list list = py::reinterpret_borrow<py::list>(value);
      if (list.size() != 3) {
        PyBindings::throwArgumentError("[implicit] uniform value must be a list of 3 float");
      }
      // All three numbers are converted before the node is touched, so a bad element leaves the
      // uniform of that name as it was.
      float xyz[3];
      for (size_t k = 0; k < 3; ++k) {
        xyz[k] = number(list[k], "[implicit] uniform value must be a list of 3 float");
      }
      node.setVector(name, v3f(xyz[0], xyz[1], xyz[2]));
    } else if (py::isinstance<PyTex3D>(value)) {
      // The node shares the texture: it outlives the application's list.
      auto texture = py::cast<std::shared_ptr<PyTex3D>>(value);
      // Read before the move below, which leaves 'texture' empty.
      const int32_t glName = int32_t(texture->glName());
      // The pointer loses its type but keeps its deleter, so the last owner still runs PyTex3D's
      // destructor.
      node.setTexture(name, glName, std::shared_ptr<const void>(std::move(texture)));
    } else if (hasElements(value, 'f') || hasElements(value, 'i')) {
      storeArray(node, name, value);
    } else if (PyTuple_Check(value.ptr())) {
      node.setVolume(name, volumeOf(py::reinterpret_borrow<py::tuple>(value)));
    } else {
      PyBindings::throwArgumentError("[implicit] uniform value must be a boolean, a scalar, a numpy array or a "
                                     "tuple (3D numpy array, float, float)");
    }
  }
}

void PyImplicit::requireFunction(const std::string &code, const std::regex &signature, const char *message)
{
  // A search of the text, not a compilation: the signature may stand anywhere in the code.
  if (!std::regex_search(code, signature)) {
    PyBindings::throwArgumentError("%s", message);
  }
}

PyImplicitDistanceField::PyImplicitDistanceField(const std::string &code, const py::tuple &bbox,
                                                 const py::kwargs &keywords)
    : PyImplicit(CSGTree::Holder(new CSGTree_implicit(parseBox(bbox), code)), keywords)
{
  // Runs after the base constructor, so a bad box or uniform is reported before a missing
  // function. Throwing here destroys the base, which lets go of the node.
  requireFunction(code, distanceSignature(), "[implicit distance field] GLSL code missing a function called distance.");
}

PyImplicitDistanceField::~PyImplicitDistanceField() = default;

namespace {

// The solid node, its voxel size checked: the voxelisers divide the box by it.
CSGTree::Holder solidNode(const std::string &code, const py::tuple &bbox, float voxelSize, float threshold)
{
  const CSGTree::Box box = PyImplicit::parseBox(bbox);
  // The negated comparison catches NaN as well as zero and negative sizes; isfinite then removes
  // infinity.
  if (!(voxelSize > 0.0f) || !std::isfinite(voxelSize)) {
    PyBindings::throwArgumentError("[implicit solid] voxel size must be positive");
  }
  auto *node = new CSGTree_implicit_solid(box, code);
  // The holder takes ownership before the setters run, so the node is released if one of them
  // throws. The raw pointer stays for calls that need the solid type.
  CSGTree::Holder holder(node);
  node->setStep(v3f(voxelSize, voxelSize, voxelSize));
  node->setSolidThreshold(threshold);
  return holder;
}

} // namespace

PyImplicitSolid::PyImplicitSolid(const std::string &code, const py::tuple &bbox, float voxelSize, float threshold,
                                 const py::kwargs &keywords)
    : PyImplicit(solidNode(code, bbox, voxelSize, threshold), keywords)
{
  requireFunction(code, solidSignature(), "[implicit solid] GLSL code missing a function called solid.");
}

PyImplicitSolid::~PyImplicitSolid() = default;

namespace PyModeler {

void registerImplicit(py::module_ &m)
{
  // pybind11 needs PyShape to be registered before a class that names it as its base.
  py::class_<PyImplicit, PyShape>(m, "Implicit", Doc::Implicit)
      .def("set_uniforms", &PyImplicit::setUniforms, py::arg("uniforms"), py::call_guard<PyStdoutRedirect>(),
           Doc::ImplicitSetUniforms);
}

void registerImplicitFunctions(py::module_ &m)
{
  const auto guard = py::call_guard<PyStdoutRedirect>();
  m.def(
      "implicit_distance_field",
      [](const std::string &code, const py::tuple &bbox, const py::kwargs &keywords) -> std::unique_ptr<PyImplicit> {
        // Returned as the base type because only PyImplicit is registered: Python sees an
        // Implicit, and its virtual destructor destroys the derived object.
        return std::make_unique<PyImplicitDistanceField>(code, bbox, keywords);
      },
      py::arg("glsl_runtime"), py::arg("implicit_bbox"), guard, Doc::ImplicitDistanceField);
  m.def(
      "implicit_solid",
      [](const std::string &code, const py::tuple &bbox, float voxelSize, float threshold,
         const py::kwargs &keywords) -> std::unique_ptr<PyImplicit> {
        return std::make_unique<PyImplicitSolid>(code, bbox, voxelSize, threshold, keywords);
      },
      py::arg("glsl_runtime"), py::arg("implicit_bbox"), py::arg("voxel_size"), py::arg("solid_threshold") = 0.0f,
      guard, Doc::ImplicitSolid);
}

} // namespace PyModeler
