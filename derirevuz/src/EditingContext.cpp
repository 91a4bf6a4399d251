/*
 * Ties a context to one shared setting: construction only stores what it is given, and destruction
 * resets the renderer and a running optimiser while the setting is still held.
 */
#include "EditingContext.h"

#include "SceneRenderer.h"

EditingContext::EditingContext(SceneRenderer *renderer, ViewUI *view, const SettingPtr &setting)
    : m_Renderer(renderer), m_View(view), m_ParameterNfo(setting)
{
}

EditingContext::~EditingContext()
{
  if (m_Renderer != nullptr) {
    m_Renderer->resetShadingCode();
  }
  if (!m_ParameterNfo.isNull() && !m_ParameterNfo->optimizer.isNull() && m_ParameterNfo->optimizer->isActive()) {
    m_ParameterNfo->optimizer->reset();
  }
  // The attachment goes before the setting, and both after the resets above.
  m_Attachment = Cadmo::Memory::Pointer::AutoPtr<EditingAttachment>();
  m_ParameterNfo = SettingPtr();
}

bool EditingContext::onMouseButton(int, int, int, int) { return false; }
