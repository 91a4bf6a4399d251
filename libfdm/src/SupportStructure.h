// SupportStructure: the interface of the support generators (bridges, wings,
// ribs) that the toolpath processor drives. x and y in integer units of
// "xy_mm_per_int" mm; heights in mm above the first slice's bottom. The
// processor and the previewers hold them through counted pointers.
#pragma once

#include <vector>

#include <clipper.hpp>

#include "Cadmo/Memory/Pointer.h"

#include "OverhangPoint.h"
#include "ToolpathNode.h"

class EnumerableSettings;
class MetricsFDM;
class SlicingPlan;

class SupportStructure
{
public:
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<SupportStructure>;

  // The operations in the order of the virtual table.
  virtual ~SupportStructure() = default;
  // The run's FDM settings (borrowed).
  virtual void setMetrics(const MetricsFDM *metrics) = 0;
  virtual void setNumSlices(int numSlices) = 0;
  // The x and y minimum (mm) of the processing box.
  virtual void setOrigin(const float *xy) = 0;
  // The polygon cleaning distance in grid units (at least 1.414).
  virtual void setCleanDistance(double distance) = 0;
  // The settings the structure reads by name (borrowed).
  virtual void setSettings(const EnumerableSettings *settings) = 0;
  // The layer trees, one surface set per slice (support surfaces for an
  // external structure, inner support surfaces for an internal one), the
  // required overhang points and the plan; the structure copies what it keeps.
  virtual void setup(const std::vector<ToolpathNode::Ptr> &roots, const std::vector<ClipperLib::Paths> &surfaces,
                     const std::vector<OverhangPoint> &points, const SlicingPlan &plan) = 0;
  // One unit of construction; true when the structure is complete.
  virtual bool step() = 0;
  // Statistics of the finished structure on the error stream.
  virtual void printStatistics() = 0;
  // Share of the construction done, in [0, 1].
  virtual float progress() = 0;
  // True for a structure printed inside the model.
  virtual bool isInternal() const = 0;
  // The support of one slice: closed areas and open lines appended to the
  // outputs; 'contours' are all contours of the slice, 'clipRegion' the inner
  // support surfaces (internal) or the contours again (external).
  virtual void generateSlicePaths(int slice, float zBottom, float zTop, ClipperLib::Paths &areas,
                                  ClipperLib::Paths &lines, const ClipperLib::Paths &contours,
                                  const ClipperLib::Paths &clipRegion) = 0;
};
