/*
 * Plugs an ArrayCSGProcessor into the frame logic inherited from DexelCSGRenderer.
 */
#include "ArrayCSGRenderer.h"

#include "glimt/glimt.h"

const char *const ArrayCSGRenderer::Name = "Default Renderer";

ArrayCSGRenderer::ArrayCSGRenderer(const KorvanInterface::PluginMap *plugins, CSGTree::Holder scene)
    : DexelCSGRenderer(scene)
{
  // The base constructor leaves m_Processor null and registerPluginPrimitives dereferences it, so
  // the processor must be made before the plugins are registered.
  m_Processor.reset(new ArrayCSGProcessor());
  m_Processor->setScene(scene);
  registerPluginPrimitives(plugins);
}

bool ArrayCSGRenderer::supported()
{
  return glimt::isExtensionAdvertised("GL_ARB_clear_buffer_object");
}
