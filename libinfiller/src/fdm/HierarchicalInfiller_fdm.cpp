/*
 * Fills a layer by handing itself, its metrics and the node to the shared fill routine, whose
 * answer is returned unchanged.
 */
#include "HierarchicalInfiller_fdm.h"

#include "FDMInfillerFills.h"

bool HierarchicalInfiller_fdm::fillLayer(unsigned slice, float z, double thickness, int brush,
                                         Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node,
                                         ClipperLib::Paths *surfaces)
{
  return FDMInfillerFills::fillGeneratedAsChildren(*this, m_Metrics, slice, z, thickness, brush, node, surfaces);
}
