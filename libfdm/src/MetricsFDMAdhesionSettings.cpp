// MetricsFDM: the rows of the categories "Adhesion" (bed and chamber
// temperatures, brim, raft) and "Multi material" (extruder swaps and
// micro-layer mixing).
#include "MetricsFDM.h"
#include "SettingRows.h"

// Registers settings as rows, each tying a name, label and order number to a member of this object
// by address, and numeric rows also to the two cells holding their limits. Whether a row applies
// is decided by a rule, a small lambda that reads the object's current state when called, so
// flipping a switch needs no new registration. Both methods follow one pattern: build a local
// SettingRows for the category, define the shared rules, then add the rows in ascending order. The
// members and limit cells must stay at their addresses for as long as the rows are used.
void MetricsFDM::registerAdhesionSettings()
{
  SettingRows rows(*this, "Adhesion");
  // Captures this and not the value, so the rule follows later changes of add_brim. A copied bool
  // would freeze the answer at registration time.
  const SettingRows::Rule brim = [this] { return add_brim; };
  const SettingRows::Rule raft = [this] { return add_raft; };

  rows.floatRow("bed_temp_degree_c", "Heated bed temperature (C)", 1, 0, 0, &bed_temp_degree_c,
                &m_BedTempRange[0], &m_BedTempRange[1]);
  rows.floatRow("chamber_temp_degree_c", "Heated chamber temperature (C)", 2, 0, 0, &chamber_temp_degree_c,
                &m_ChamberTempRange[0], &m_ChamberTempRange[1]);
  // This switch carries no rule itself, while orders 4 to 7 hang on it through brim. With add_brim
  // false, those four rules all return false.
  rows.boolRow("add_brim", "Brim", 3, 0, 0, &add_brim);
  rows.intRow("brim_extruder", "Brim extruder", 4, 0, 0, &brim_extruder, &m_ExtruderIndexRange[0],
              &m_ExtruderIndexRange[1], brim);
  rows.floatRow("brim_flow_multiplier", "Brim flow multiplier", 5, 0, 0, &brim_flow_multiplier,
                &m_FlowMultiplierRange[0], &m_FlowMultiplierRange[1], brim);
  rows.floatRow("brim_distance_to_print_mm", "Distance between brim and print (mm)", 6, 0, 0,
                &brim_distance_to_print_mm, &m_BrimDistanceRange[0], &m_BrimDistanceRange[1], brim);
  rows.intRow("brim_num_contours", "Number of brim contours (integer)", 7, 0, 0, &brim_num_contours,
              &m_BrimContoursRange[0], &m_BrimContoursRange[1], brim);
  // Orders 9 to 20 all take the raft rule, so a new raft row should pass it too, or it would apply
  // while add_raft is false.
  rows.boolRow("add_raft", "Raft", 8, 0, 0, &add_raft);
  rows.intRow("raft_extruder", "Raft extruder", 9, 0, 0, &raft_extruder, &m_ExtruderIndexRange[0],
              &m_ExtruderIndexRange[1], raft);
  // The row returned by floatRow goes straight into markZeroLaysNothing. The brim flow row above
  // shares the same limit cells but is not marked.
  markZeroLaysNothing(rows.floatRow("raft_flow_multiplier", "Raft flow multiplier", 10, 0, 0,
                                    &raft_flow_multiplier, &m_FlowMultiplierRange[0], &m_FlowMultiplierRange[1],
                                    raft));
  rows.floatRow("raft_min_size", "Smallest raft side (mm)", 11, 1, 2, &raft_min_size, &m_BoundFloat0,
                &m_Bounds.bed_size_max, raft);
  rows.intRow("raft_layers", "Number of raft layers", 12, 0, 0, &raft_layers, &m_BoundInt0, &m_ClosedBounds.count_max,
              raft);
  // The upper limit is the raft_layers member itself, not a fixed cell: with raft_layers at 3, the
  // cell holds 3 as the largest number of interface layers. Both rows must therefore keep the same
  // integer type.
  rows.intRow("raft_top_layers", "Number of raft interface layers", 13, 0, 0, &raft_top_layers, &m_BoundInt0,
              &raft_layers, raft);
  // Raft and interface heights share one pair of limit cells, so a change to the layer height
  // bounds moves both rows.
  rows.floatRow("raft_layer_height_mm", "Raft layer height (mm)", 14, 0, 0, &raft_layer_height_mm,
                &m_Bounds.layer_height_min, &m_Bounds.layer_height_max, raft);
  rows.floatRow("raft_top_layer_height_mm", "Layer height for the raft interface (mm)", 15, 0, 0,
                &raft_top_layer_height_mm, &m_Bounds.layer_height_min, &m_Bounds.layer_height_max, raft);
  rows.floatRow("raft_xy_margin_mm", "Space between raft edge and geometry footprint (mm)", 16, 0, 0,
                &raft_xy_margin_mm, &m_RaftMarginRange[0], &m_RaftMarginRange[1], raft);
  rows.floatRow("raft_lines_spacing_mm", "Spacing in-between raft lines (mm)", 17, 0, 0, &raft_lines_spacing_mm,
                &m_BoundFloat0, &m_ClosedBounds.length_max, raft);
  rows.floatRow("raft_top_lines_spacing_mm", "Spacing of raft interface lines (mm)", 18, 0, 0,
                &raft_top_lines_spacing_mm, &m_BoundFloat0, &m_ClosedBounds.length_max, raft);
  rows.floatRow("raft_offset_mm", "Raft offset (mm)", 19, 0, 0, &raft_offset_mm, &m_BoundFloat0,
                &m_ClosedBounds.length_max, raft);
  rows.floatRow("raft_speed_multiplier", "Raft speed multiplier", 20, 0, 0, &raft_speed_multiplier,
                &m_SpeedMultiplierRange[0], &m_SpeedMultiplierRange[1], raft);
}

void MetricsFDM::registerMultiMaterialSettings()
{
  SettingRows rows(*this, "Multi material");
  // m_MultiMaterial has no row in this category, so its value has to come from elsewhere. The rule
  // gates orders 1 to 4.
  const SettingRows::Rule multiMaterial = [this] { return m_MultiMaterial; };
  // Calls the method anew each time instead of storing its result, so the answer follows the
  // settings it depends on. It gates orders 6 to 14.
  const SettingRows::Rule mixingField = [this] { return usesMicroMixingField(); };

  rows.boolRow("enable_active_temperature_control", "Enable active temperature control", 1, 0, 0,
               &enable_active_temperature_control, multiMaterial);
  rows.floatRow("extruder_swap_zlift_mm", "Z-lift in travel on extruder swap (mm)", 2, 1, 0,
                &extruder_swap_zlift_mm, &m_SwapZLiftRange[0], &m_SwapZLiftRange[1], multiMaterial);
  rows.floatRow("extruder_swap_retract_length_mm", "Retraction length after swap (mm)", 3, 1, 0,
                &extruder_swap_retract_length_mm, &m_BoundFloat0, &m_ClosedBounds.length_max, multiMaterial);
  // Takes its own maximum cell, unlike the microlayer speed row below, which uses the general
  // speed_max. Changing one limit leaves the other alone.
  rows.floatRow("extruder_swap_retract_speed_mm_per_sec", "Retraction speed after swap (mm/sec)", 4, 3, 0,
                &extruder_swap_retract_speed_mm_per_sec, &m_BoundFloat0, &m_SwapRetractSpeedMax, multiMaterial);
  // A field row passes no value address and no limits. Its rule asks canUseMicroMixing(), whereas
  // the rows after it ask usesMicroMixingField(), so the two conditions must not be swapped.
  rows.fieldRow("micro_mixing_field", "Paint mixing field between extruders", 5, 0, 0,
                [this] { return canUseMicroMixing(); });
  rows.boolRow("material_mixing_enable_optimizer", "Turn material mixing optimizer on/off", 6, 0, 0,
               &material_mixing_enable_optimizer, mixingField);
  // Uses long_length_max, as the three flow dampener lengths do, and not the length_max of the
  // swap retraction length.
  rows.floatRow("mixing_wipe_length_mm", "Wipe length", 7, 1, 2, &mixing_wipe_length_mm, &m_BoundFloat0,
                &m_ClosedBounds.long_length_max, mixingField);
  rows.floatRow("mixing_ratio_min_threshold", "Mixing ratio threshold", 8, 0, 0, &mixing_ratio_min_threshold,
                &m_BoundFloat0, &m_BoundFloat1, mixingField);
  rows.floatRow("extruder_purge_volume_mm3", "Volume for purging the extruder (mm3)", 9, 0, 0,
                &extruder_purge_volume_mm3, &m_BoundFloat0, &m_ClosedBounds.volume_max, mixingField);
  rows.floatRow("flow_dampener_path_length_start_mm", "Flow dampener: length along path start", 10, 1, 0,
                &flow_dampener_path_length_start_mm, &m_BoundFloat0, &m_ClosedBounds.long_length_max, mixingField);
  rows.floatRow("flow_dampener_path_length_end_mm", "Flow dampener: length along path end", 11, 1, 0,
                &flow_dampener_path_length_end_mm, &m_BoundFloat0, &m_ClosedBounds.long_length_max, mixingField);
  rows.floatRow("flow_dampener_e_length_mm", "Flow dampener: retraction length", 12, 1, 0,
                &flow_dampener_e_length_mm, &m_BoundFloat0, &m_ClosedBounds.long_length_max, mixingField);
  rows.floatRow("print_speed_microlayers_mm_per_sec", "Max print speed on microlayers", 13, 3, 0,
                &print_speed_microlayers_mm_per_sec, &m_BoundFloat0, &m_ClosedBounds.speed_max, mixingField);
  rows.floatRow("mixing_shield_speed_multiplier", "Speed up when printing shield", 14, 0, 0,
                &mixing_shield_speed_multiplier, &m_BoundFloat0, &m_ClosedBounds.multiplier_max, mixingField);
}
