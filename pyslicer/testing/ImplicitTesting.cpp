// The implicit nodes and 3D textures behind the modeler's objects, read for the
// Python tests: a node's kind, box, key, flags and uniform tables, clones, and
// a texture's format, size and texels read back from the current context, and
// calls under the output guard.
#include "ImplicitTesting.h"

#include "PyShape.h"
#include "PyStdoutRedirect.h"

#include "CSGTree_implicit.h"
#include "CSGTree_volume.h"

#include "glimt/glimt.h"

#include <pybind11/stl.h>

#include <stdexcept>
#include <vector>

namespace py = pybind11;

namespace {

const CSGTree_implicit &implicitOf(const PyShape &shape)
{
  const auto *node = dynamic_cast<const CSGTree_implicit *>(shape.node().raw());
  if (node == nullptr) {
    throw std::invalid_argument("[implicit_state] not an implicit");
  }
  return *node;
}

py::tuple triple(const Cadmo::Math::v3f &v) { return py::make_tuple(v[0], v[1], v[2]); }

py::dict implicitState(const PyShape &shape)
{
  const CSGTree_implicit &node = implicitOf(shape);
  py::dict state;
  state["kind"] = node.typeTag();
  state["key"] = node.hash();
  state["code"] = node.code();
  state["box"] = py::make_tuple(triple(node.domain().mins), triple(node.domain().maxs));
  state["progressive"] = node.progressive();
  state["booleans"] = node.booleans();
  state["scalars"] = node.scalars();
  py::dict vectors, matrices, volumes, textures;
  for (const auto &[name, v] : node.vectors()) {
    vectors[py::str(name)] = triple(v);
  }
  for (const auto &[name, m] : node.matrices()) {
    matrices[py::str(name)] = std::vector<float>(m.data(), m.data() + 16);
  }
  for (const auto &[name, v] : node.volumes()) {
    const auto &volume = dynamic_cast<const CSGTree_volume &>(*v);
    const VoxelGrid &grid = *volume.sourceGrid();
    py::dict d;
    d["size"] = py::make_tuple(grid.width, grid.height, grid.depth);
    d["voxel_size"] = triple(volume.voxelSize());
    d["threshold"] = volume.threshold();
    d["voxels"] = py::bytes(reinterpret_cast<const char *>(grid.data), grid.size);
    volumes[py::str(name)] = d;
  }
  for (const auto &[name, t] : node.textures()) {
    textures[py::str(name)] = py::make_tuple(t.glName, t.owner != nullptr);
  }
  state["vectors"] = vectors;
  state["matrices"] = matrices;
  state["volumes"] = volumes;
  state["textures"] = textures;
  if (const auto *solid = dynamic_cast<const CSGTree_implicit_solid *>(&node)) {
    state["step"] = triple(solid->step());
    state["threshold"] = solid->solidThreshold();
  }
  return state;
}

// Format, size, filters and texels (bytes in the texture's own format) of a
// 3D texture of the current context; None when the name is no texture.
py::object textureState(unsigned name)
{
  if (!glIsTexture(name)) {
    return py::none();
  }
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &previous);
  glBindTexture(GL_TEXTURE_3D, name);
  GLint format = 0, w = 0, h = 0, d = 0, minFilter = 0, magFilter = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_HEIGHT, &h);
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &d);
  glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, &minFilter);
  glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, &magFilter);
  GLenum pixelFormat = GL_RED, type = GL_UNSIGNED_BYTE;
  size_t texelBytes = 1;
  switch (format) {
  case GL_R32F: type = GL_FLOAT; texelBytes = 4; break;
  case GL_RGBA32F: pixelFormat = GL_RGBA; type = GL_FLOAT; texelBytes = 16; break;
  case GL_RGBA8: pixelFormat = GL_RGBA; texelBytes = 4; break;
  default: break;
  }
  std::vector<char> texels(size_t(w) * size_t(h) * size_t(d) * texelBytes);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (!texels.empty()) {
    glGetTexImage(GL_TEXTURE_3D, 0, pixelFormat, type, texels.data());
  }
  glBindTexture(GL_TEXTURE_3D, GLuint(previous));
  py::dict state;
  state["format"] = format == GL_R32F ? "R32F" : format == GL_RGBA32F ? "RGBA32F" : format == GL_R8 ? "R8"
                    : format == GL_RGBA8 ? "RGBA8" : "other";
  state["size"] = py::make_tuple(w, h, d);
  state["filters"] = py::make_tuple(minFilter == GL_NEAREST ? "nearest" : "other",
                                    magFilter == GL_NEAREST ? "nearest" : "other");
  state["texels"] = py::bytes(texels.data(), texels.size());
  return state;
}

} // namespace

void registerImplicitTesting(py::module_ &m)
{
  m.def("implicit_state", &implicitState, py::arg("shape"));
  m.def(
      "clone_shape", [](const PyShape &shape) { return PyShape(CSGTree::Holder(shape.node()->clone())); },
      py::arg("shape"));
  m.def("texture_state", &textureState, py::arg("name"));
  // Calls 'function' under the output guard: what native code prints while
  // Python objects are released inside it reaches sys.stdout.
  m.def(
      "guarded", [](const py::function &function) { return function(); }, py::arg("function"),
      py::call_guard<PyStdoutRedirect>());
}
