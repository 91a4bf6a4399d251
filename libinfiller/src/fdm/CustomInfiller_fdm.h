// CustomInfiller_fdm: a shader infiller of "korvan-infillers" as the toolpath
// pipeline uses it: each pass's group of lines becomes one child infill node
// of the brush's layer node, planned as backtracking tours. Adds no state.
#pragma once

#include "FDMInfiller.h"
#include "gl/CustomInfiller.h"

class CustomInfiller_fdm : public CustomInfiller, public FDMInfiller
{
public:
  explicit CustomInfiller_fdm(const std::string &folder) : CustomInfiller(folder), FDMInfiller(this) {}

  // False for dense infill or when the layer cannot be drawn.
  bool fillLayer(unsigned slice, float z, double thickness, int brush,
                 Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node, ClipperLib::Paths *surfaces) override;
};
