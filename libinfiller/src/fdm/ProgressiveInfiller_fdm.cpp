/*
 * Turns dense layers away and otherwise passes the outlines of the base generator to the shared
 * fill helper, claiming the layer.
 */
#include "ProgressiveInfiller_fdm.h"

#include "Cadmo/Errors/Assert.h"
#include "FDMInfillerFills.h"
#include "MetricsFDM.h"

bool ProgressiveInfiller_fdm::fillLayer(unsigned slice, float z, double thickness, int brush,
                                        Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node,
                                        ClipperLib::Paths *surfaces)
{
  const MetricsFDM &metrics = FDMInfillerFills::requireFDMMetrics(m_Metrics);
  CADMO_ASSERT(node.get() != nullptr && surfaces != nullptr);
  if (FDMInfillerFills::isDenseInfill(metrics, z, brush)) {
    // Leaves before anything is generated, so the node and the surfaces are still untouched.
    return false;
  }
  OutlineGroups groups;
  // The progressive infiller always takes care of the layer.
  (void)generate(slice, z, thickness, brush, *surfaces, groups);
  // Only the generator sees the surfaces; the helper gets an empty path set.
  FDMInfillerFills::fillGroupsIntoNode(metrics, groups, int(slice), thickness, brush, node, ClipperLib::Paths());
  return true;
}
