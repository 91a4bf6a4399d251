// ProgressiveInfiller_fdm: the progressive infiller as the toolpath pipeline
// uses it; its outlines are joined into backtracking tours planned into the
// brush's infill node itself. Adds no state to the infiller.
#pragma once

#include "FDMInfiller.h"
#include "ProgressiveInfiller.h"

class ProgressiveInfiller_fdm : public ProgressiveInfiller, public FDMInfiller
{
public:
  ProgressiveInfiller_fdm() : FDMInfiller(this) {}

  // False for dense infill, else true whatever the generator answers.
  bool fillLayer(unsigned slice, float z, double thickness, int brush,
                 Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node, ClipperLib::Paths *surfaces) override;
  // Its lines are anchored at the frame's origin only.
  bool laysPatternFromFrameOrigin() const override { return true; }
};
