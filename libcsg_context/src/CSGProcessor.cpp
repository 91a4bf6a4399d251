/*
 * Keeps the scene and camera state for a GPU engine subclass: setScene replaces the root in the
 * owned context, and setViewMatrices records a changed camera.
 */
#include "CSGProcessor.h"

#include "Cadmo/Errors/Fatal.h"

CSGProcessor::CSGProcessor(std::unique_ptr<CSGProcessingContext> &context) : m_Context(std::move(context)) {}

CSGProcessor::~CSGProcessor() = default;

void CSGProcessor::setScene(CSGTree::Holder root)
{
  if (!m_Context) {
    throw Cadmo::Errors::Fatal("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, __LINE__);
  }
  m_Context->m_Root = root;
}

void CSGProcessor::setViewMatrices(const Frustum &frustum)
{
  // Returning here leaves m_ViewChanged untouched, so a change still pending from an earlier call
  // survives.
  if (frustum.projection() == m_Frustum.projection() && frustum.view() == m_Frustum.view()) {
    return;
  }
  m_Frustum = frustum;
  m_ViewChanged = true;
}

CSGTree::Holder CSGProcessor::primitivePath(int i) const
{
  if (!m_Context) {
    return CSGTree::Holder();
  }
  return m_Context->primitiveNode(i);
}
