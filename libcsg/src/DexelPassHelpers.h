// Small GL steps shared by the dexel buffer's passes: the unit-quad
// projection, zero-filled and read-back buffers, one-word atomic counters and
// the viewport restored on every way out of a pass.
#pragma once

#include "Cadmo/GLHelpers/GLBuffer.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/Math/Matrix4x4.h"

#include "glimt/glimt.h"

#include <cstdint>

namespace dexelPass {

// Maps the unit quad [0,1]^2 onto the whole viewport.
inline Cadmo::Math::Matrix4x4<float> quadProjection()
{
  return Cadmo::Math::Matrix4x4<float>(2, 0, 0, -1, 0, 2, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1);
}

// Every word of a buffer set to 0.
inline void zeroFill(const Cadmo::GLHelpers::GLTexBuffer &buffer)
{
  if (buffer.size() == 0) {
    return;
  }
  const uint32_t zero = 0;
  glBindBuffer(GL_TEXTURE_BUFFER, buffer.glId());
  glClearBufferData(GL_TEXTURE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  CADMO_GL_CHECK_ERROR;
}

// 'count' words of a buffer from word 'first'.
inline void readWords(const Cadmo::GLHelpers::GLTexBuffer &buffer, unsigned first, unsigned count, void *out)
{
  glBindBuffer(GL_TEXTURE_BUFFER, buffer.glId());
  glGetBufferSubData(GL_TEXTURE_BUFFER, GLintptr(first) * 4, GLsizeiptr(count) * 4, out);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

inline uint32_t readWord(const Cadmo::GLHelpers::GLTexBuffer &buffer)
{
  uint32_t value = 0;
  readWords(buffer, 0, 1, &value);
  return value;
}

// An atomic counter of one word, set to 0.
inline unsigned newZeroCounter()
{
  unsigned id = 0;
  const uint32_t zero = 0;
  glGenBuffers(1, &id);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, id);
  glBufferData(GL_ATOMIC_COUNTER_BUFFER, 4, &zero, GL_DYNAMIC_COPY);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
  CADMO_GL_CHECK_ERROR;
  return id;
}

inline uint32_t readAtomicCounter(unsigned id)
{
  uint32_t value = 0;
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, id);
  glGetBufferSubData(GL_ATOMIC_COUNTER_BUFFER, 0, 4, &value);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
  return value;
}

// An atomic counter bound at one binding for the life of the object.
class BoundCounter
{
public:
  explicit BoundCounter(unsigned binding) : m_Binding(binding), m_Id(newZeroCounter())
  {
    glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, m_Binding, m_Id);
  }
  ~BoundCounter()
  {
    glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, m_Binding, 0);
    glDeleteBuffers(1, &m_Id);
  }
  BoundCounter(const BoundCounter &) = delete;
  BoundCounter &operator=(const BoundCounter &) = delete;
  uint32_t read() const
  {
    glMemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT);
    return readAtomicCounter(m_Id);
  }

private:
  unsigned m_Binding;
  unsigned m_Id;
};

// Restores the viewport on every way out of a pass.
struct ViewportGuard
{
  int vp[4] = {0, 0, 0, 0};
  ViewportGuard() { glGetIntegerv(GL_VIEWPORT, vp); }
  ~ViewportGuard() { glViewport(vp[0], vp[1], vp[2], vp[3]); }
};

} // namespace dexelPass
