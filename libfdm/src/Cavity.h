// Cavity: the interface through which the toolpath processor hollows the
// cavity brush with nested single-wall cavities. Paths in integer units of
// "xy_mm_per_int" mm; heights in mm above the first slice's bottom.
#pragma once

#include <cstdint>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Memory/Pointer.h"

#include "Path.h"

class MetricsFDM;

// The ordering constraint of one emitted wall: how many emitted walls list it,
// and the indices (into the same list) of the walls printed before it.
struct PathDependency
{
  int32_t numDependents = 0;
  std::vector<int32_t> dependsOn;
};

class Cavity
{
public:
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<Cavity>;

  // The operations in the order of the virtual table.
  // Before every other call: the run's FDM settings (borrowed).
  virtual void configure(const MetricsFDM *metrics) = 0;
  virtual void initialize(int numSlices) = 0;
  // The cavity brush's innermost perimeter and covers of one layer.
  virtual void addSlice(int layer, const ClipperLib::Paths &perimeters, const ClipperLib::Paths &covers) = 0;
  // Called with step 0 to n - 1, after every addSlice.
  virtual void buildSlice(int step) = 0;
  // One layer's walls with their dependencies, the two bridge line sets and
  // the region no cavity covers; each output is cleared first.
  virtual void classifyAndEmit(int layer, float z, std::vector<Path::Ptr> &walls,
                               std::vector<PathDependency> &dependencies, ClipperLib::Paths &bridgesA,
                               ClipperLib::Paths &bridgesB, ClipperLib::Paths &notCovered,
                               const MetricsFDM &metrics) = 0;
  virtual ~Cavity() = default;
};
