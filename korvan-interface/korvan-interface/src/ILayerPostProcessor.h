// KorvanInterface::ILayerPostProcessor: the object a layer post-processing
// plugin makes for one toolpath run; it edits each extruder group's ordered
// paths of a layer before the travels are added. Coordinates are the layer's
// integer path units, heights in millimetres.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Memory/Pointer.h"
#include "IPath.h"

// The nozzle state of the FDM slicer (libfdm's CurrentPos.h).
struct CurrentPos;

namespace KorvanInterface {

class ILayerPostProcessor
{
public:
  // The contours of one slice by brush.
  using SliceContours = std::map<int32_t, ClipperLib::Paths>;
  using PathList = std::vector<Cadmo::Memory::Pointer::AutoPtr<IPath>>;

  virtual ~ILayerPostProcessor() {} // 1: deleted by the host at the end of the run
  // 2: post-processes the paths of one extruder group of layer 'layer', in
  // print order once the layer is finalized; 'last' is true for the
  // extruder's last group in the layer. The spiral flag of the layer and the
  // path list may be changed. False reports a failure (the host warns and
  // goes on with what the list holds).
  virtual bool process(int extruder, int layer, bool &spiral, bool last, const CurrentPos &current, float bottom,
                       double thickness, const std::vector<SliceContours> &slices, PathList &paths) = 0;
};

} // namespace KorvanInterface
