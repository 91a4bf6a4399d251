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
  return int32_t(std::lround(extruderWidthInUnits(extruder)));
}
