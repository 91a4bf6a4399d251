// Application: its answers to its services (ApplicationServiceHost) that need
// its scene, its view, its script host or its plugin loader.
#include "Application.h"

#include "CSGTree.h"
#include "DynamicLinker.h"
#include "SceneRenderer.h"
#include "ScriptHost.h"
#include "View.h"
#include "ViewUIServiceAccess.h"

Application::TreePtr Application::sceneRoot() const { return m_Root; }

bool Application::scriptIoAndOsAllowed() const { return !m_ScriptHost.isNull() && m_ScriptHost->allowIoAndOs(); }

int Application::viewWidth() const { return m_View.isNull() ? 0 : m_View->m_Width; }

bool Application::sceneHasErrors() const
{
  return !m_View.isNull() && m_View->renderer() != nullptr && m_View->renderer()->checkImplicitErrors(false);
}

std::unique_ptr<InteractiveView> Application::interactiveView() const
{
  return m_View.isNull() ? nullptr : interactiveViewOf(m_View.raw());
}

const KorvanInterface::PluginMap *Application::plugins() const
{
  return m_DynamicLinker != nullptr ? &m_DynamicLinker->plugins() : nullptr;
}
