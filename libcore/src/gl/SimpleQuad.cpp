/*
 * Fills the inherited mesh once, at construction; seen with y up, true winds the strip's first
 * triangle clockwise and false counter-clockwise.
 */
#include "gl/SimpleQuad.h"

SimpleQuad::SimpleQuad(bool flag)
{
  const unsigned GL_TRIANGLE_STRIP_ = 0x0005;
  m_Mesh->begin(GL_TRIANGLE_STRIP_);
  if (flag) {
    m_Mesh->vertex(0.0f, 0.0f, 0.0f);
    m_Mesh->vertex(0.0f, 1.0f, 0.0f);
    m_Mesh->vertex(1.0f, 0.0f, 0.0f);
    m_Mesh->vertex(1.0f, 1.0f, 0.0f);
  } else {
    m_Mesh->vertex(0.0f, 1.0f, 0.0f);
    m_Mesh->vertex(0.0f, 0.0f, 0.0f);
    m_Mesh->vertex(1.0f, 1.0f, 0.0f);
    m_Mesh->vertex(1.0f, 0.0f, 0.0f);
  }
  m_Mesh->end();
}
