// Helpers of the array processor's tests: the processor with its protected
// steps opened, a perspective camera, and the lists written by hand.
#pragma once

#include "HashbufferDexelTestSupport.h"

#include "ArrayCSGProcessor.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Memory/Array.h"

#include <cmath>

namespace arrayTest {

using namespace hashbufferDexelTest;
using Pixels = Cadmo::Memory::Array::Array2D<Cadmo::Math::Tuple<float, 4>>;

class TestArrayProcessor : public ArrayCSGProcessor
{
public:
  using ArrayCSGProcessor::calculateTightBoxMM;
  using ArrayCSGProcessor::evaluate;
  void lowerCap(uint64_t bytes) { m_CapOverride = bytes; }
  // Fails the program pass after the hooks were installed.
  int bindExtraImages(RenderProgram &program, int unit, bool flag) override
  {
    if (failPass) {
      throw Cadmo::Errors::Fatal("pass failed");
    }
    return ArrayCSGProcessor::bindExtraImages(program, unit, flag);
  }
  bool failPass = false;
};

// Symmetric perspective of the given vertical field of view (degrees).
inline m4x4f perspective(float fovy, float n, float f)
{
  const float c = 1.0f / std::tan(fovy * 3.14159265f / 360.0f);
  return m4x4f(c, 0, 0, 0, 0, c, 0, 0, 0, 0, (f + n) / (n - f), 2.0f * f * n / (n - f), 0, 0, -1, 0);
}

// Looks at the scene centred on (5, 5) from z = 20, 30 degrees.
inline Frustum camera()
{
  return frustum(perspective(30.0f, 1.0f, 100.0f), Cadmo::Math::translationMatrix(v3f(-5, -5, -20)));
}

inline void start(TestArrayProcessor &p, const Holder &root, int w = 16, int h = 16, uint32_t records = 0)
{
  const int res[2] = {w, h};
  p.init(res, records);
  p.setScene(root);
  p.prepare();
}

inline Pixels front(TestArrayProcessor &p)
{
  Pixels pixels;
  p.m_FrontTarget->readBack(pixels);
  return pixels;
}

inline std::vector<float> frontDepths(TestArrayProcessor &p)
{
  const int w = p.resolution()[0], h = p.resolution()[1];
  std::vector<float> depths(size_t(w) * size_t(h), -7.0f);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, p.m_FrontTarget->handles().fbo);
  glReadPixels(0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return depths;
}

// Record k of the lists of an R-pixel grid.
inline uint32_t recordAt(uint32_t R, uint32_t k)
{
  return 2 * R + 3 * k;
}

// Writes pixel 0's list (front to back) as records 0, 1, ...
inline void writeList(TestArrayProcessor &p, const std::vector<Frag> &list)
{
  const uint32_t R = uint32_t(p.resolution()[0] * p.resolution()[1]);
  std::vector<uint32_t> words;
  for (size_t k = 0; k < list.size(); ++k) {
    const uint32_t next = k + 1 < list.size() ? recordAt(R, uint32_t(k + 1)) : 0u;
    words.push_back(next);
    words.push_back(list[k].depth * 2 + list[k].facing);
    words.push_back(list[k].data);
  }
  glBindBuffer(GL_COPY_WRITE_BUFFER, p.records().glId());
  const uint32_t head = list.empty() ? 0u : recordAt(R, 0);
  glBufferSubData(GL_COPY_WRITE_BUFFER, 0, 4, &head);
  if (!words.empty()) {
    glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(recordAt(R, 0)) * 4, GLsizeiptr(words.size() * 4), words.data());
  }
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

} // namespace arrayTest
