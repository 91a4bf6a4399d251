// Helpers of the A-buffer tests: closed meshes drawn into a pass, buffer
// read-backs and the walk of the lists on the CPU.
#pragma once

#include "GLHelpersTestSupport.h"

#include "Staxelizer.h"

#include "Cadmo/GLHelpers/GLBuffer.h"
#include "Cadmo/GPUMesh/GPUMesh.h"
#include "Cadmo/Math/Matrix4x4.h"

#include "glimt/glimt.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace abufferTest {

typedef Cadmo::GPUMesh::GPUMesh<Cadmo::GPUMesh::MVF_pos3> Mesh;
typedef Cadmo::Math::Matrix4x4<float> Mat;

inline Mat identity()
{
  return Mat::identity();
}

// diag(1, 1, -1, 1): orthographic, the viewer on +z looking down -z.
inline Mat orthoFlipZ()
{
  return Mat(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1);
}

// A standard perspective projection (90 degrees, square) with near n, far f.
inline Mat perspective(float n, float f)
{
  return Mat(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -(f + n) / (f - n), -2 * f * n / (f - n), 0, 0, -1, 0);
}

inline Mat translation(float x, float y, float z)
{
  return Mat(1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1);
}

// The cube [c - h, c + h]^3 as 12 outward, counter-clockwise triangles.
inline std::unique_ptr<Mesh> cube(float h = 0.5f)
{
  std::unique_ptr<Mesh> m(new Mesh());
  m->begin(GL_TRIANGLES);
  const float p[8][3] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                         {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
  const int quads[6][4] = {{4, 5, 6, 7}, {1, 0, 3, 2}, {5, 1, 2, 6}, {0, 4, 7, 3}, {7, 6, 2, 3}, {0, 1, 5, 4}};
  for (const auto &q : quads) {
    for (int k : {0, 1, 2, 0, 2, 3}) {
      m->vertex(p[q[k]][0], p[q[k]][1], p[q[k]][2]);
    }
  }
  m->end();
  return m;
}

// A square [-h, h]^2 at height z facing +z (two triangles).
inline std::unique_ptr<Mesh> square(float h, float z)
{
  std::unique_ptr<Mesh> m(new Mesh());
  m->begin(GL_TRIANGLES);
  const float xy[6][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, -h}, {h, h}, {-h, h}};
  for (const auto &v : xy) {
    m->vertex(v[0], v[1], z);
  }
  m->end();
  return m;
}

// One pass: begin, draw, staxelize.
inline bool pass(Staxelizer &s, const Mesh &mesh, const Mat &projection = orthoFlipZ(), const Mat &view = identity())
{
  s.begin(projection, view);
  mesh.render();
  return s.staxelize();
}

// One fragment as the CPU walk sees it.
struct Frag
{
  uint32_t depth;
  uint32_t facing;
  uint32_t data;
};

// The lists of every pixel (row by row), read through the mapping.
inline std::vector<std::vector<Frag>> walk(Staxelizer &s)
{
  s.mapRecordsToCPU();
  const unsigned v = s.getStaxelRes();
  std::vector<std::vector<Frag>> lists(size_t(v) * v);
  for (unsigned y = 0; y < v; ++y) {
    for (unsigned x = 0; x < v; ++x) {
      for (uint32_t r = s.cpuHead(x, y); r != 0; r = s.cpuNext(r)) {
        lists[x + y * v].push_back(Frag{s.cpuDepth(r), s.cpuFacing(r), s.cpuData(r)});
      }
    }
  }
  s.unmapRecordsFromCPU();
  return lists;
}

// 'count' words of a buffer from word 'first'.
inline std::vector<uint32_t> readWords(unsigned buffer, unsigned first, unsigned count)
{
  std::vector<uint32_t> words(count, 0xdeadbeef);
  glBindBuffer(GL_COPY_READ_BUFFER, buffer);
  glGetBufferSubData(GL_COPY_READ_BUFFER, GLintptr(first) * 4, GLsizeiptr(count) * 4, words.data());
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  return words;
}

inline void writeWords(unsigned buffer, unsigned first, const std::vector<uint32_t> &words)
{
  glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
  glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(first) * 4, GLsizeiptr(words.size()) * 4, words.data());
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

} // namespace abufferTest
