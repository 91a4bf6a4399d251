// BrushSettingsFDM: the FDM values of one brush (a material slot of the scene):
// its extruders, shells, covers, ironing, flow and speed multipliers and the
// ordering flags. Lengths in mm, speeds in mm/s, angles in degrees. The
// defaults are those the FDM reset writes into every brush.
#pragma once

#include <cstdint>

struct BrushSettingsFDM
{
  bool print_perimeter = true;
  int32_t extruder = 0;
  int32_t infill_extruder = 0;
  int32_t num_shells = 1;
  bool enable_different_top_bottom_covers = false;
  float cover_thickness_mm = 1.2f;
  float cover_thickness_top_mm = 1.2f;
  float cover_thickness_bottom_mm = 1.2f;
  float cover_filter_diameter_mm = 0.0f;
  float flow_multiplier = 1.0f;
  float speed_multiplier = 1.0f;
  bool fill_tiny_gaps = true;
  bool enable_curved_covers = false;
  bool enable_zigzag_cover_strict_ordering = false;
  float zigzag_cover_strict_ordering_angle = 0.0f;
  bool preserve_zigzag_strict_ordering = false;
  float cover_flow_multiplier = 1.0f;
  float shell_flow_multiplier = 1.0f;
  float bridging_flow_multiplier = 1.2f;
  float contour_offset_mm = 0.0f;
  bool enable_ironing = false;
  int32_t ironing_type = 0; // 0 zigzag, 1 contour parallel
  bool ironing_only_top = true;
  int32_t ironing_nb_passes = 2;
  float ironing_thickness_mm = 0.2f;
  float ironing_line_spacing_mm = 0.1f;
  float ironing_flow = 0.1f;
  float ironing_z_offset_mm = 0.0f;
  float ironing_speed_mm_per_sec = 20.0f;
  float max_backtrack_len_mm = 10.0f;
  bool force_backtrack = false;
  bool continuous_double_height = false;
  bool is_support = false;
  bool printed_first = false;
};
