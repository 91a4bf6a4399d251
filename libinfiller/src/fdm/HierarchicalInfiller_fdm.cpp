#include "HierarchicalInfiller_fdm.h"

#include "Cadmo/Errors/Assert.h"
#include "FDMInfillerFills.h"
#include "MetricsFDM.h"

bool HierarchicalInfiller_fdm::fillLayer(unsigned slice, float z, double thickness, int brush,
                                         Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node,
                                         ClipperLib::Paths *surfaces)
{
  const MetricsFDM &metrics = FDMInfillerFills::requireFDMMetrics(m_Metrics);
  CADMO_ASSERT(node.get() != nullptr && surfaces != nullptr);
  if (FDMInfillerFills::isDenseInfill(metrics, z, brush)) {
    return false;
  }
  OutlineGroups groups;
  if (!generate(slice, z, thickness, brush, *surfaces, groups)) {
    return false;
  }
  FDMInfillerFills::fillGroupsAsChildren(metrics, groups, int(slice), thickness, brush, node, *surfaces);
  return true;
}
