// OptizorInfiller_fdm: the orientation-field infiller as the toolpath
// pipeline uses it: each outline becomes an infill path of the brush's infill
// extruder whose vertices carry their flow ratios. It fills dense layers too.
#pragma once

#include "FDMInfiller.h"
#include "OptizorInfiller.h"

class OptizorInfiller_fdm : public OptizorInfiller, public FDMInfiller
{
public:
  explicit OptizorInfiller_fdm(const CurvedSlicingPlan *plan = nullptr) : OptizorInfiller(plan), FDMInfiller(this) {}

  bool fillLayer(unsigned slice, float z, double thickness, int brush,
                 Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node, ClipperLib::Paths *surfaces) override;
};
