/*
 * Collects the outlines and vertex attributes the base infiller generates, then hands both to the
 * shared fill helper for the layer's node.
 */
#include "OptizorInfiller_fdm.h"

#include "Cadmo/Errors/Assert.h"
#include "FDMInfillerFills.h"
#include "MetricsFDM.h"

bool OptizorInfiller_fdm::fillLayer(unsigned slice, float z, double thickness, int brush,
                                    Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node, ClipperLib::Paths *surfaces)
{
  const MetricsFDM &metrics = FDMInfillerFills::requireFDMMetrics(m_Metrics);
  CADMO_ASSERT(node.get() != nullptr && surfaces != nullptr);
  OutlineGroups groups;
  VertexAttributes attributes;
  const bool done = generateWithAttributes(slice, z, thickness, brush, *surfaces, groups, attributes);
  FDMInfillerFills::fillGroupsWithAttributes(metrics, groups, attributes, brush, node, *surfaces);
  // The generator's answer is returned unchanged, but the fill above has run even when it is
  // false.
  return done;
}
