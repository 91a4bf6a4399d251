/*
 * Uploads NumPy arrays as OpenGL 3D textures and ties each texture name to the context it was made
 * in. The Python constructor checks the application and the thread before any GL call, then
 * genTexture chooses the component type from the element type and one or four components from the
 * number of dimensions. upload packs the elements into a contiguous buffer for the driver. The
 * resulting object is shared, and its destructor frees the name.
 */
#include "PyTex3D.h"

#include "ModelerDocstrings.h"
#include "PyArgumentError.h"
#include "PyNativeWork.h"
#include "PyStdoutRedirect.h"

#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Math/Tuple.h"

#include "glimt/glimt.h"

#include <cstdint>
#include <iostream>
#include <vector>

namespace py = pybind11;

PyTex3D::PyTex3D(unsigned glName, std::weak_ptr<const PyGLContext> context)
    : m_GLName(glName), m_Context(std::move(context))
{
}

PyTex3D::~PyTex3D()
{
  std::cout << "free GL handle" << std::endl;
  // Locking keeps the context alive until the deletion is done; the member itself is weak, so a
  // texture never prolongs the life of its context.
  const std::shared_ptr<const PyGLContext> context = m_Context.lock();
  // Names are plain numbers that another context may also use, so deleting under the wrong one
  // could destroy an unrelated texture. 0 names no texture.
  if (context && context->isCurrent() && m_GLName != 0) {
    glDeleteTextures(1, &m_GLName);
  }
}

namespace PyModeler {

namespace {

using Cadmo::GPUTex::GL_CompilePolicy;
using Cadmo::GPUTex::GLTexelFormat;

enum class ElementKind { Float, Integer, Other };

// Half floats, small integers, unsigned integers and booleans are Other, which genTexture refuses.
ElementKind elementKind(const py::array &array)
{
  const py::dtype type = array.dtype();
  const char kind = type.kind();
  const py::ssize_t size = type.itemsize();
  if (kind == 'f' && (size == 4 || size == 8)) {
    return ElementKind::Float;
  }
  if (kind == 'i' && (size == 4 || size == 8)) {
    return ElementKind::Integer;
  }
  return ElementKind::Other;
}

// One texel per element [z][y][x] (channels last in 4D), x fastest; missing
// channels from 'fill'. 'convert' turns one element into one texel component.
template <class T_Component, int N, class T_Element, class T_Convert>
unsigned upload(const py::array_t<T_Element, py::array::forcecast> &a, const T_Component (&fill)[4],
                T_Convert convert)
{
  using Texel = Cadmo::Math::Tuple<T_Component, N>;
  const py::ssize_t d = a.shape(0), h = a.shape(1), w = a.shape(2);
  // A 3D array has no axis 3, so its length is asked for only when N is 4. Channels after the
  // fourth are dropped.
  const py::ssize_t channels = N == 1 ? 1 : std::min<py::ssize_t>(a.shape(3), 4);
  std::vector<T_Component> texels(size_t(w) * size_t(h) * size_t(d) * N);
  // NumPy strides count bytes, hence the char pointer. Following them reads slices and transposed
  // arrays correctly, where a plain running index would not.
  const char *base = reinterpret_cast<const char *>(a.data());
  const py::ssize_t *strides = a.strides();
  size_t i = 0;
  for (py::ssize_t z = 0; z < d; ++z) {
    for (py::ssize_t y = 0; y < h; ++y) {
      for (py::ssize_t x = 0; x < w; ++x, i += N) {
        const char *element = base + z * strides[0] + y * strides[1] + x * strides[2];
        // The fill goes in first and the channels present overwrite it: a float texel (r, g)
        // becomes (r, g, 0, 1), and an integer (r, g, b) gets 255 as its fourth component.
        for (int c = 0; c < N; ++c) {
          texels[i + size_t(c)] = fill[c];
        }
        for (py::ssize_t c = 0; c < channels; ++c) {
          const char *at = N == 1 ? element : element + c * strides[3];
          texels[i + size_t(c)] = convert(*reinterpret_cast<const T_Element *>(at));
        }
      }
    }
  }
  return GL_CompilePolicy::createTexture3D(unsigned(w), unsigned(h), unsigned(d), texels.data(),
                                           GLTexelFormat<Texel>::value, 0);
}

} // namespace

unsigned genTexture(const py::array &array)
{
  const ElementKind kind = elementKind(array);
  if (kind == ElementKind::Other) {
    PyBindings::throwArgumentError("[genTexture] argument must be a int or float numpy array");
  }
  const py::ssize_t dims = array.ndim();
  if (dims != 3 && dims != 4) {
    PyBindings::throwArgumentError("[genTexture] argument must be a 3D or 4D numpy array");
  }
  if (kind == ElementKind::Float) {
    const auto a = py::array_t<float, py::array::forcecast>::ensure(array);
    const auto same = [](float v) { return v; };
    static const float fill[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    return dims == 3 ? upload<float, 1>(a, fill, same) : upload<float, 4>(a, fill, same);
  }
  // Integers keep their low eight bits (values beyond 32 bits are cast first).
  const auto a = py::array_t<int32_t, py::array::forcecast>::ensure(array);
  const auto low = [](int32_t v) { return static_cast<unsigned char>(uint32_t(v) & 0xFFu); };
  static const unsigned char fill[4] = {0, 0, 0, 255};
  // A 4D array takes the four-component path even when its last axis has length 1.
  return dims == 3 ? upload<unsigned char, 1>(a, fill, low) : upload<unsigned char, 4>(a, fill, low);
}

void registerTex3D(py::module_ &m)
{
  py::class_<PyTex3D, std::shared_ptr<PyTex3D>>(m, "Tex3D", Doc::Tex3D)
      .def(py::init([](const py::array &array, PyApplication *application) {
             PyApplication &app = PyBindings::liveApplication(application);
             // (A call that works draws with the context this would use.)
             PyBindings::PyNativeWork::Change change("Tex3D");
             // Must precede genTexture, whose GL calls act on the context current on the calling
             // thread.
             PyBindings::PyNativeWork::requireContextThread("Tex3D");
             auto texture = std::make_shared<PyTex3D>(genTexture(array), app.m_GLContext);
             // The list holds a share of its own, so the texture stays alive when Python drops its
             // object.
             app.m_Textures.push_back(texture);
             return texture;
           }),
           py::arg("array"), py::arg("application"), py::call_guard<PyStdoutRedirect>(), Doc::Tex3DInit);
}

} // namespace PyModeler
