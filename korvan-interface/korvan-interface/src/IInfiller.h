// KorvanInterface::IInfiller: an infill pattern made by a plugin library. The
// host drives it like a built-in infiller (slice count, boxes, preparation,
// one call per layer) and asks it for finished paths instead of outlines.
// Coordinates are integer units of the print's "xy_mm_per_int" millimetres
// from the processing-box corner; heights and boxes in mm. The order of the
// virtual operations and the settings pointer right after the virtual table
// are part of the plugin binary interface: never reorder, insert or remove one.
#pragma once

#include <cstdint>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Math/Tuple.h"

#include "EnumerableSettingsInterface.h"
#include "IPath.h"

namespace KorvanInterface {

class IInfiller
{
public:
  // The plain three-float vector of the boxes handed to setParameters.
  using t_Vec3 = Cadmo::Math::Tuple<float, 3>;

  // Set by the host before any other call (null while it has no settings):
  // the settings the infiller reads. Not owned.
  EnumerableSettingsInterface *m_Settings = nullptr;

  virtual ~IInfiller() {} // 0: the host deletes the infiller through it

  // 1: the number of slices of the slicing plan.
  virtual void setNumSlices(int numSlices) = 0;
  // 2: the processing box (its corner is the integer origin), the tight box of
  // the brushes and the box of all contours, each a corner and a size (mm).
  virtual void setParameters(const t_Vec3 *processingCorner, const t_Vec3 *processingSize,
                             const t_Vec3 *tightCorner, const t_Vec3 *tightSize, const t_Vec3 *contoursCorner,
                             const t_Vec3 *contoursSize) = 0;
  // 3: once, before the first layer.
  virtual void prepareInfill(int brush) = 0;
  // 4: once, at the end of processing.
  virtual void releaseContext(int brush) = 0;
  // 5: once per slice in which the brush has contours; 'contoursRect' is the
  // integer rectangle of its contours: min X, min Y, max X, max Y.
  virtual void prepareLayer(unsigned slice, const int32_t *contoursRect, float z, double thickness, int brush) = 0;
  // 6: the paths of one layer inside 'surfaces' (closed contours, even-odd).
  // The host owns (and deletes) every path appended to 'paths'. 'keepOrder'
  // asks the host to print the paths in the given order; 'fallback' receives
  // the region left to the brush's fallback infiller. False when the host is
  // to fill the surface densely instead.
  virtual bool generate(unsigned slice, float z, double thickness, int brush, const ClipperLib::Paths &surfaces,
                        std::vector<IPath *> &paths, bool &keepOrder, ClipperLib::Paths &fallback) = 0;
};

} // namespace KorvanInterface
