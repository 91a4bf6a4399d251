// Helpers of the LibCellTex tests: point buffers, buffer read-back and a cube
// mesh (bodies run in a child process through GL_CHILD).
#pragma once

#include "GLHelpersTestSupport.h"

#include "LibCellTex.h"

#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include "glimt/glimt.h"

#include <vector>

namespace cellTest {

// A buffer of points (three floats each), R32F.
inline LibCellTex::InputFragmentBuffer pointBuffer(const std::vector<Cadmo::Math::v3f> &points)
{
  LibCellTex::InputFragmentBuffer input;
  const unsigned bytes = unsigned(points.size() * 12);
  input.buffer = Cadmo::Memory::Pointer::AutoPtr<Cadmo::GLHelpers::GLTexBuffer>(
    new Cadmo::GLHelpers::GLTexBuffer(bytes > 0 ? bytes : 12, GL_R32F));
  if (!points.empty()) {
    Cadmo::Memory::Array::Array<float> values(uint32_t(points.size() * 3));
    for (size_t i = 0; i < points.size(); ++i)
      for (int k = 0; k < 3; ++k)
        values[int64_t(3 * i + k)] = points[i][k];
    input.buffer->upload(values);
  }
  input.count = int(points.size());
  return input;
}

// The first 'count' 32-bit cells of a buffer.
template <typename T>
std::vector<T> readCells(const Cadmo::GLHelpers::GLTexBuffer &buffer, size_t count)
{
  static_assert(sizeof(T) == 4, "cells of four bytes");
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  std::vector<T> cells(count);
  glBindBuffer(GL_TEXTURE_BUFFER, buffer.glId());
  glGetBufferSubData(GL_TEXTURE_BUFFER, 0, GLsizeiptr(count * 4), cells.data());
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  return cells;
}

// Cells of 'count' four-byte values written at offset 0.
template <typename T>
void writeCells(Cadmo::GLHelpers::GLTexBuffer &buffer, const std::vector<T> &values)
{
  static_assert(sizeof(T) == 4, "cells of four bytes");
  Cadmo::Memory::Array::Array<T> array(uint32_t(values.size()));
  for (size_t i = 0; i < values.size(); ++i)
    array[int64_t(i)] = values[i];
  buffer.upload(array);
}

inline LibCellTex::t_Box box(float x0, float y0, float z0, float x1, float y1, float z1)
{
  return LibCellTex::t_Box(Cadmo::Math::v3f(x0, y0, z0), Cadmo::Math::v3f(x1, y1, z1));
}

// A mesh vertex: its position only.
struct Vertex12
{
  float p[3];
};

// A closed cube of 12 triangles between lo and hi on every axis.
inline Cadmo::Memory::Pointer::AutoPtr<LibCellTex::t_MeshRenderer> cubeMesh(float lo, float hi)
{
  Cadmo::Mesh::TriangleMesh_generic<Vertex12> mesh;
  mesh.allocate(8, 12, 0);
  for (unsigned i = 0; i < 8; ++i) {
    mesh.posAt(i)[0] = (i & 1) ? hi : lo;
    mesh.posAt(i)[1] = (i & 2) ? hi : lo;
    mesh.posAt(i)[2] = (i & 4) ? hi : lo;
  }
  const unsigned tris[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (unsigned t = 0; t < 12; ++t)
    for (int k = 0; k < 3; ++k)
      mesh.triangleAt(t)[k] = tris[t][k];
  return Cadmo::Memory::Pointer::AutoPtr<LibCellTex::t_MeshRenderer>(new LibCellTex::t_MeshRenderer(mesh));
}

inline GLint currentFramebuffer()
{
  GLint fbo = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
  return fbo;
}

} // namespace cellTest
