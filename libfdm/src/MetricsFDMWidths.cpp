// MetricsFDM: extrusion widths of the extruders in grid units.
#include "MetricsFDM.h"

#include <cmath>

#include "Cadmo/Errors/Assert.h"

float MetricsFDM::extruderWidthInUnits(int32_t extruder) const
{
  CADMO_ASSERT(extruder > -1);
  CADMO_ASSERT(extruder < e_NumExtruders);
  return nozzle_diameter_mm[extruder] / xy_mm_per_int;
}

int32_t MetricsFDM::extruderWidthInUnitsRounded(int32_t extruder) const
{
  // Halves round away from zero, so 7.5 units become 8. The index checks happen in the called
  // method.
  return int32_t(std::lround(extruderWidthInUnits(extruder)));
}

double MetricsFDM::cycleGapInUnits(int32_t extruder) const
{
  CADMO_ASSERT(extruder > -1);
  CADMO_ASSERT(extruder < e_NumExtruders);
  // A negative cycle_gap_mm selects a third of the nozzle diameter; 0 is a real gap. A 0.6 mm
  // nozzle at 0.05 mm per unit gives 4 units.
  const double gap = cycle_gap_mm >= 0.0f ? double(cycle_gap_mm) : double(nozzle_diameter_mm[extruder]) / 3.0;
  return gap / double(xy_mm_per_int);
}
