// Buffer<T>: a GL buffer object holding elements of type T (sizes in elements,
// storage in bytes), used for the synthesis' shader storage and counter
// buffers. Every operation binds the buffer to its target and binds 0 back,
// also when it fails; every GL step is checked (GLException naming this file).
#pragma once

#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

#include <cstdint>
#include <vector>

// The GL error check of the wrapper: the target is unbound before the error
// goes on.
#define BUFFER_CHECK_ERROR check(__LINE__)

template <class T>
class Buffer
{
public:
  Buffer() = default;
  ~Buffer()
  {
    if (m_Id != 0) {
      glDeleteBuffers(1, &m_Id);
    }
  }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;

  void setTarget(GLenum target) { m_Target = target; }
  void setUsage(GLenum usage) { m_Usage = usage; }

  // Storage for n elements; the content is lost unless the byte size is
  // already n elements (then nothing happens).
  void resize(size_t n)
  {
    const uint64_t bytes = uint64_t(n) * sizeof(T);
    if (m_Id != 0) {
      if (bytes == m_Size) {
        return;
      }
      glDeleteBuffers(1, &m_Id);
      BUFFER_CHECK_ERROR;
      m_Id = 0;
    }
    m_Size = bytes;
    glGenBuffers(1, &m_Id);
    BUFFER_CHECK_ERROR;
    glBindBuffer(m_Target, m_Id);
    BUFFER_CHECK_ERROR;
    glBufferData(m_Target, GLsizeiptr(bytes), nullptr, m_Usage);
    BUFFER_CHECK_ERROR;
    glBindBuffer(m_Target, 0);
    BUFFER_CHECK_ERROR;
  }

  // Writes the elements at offset 0; more than the storage holds is a GL error.
  void upload(const std::vector<T> &values)
  {
    glBindBuffer(m_Target, m_Id);
    BUFFER_CHECK_ERROR;
    glBufferSubData(m_Target, 0, GLsizeiptr(values.size() * sizeof(T)), values.data());
    BUFFER_CHECK_ERROR;
    glBindBuffer(m_Target, 0);
    BUFFER_CHECK_ERROR;
  }

  // The first n elements.
  std::vector<T> download(size_t n) const
  {
    std::vector<T> values(n);
    download(values);
    return values;
  }
  // The first values.size() elements, into an existing vector.
  void download(std::vector<T> &values) const
  {
    glBindBuffer(m_Target, m_Id);
    BUFFER_CHECK_ERROR;
    glGetBufferSubData(m_Target, 0, GLsizeiptr(values.size() * sizeof(T)), values.data());
    BUFFER_CHECK_ERROR;
    glBindBuffer(m_Target, 0);
    BUFFER_CHECK_ERROR;
  }

  GLenum target() const { return m_Target; }
  GLenum usage() const { return m_Usage; }
  GLuint id() const { return m_Id; }
  // Bytes of storage.
  uint64_t size() const { return m_Size; }

private:
  void check(int line) const
  {
    try {
      Cadmo::GLHelpers::checkGLError(line, __FILE__);
    } catch (...) {
      glBindBuffer(m_Target, 0);
      throw;
    }
  }

  GLenum m_Target = GL_TEXTURE_BUFFER;
  GLenum m_Usage = GL_DYNAMIC_DRAW;
  GLuint m_Id = 0;
  uint64_t m_Size = 0;
};

#undef BUFFER_CHECK_ERROR
