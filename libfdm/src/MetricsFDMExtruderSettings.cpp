// MetricsFDM: the 11 rows of each extruder (category "Extruder_<j>", names
// suffixed with "_<j>"). All extruders share the bound cells, except the
// maximum idle temperature, which is the extruder's own extrusion temperature.
#include "MetricsFDM.h"
#include "SettingRows.h"

void MetricsFDM::registerExtruderSettings(int j)
{
  SettingRows rows(*this, extruderCategory(j), "_" + std::to_string(j));
  const SettingRows::Rule activeTemperature = [this] { return enable_active_temperature_control; };

  // Paths are this wide: no value at or below 0 is taken.
  markPositive(rows.floatRow("nozzle_diameter_mm", "Nozzle diameter (mm)", 1, 0, 0, &nozzle_diameter_mm[j],
                             &m_NozzleDiameterMin, &m_ClosedBounds.nozzle_max));
  rows.floatRow("filament_diameter_mm", "Filament diameter (mm)", 2, 0, 0, &filament_diameter_mm[j],
                &m_FilamentDiameterRange[0], &m_FilamentDiameterRange[1]);
  rows.floatRow("filament_priming_mm", "Filament retract (mm)", 3, 0, 0, &filament_priming_mm[j],
                &m_FilamentRetractRange[0], &m_FilamentRetractRange[1]);
  rows.floatRow("priming_mm_per_sec", "Priming speed (mm/sec)", 4, 3, 0, &priming_mm_per_sec[j],
                &m_PrimingSpeedRange[0], &m_PrimingSpeedRange[1]);
  rows.floatRow("retract_mm_per_sec", "Retract speed (mm/sec)", 5, 3, 0, &retract_mm_per_sec[j],
                &m_RetractSpeedRange[0], &m_RetractSpeedRange[1]);
  rows.floatRow("extruder_temp_degree_c", "Extrusion temperature (C)", 6, 2, 1, &extruder_temp_degree_c[j],
                &m_ExtruderTempRange[0], &m_ExtruderTempRange[1]);
  rows.floatRow("extruder_degrees_per_sec", "Heating/cooling rate (C/sec)", 7, 0, 0,
                &extruder_degrees_per_sec[j], &m_HeatingRateRange[0], &m_HeatingRateRange[1], activeTemperature);
  rows.floatRow("idle_extruder_temp_degree_c", "Target temperature when idle (C)", 8, 0, 0,
                &idle_extruder_temp_degree_c[j], &m_IdleTempMin, &extruder_temp_degree_c[j], activeTemperature);
  rows.floatRow("max_volumetric_flow_mm3_sec", "Maximal volumetric flow (mm^3/sec)", 9, 0, 0,
                &max_volumetric_flow_mm3_sec[j], &m_VolumetricFlowRange[0], &m_VolumetricFlowRange[1]);
  const SettingRows::NfoPtr ratios =
      rows.tupleRow("extruder_mix_ratios", "Mixing ratios", 10, 0, 1, &extruder_mix_ratios[j], &m_MixRatioRange[0],
                    &m_MixRatioRange[1]);
  // The number of mixed filaments is the tuple's component count itself.
  m_MixCountCells[j] = &ratios->num_values;
  rows.intRow("extruder_mix_count", "Number of mixed filaments", 11, 0, 2, m_MixCountCells[j], &m_MixCountRange[0],
              &m_MixCountRange[1]);
}
