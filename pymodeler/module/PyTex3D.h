// PyTex3D, the native object behind the Python `Tex3D`: an OpenGL 3D texture
// made from a NumPy array (texel (x, y, z) from element [z][y][x]) in the
// application's context. Shared by the Python object, the application's texture
// list and the implicit shapes that sample it; deleted with its last owner.
#pragma once

#include "PyApplication.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>

class PyTex3D
{
public:
  // Takes the texture name made in 'context' (the application's).
  PyTex3D(unsigned glName, std::weak_ptr<const PyGLContext> context);
  // Writes "free GL handle" to the native output, then deletes the name when
  // its context still exists and is current; otherwise the name went with its
  // context (or is another context's) and is left alone.
  virtual ~PyTex3D();

  PyTex3D(const PyTex3D &) = delete;
  PyTex3D &operator=(const PyTex3D &) = delete;

  unsigned glName() const { return m_GLName; }

private:
  unsigned m_GLName;
  std::weak_ptr<const PyGLContext> m_Context;
};

namespace PyModeler {

// The texture of a 3D (R32F or R8) or 4D (RGBA32F or RGBA8) float32, float64,
// int32 or int64 array, nearest filtering, in the current context; returns
// its name. Other element types or dimensions throw std::invalid_argument
// "[genTexture] ...".
unsigned genTexture(const pybind11::array &array);

// `Tex3D` and its constructor.
void registerTex3D(pybind11::module_ &m);

} // namespace PyModeler
