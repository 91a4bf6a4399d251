// ToolpathProcessor: the fills of infill, bridge and ironing nodes. Until they
// are built the nodes stay without paths and every bridge is rejected, so
// that its area stays in the island's infill.
#include "ToolpathProcessor.h"

void ToolpathProcessor::fillInfill(int, const ToolpathNode::Ptr &, int32_t) {}

bool ToolpathProcessor::fillBridge(int, const ClipperLib::Paths &, const ToolpathNode::Ptr &, int32_t, float)
{
  return false;
}

void ToolpathProcessor::fillIroning(int, const ToolpathNode::Ptr &, int32_t, const ClipperLib::Paths &) {}
