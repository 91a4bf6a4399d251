/*
 * Creates, fills and deletes OpenGL buffer objects, alone or paired with a buffer texture that
 * reads the same store. A texture buffer builds on the plain one: the store is made first and the
 * texture attached to it, and release goes the other way round. A name of 0 means nothing is held,
 * so a second release does nothing. Release checks for errors and can throw, which is why the
 * destructors catch and finish the deletion themselves.
 */
#include "Cadmo/GLHelpers/GLBuffer.h"

#include "glimt/glimt.h"

#include <iostream>

// The extensions of the GL helper classes: the vertex group, then those of
// the programs and buffers.
GLIMT_LOAD(GL_ARB_multitexture);
GLIMT_LOAD(GL_ARB_vertex_program);
GLIMT_LOAD(GL_ARB_vertex_buffer_object);
GLIMT_LOAD(GL_ARB_vertex_array_object);
GLIMT_LOAD(GL_ARB_draw_instanced);
GLIMT_LOAD(GL_ARB_base_instance);
GLIMT_LOAD(GL_ARB_shader_objects);
GLIMT_LOAD(GL_ARB_vertex_shader);
GLIMT_LOAD(GL_ARB_fragment_shader);
GLIMT_LOAD(GL_EXT_geometry_shader4);
GLIMT_LOAD(GL_EXT_gpu_shader4);
GLIMT_LOAD(GL_ARB_timer_query);
GLIMT_LOAD(GL_ARB_texture_buffer_object);
GLIMT_LOAD(GL_ARB_shader_image_load_store);
GLIMT_LOAD(GL_ARB_map_buffer_range);
GLIMT_LOAD(GL_ARB_shader_atomic_counters);
GLIMT_LOAD(GL_NV_shader_buffer_load);
GLIMT_LOAD(GL_ARB_compute_shader);
GLIMT_LOAD(GL_NV_mesh_shader);

namespace Cadmo {
namespace GLHelpers {

// ---- GLBuffer ---------------------------------------------------------------

GLBuffer::~GLBuffer()
{
  terminateQuietly();
}

void GLBuffer::init(unsigned size, unsigned target)
{
  // An error left pending by earlier calls is thrown here, before anything is created, so it is
  // not blamed on this buffer.
  CADMO_GL_CHECK_ERROR;
  CADMO_ASSERT(m_glId == 0);
  m_Sz = size;
  m_Target = target;
  glGenBuffersARB(1, &m_glId);
  glBindBufferARB(target, m_glId);
  glBufferDataARB(target, GLsizeiptr(size), nullptr, GL_DYNAMIC_DRAW);
  glBindBufferARB(target, 0);
  CADMO_GL_CHECK_ERROR;
}

void GLBuffer::terminate()
{
  if (m_glId == 0)
    return;
  CADMO_GL_CHECK_ERROR;
  glBindBufferARB(m_Target, 0);
  glDeleteBuffersARB(1, &m_glId);
  CADMO_GL_CHECK_ERROR;
  m_glId = 0;
  m_Sz = 0;
}

void GLBuffer::terminateQuietly()
{
  // An exception cannot leave a destructor: report the error and go on, the
  // objects are released all the same.
  try {
    GLBuffer::terminate();
  } catch (const GLException &e) {
    std::cerr << e.message() << std::endl;
    // The name is still set when a check threw before clearing it. OpenGL ignores names already
    // deleted, so a repeated delete has no effect.
    if (m_glId != 0) {
      glDeleteBuffersARB(1, &m_glId);
      m_glId = 0;
      m_Sz = 0;
    }
  }
}

// ---- GLTexBuffer ------------------------------------------------------------

GLTexBuffer::~GLTexBuffer()
{
  try {
    // Releases the texture, then the buffer. If a check throws in the texture part, m_glId is
    // still set for the base destructor.
    GLTexBuffer::terminate();
  } catch (const GLException &e) {
    std::cerr << e.message() << std::endl;
    if (m_TexId != 0) {
      glDeleteTextures(1, &m_TexId);
      m_TexId = 0;
    }
  }
  // the base destructor releases the buffer
}

void GLTexBuffer::init(unsigned size, unsigned format)
{
  GLBuffer::init(size, GL_TEXTURE_BUFFER);
  m_Format = format;
  glGenTextures(1, &m_TexId);
  glBindTexture(GL_TEXTURE_BUFFER, m_TexId);
  glTexBufferARB(GL_TEXTURE_BUFFER, format, m_glId);
  glBindTexture(GL_TEXTURE_BUFFER, 0);
}

void GLTexBuffer::resize(unsigned size)
{
  CADMO_GL_CHECK_ERROR;
  // upload asserts against m_Sz, so it must follow the store: after resize(1024) at most 256
  // four-byte elements fit.
  m_Sz = size;
  glBindBufferARB(m_Target, m_glId);
  glBufferDataARB(m_Target, GLsizeiptr(size), nullptr, GL_DYNAMIC_DRAW);
  glBindBufferARB(m_Target, 0);
  CADMO_GL_CHECK_ERROR;
  glBindTexture(GL_TEXTURE_BUFFER, m_TexId);
  glTexBufferARB(GL_TEXTURE_BUFFER, m_Format, m_glId);
  glBindTexture(GL_TEXTURE_BUFFER, 0);
}

void GLTexBuffer::uploadBytes(const void *data, unsigned bytes)
{
  glBindBufferARB(m_Target, m_glId);
  glBufferSubDataARB(m_Target, 0, GLsizeiptr(bytes), data);
  glBindBufferARB(m_Target, 0);
}

void GLTexBuffer::terminate()
{
  if (m_TexId != 0) {
    CADMO_GL_CHECK_ERROR;
    glDeleteTextures(1, &m_TexId);
    m_TexId = 0;
    CADMO_GL_CHECK_ERROR;
  }
  GLBuffer::terminate();
}

// Afterwards both objects hold the same names and each destructor deletes what it holds, so one of
// the two must call forgetHandles before it dies.
void GLTexBuffer::copyHandles(const GLTexBuffer &other)
{
  m_glId = other.m_glId;
  m_Sz = other.m_Sz;
  m_TexId = other.m_TexId;
}

void GLTexBuffer::forgetHandles()
{
  m_glId = 0;
  m_Sz = 0;
  m_TexId = 0;
}

} // namespace GLHelpers
} // namespace Cadmo
