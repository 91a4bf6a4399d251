/*
 * A static count, raised by the constructor and lowered by the destructor, ties the shared quad's
 * life to that of the objects; the virtual defaults suit a primitive drawn once, without error
 * text.
 */
#include "RasterizablePrimitives.h"

#include "gl/SimpleQuad.h"

int RasterizablePrimitives::s_NumInstances = 0;
Cadmo::Memory::Pointer::AutoPtr<SimpleQuad> RasterizablePrimitives::s_Quad;

RasterizablePrimitives::RasterizablePrimitives()
{
  if (s_NumInstances == 0) {
    s_Quad = Cadmo::Memory::Pointer::AutoPtr<SimpleQuad>(new SimpleQuad(true));
  }
  ++s_NumInstances;
}

RasterizablePrimitives::~RasterizablePrimitives()
{
  if (--s_NumInstances == 0) {
    s_Quad = Cadmo::Memory::Pointer::AutoPtr<SimpleQuad>();
  }
}

bool RasterizablePrimitives::isProgressive(CSGTree::Holder node)
{
  node.release();
  return false;
}

std::string RasterizablePrimitives::errorText()
{
  return std::string();
}
