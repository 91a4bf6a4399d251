/*
 * Plans the infiller's already prepared groups straight into the layer node, clipped to the
 * layer's surfaces, and answers false for dense infill.
 */
#include "FromImageLabelInfiller_fdm.h"

#include "Cadmo/Errors/Assert.h"
#include "FDMInfillerFills.h"
#include "MetricsFDM.h"

bool FromImageLabelInfiller_fdm::fillLayer(unsigned slice, float z, double thickness, int brush,
                                           Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node,
                                           ClipperLib::Paths *surfaces)
{
  const MetricsFDM &metrics = FDMInfillerFills::requireFDMMetrics(m_Metrics);
  CADMO_ASSERT(node.get() != nullptr && surfaces != nullptr);
  if (FDMInfillerFills::isDenseInfill(metrics, z, brush)) {
    return false;
  }
  // Nothing to clip to: no line belongs to the layer.
  if (surfaces->empty()) {
    // planPaths reads an empty clip as no clipping, so going on would draw every prepared line
    // uncut.
    return true;
  }
  FDMInfillerFills::fillGroupsIntoNode(metrics, preparedGroups(), int(slice), thickness, brush, node, *surfaces);
  return true;
}
