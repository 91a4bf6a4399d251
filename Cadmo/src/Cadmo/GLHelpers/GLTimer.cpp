/*
 * Measures GPU time with one elapsed-time query that start opens, stop closes and
 * elapsedNanoseconds reads; m_Running enforces that order through assertions.
 */
#include "Cadmo/GLHelpers/GLTimer.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

namespace Cadmo {
namespace GLHelpers {

int GLTimer::counterBits()
{
  GLint bits = 0;
  glGetQueryiv(GL_TIME_ELAPSED, GL_QUERY_COUNTER_BITS, &bits);
  CADMO_GL_CHECK_ERROR;
  return int(bits);
}

GLTimer::GLTimer()
{
  // Tested before the query is created, so there is nothing to release when this throws.
  if (counterBits() == 0) {
    throw Cadmo::Errors::Fatal("Cadmo::GLHelpers::GLTimer - hardware does not support timers");
  }
  glGenQueries(1, &m_Query);
  CADMO_GL_CHECK_ERROR;
}

GLTimer::~GLTimer()
{
  if (m_Query != 0) {
    if (m_Running) {
      glEndQuery(GL_TIME_ELAPSED);
    }
    glDeleteQueries(1, &m_Query);
  }
}

void GLTimer::start()
{
  CADMO_ASSERT(!m_Running);
  // OpenGL allows one active elapsed-time query at a time, while m_Running knows only about this
  // timer.
  glBeginQuery(GL_TIME_ELAPSED, m_Query);
  m_Running = true;
  CADMO_GL_CHECK_ERROR;
}

void GLTimer::stop()
{
  CADMO_ASSERT(m_Running);
  glEndQuery(GL_TIME_ELAPSED);
  m_Running = false;
  CADMO_GL_CHECK_ERROR;
}

uint64_t GLTimer::elapsedNanoseconds()
{
  CADMO_ASSERT(!m_Running);
  GLuint64 ns = 0;
  // GL_QUERY_RESULT blocks until the GPU has finished the measured commands; 16,600,000 means 16.6
  // ms.
  glGetQueryObjectui64v(m_Query, GL_QUERY_RESULT, &ns);
  CADMO_GL_CHECK_ERROR;
  return uint64_t(ns);
}

} // namespace GLHelpers
} // namespace Cadmo
