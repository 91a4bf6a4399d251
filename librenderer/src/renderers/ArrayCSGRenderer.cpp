#include "ArrayCSGRenderer.h"

#include "glimt/glimt.h"

const char *const ArrayCSGRenderer::Name = "Default Renderer";

ArrayCSGRenderer::ArrayCSGRenderer(DynamicLinker *registry, CSGTree::Holder scene) : DexelCSGRenderer(scene)
{
  m_Processor.reset(new ArrayCSGProcessor());
  m_Processor->setScene(scene);
  registerPluginPrimitives(registry);
}

bool ArrayCSGRenderer::supported()
{
  return glimt::isExtensionAdvertised("GL_ARB_clear_buffer_object");
}
