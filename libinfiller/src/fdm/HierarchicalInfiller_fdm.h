// HierarchicalInfiller_fdm: the hierarchical infiller as the toolpath
// pipeline uses it; each outline group becomes an infill child of the brush's
// node filled with backtracking tours. Adds no state to the infiller.
#pragma once

#include "FDMInfiller.h"
#include "HierarchicalInfiller.h"

class HierarchicalInfiller_fdm : public HierarchicalInfiller, public FDMInfiller
{
public:
  HierarchicalInfiller_fdm() : FDMInfiller(this) {}

  // False for dense infill or when the generator declines the layer.
  bool fillLayer(unsigned slice, float z, double thickness, int brush,
                 Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node, ClipperLib::Paths *surfaces) override;
};
