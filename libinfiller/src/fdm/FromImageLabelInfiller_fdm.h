// FromImageLabelInfiller_fdm: an image-label infiller of "korvan-infillers"
// as the toolpath pipeline uses it: every layer takes the pattern prepared
// once (fixed in space, from the processing box's corner), joins it into
// backtracking tours and plans them into the brush's layer node, clipped to
// the layer's region. Adds no state.
#pragma once

#include "FDMInfiller.h"
#include "FromImageLabelInfiller.h"

class FromImageLabelInfiller_fdm : public FromImageLabelInfiller, public FDMInfiller
{
public:
  explicit FromImageLabelInfiller_fdm(const std::string &folder) : FromImageLabelInfiller(folder), FDMInfiller(this)
  {
  }

  // False for dense infill; true otherwise, lines or none.
  bool fillLayer(unsigned slice, float z, double thickness, int brush,
                 Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node, ClipperLib::Paths *surfaces) override;
  // Its lines are anchored at the frame's origin only.
  bool laysPatternFromFrameOrigin() const override { return true; }
};
