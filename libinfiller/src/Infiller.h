// Infiller: the interface of every infill pattern. For one brush it turns the
// region of a layer left inside the shells (the surfaces) into groups of open
// infill polylines. Points are Clipper integer points in units of the setting
// "xy_mm_per_int" mm, relative to the corner of the processing box; heights
// and boxes are in mm.
#pragma once

#include <cstdint>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

struct ParameterNfo;

class MetricsAM;

class Infiller
{
public:
  // Groups of open polylines (at least two points each), one group per unit
  // of the pattern (a direction of lines, a pass, a level).
  using OutlineGroups = std::vector<ClipperLib::Paths>;
  // Per outline group, per polyline, one float per vertex.
  using VertexAttributes = std::vector<std::vector<std::vector<float>>>;

  Infiller() = default;
  Infiller(const Infiller &) = delete;
  Infiller &operator=(const Infiller &) = delete;

  // The virtual operations, in the order the wrappers and the plugin host
  // rely on.

  // First call after creation: the settings holder (not owned), read by every
  // later call.
  virtual void setMetrics(const MetricsAM *metrics);
  // The number of slices of the slicing plan.
  virtual void setNumSlices(int numSlices) = 0;
  // The processing box (its corner is the origin of the integer frame), the
  // tight box of the brushes and the box of all contours, each a corner and a
  // size in mm.
  virtual void setParameters(const Cadmo::Math::v3f &processingCorner, const Cadmo::Math::v3f &processingSize,
                             const Cadmo::Math::v3f &tightCorner, const Cadmo::Math::v3f &tightSize,
                             const Cadmo::Math::v3f &contoursCorner, const Cadmo::Math::v3f &contoursSize) = 0;
  // Once, before the first layer: the heavy preparation.
  virtual void prepareInfill(int brush) = 0;
  // Once, at the end of processing.
  virtual void releaseContext(int brush) = 0;
  // Once per slice in which the brush has contours. 'contoursRect' holds the
  // integer bounding rectangle of all contours: min X, min Y, max X, max Y.
  // 'z' is the bottom of the slice (mm), 'thickness' its height (mm).
  virtual void prepareLayer(unsigned slice, const int32_t *contoursRect, float z, double thickness, int brush) = 0;
  // generate, with one float per vertex of every polyline in 'attributes'.
  // This one calls generate and leaves 'attributes' as given.
  virtual bool generateWithAttributes(unsigned slice, float z, double thickness, int brush,
                                      const ClipperLib::Paths &surfaces, OutlineGroups &groups,
                                      VertexAttributes &attributes);
  // Appends the layer's outline groups, clipped to 'surfaces' (closed
  // contours read with the even-odd rule; their Z is ignored, created points
  // have Z = 0). True when the infiller has taken care of the layer (possibly
  // with no outline), false when the layer is to be filled densely instead.
  virtual bool generate(unsigned slice, float z, double thickness, int brush, const ClipperLib::Paths &surfaces,
                        OutlineGroups &groups) = 0;
  virtual ~Infiller();

protected:
  // The brush's density setting, "infill_percentage_" followed by the brush
  // index (percent); an empty reference when it is not registered.
  Cadmo::Memory::Pointer::AutoPtr<ParameterNfo> densitySetting(int brush) const;
  // The nozzle diameter (mm) of the brush's infill extruder.
  float infillNozzleDiameter(int brush) const;
  // The setting "xy_mm_per_int": mm per integer unit; Fatal when it is not a
  // positive number, which no integer frame can have.
  float mmPerUnit() const;

  const MetricsAM *m_Metrics = nullptr;
};
