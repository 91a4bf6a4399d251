// MetricsFDM: the reset to defaults, the two actions (spiralize, choose an
// Optizor image) and teardown.
#include "MetricsFDM.h"

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

void MetricsFDM::setDefaults()
{
  MetricsAM::setDefaults();

  // Printer and processing: the bed, the xy steps and the layer thickness are
  // MetricsAM's and were just reset.
  extruder_count = 1;
  export_gcode_thumbnails = false;
  allow_print_beyond_bed = false;
  bed_start_code_front_mm = 0.0f;
  bed_start_code_areas.clear();

  // Slicing.
  print_speed_mm_per_sec = 40.0f;
  perimeter_print_speed_mm_per_sec = 30.0f;
  cover_print_speed_mm_per_sec = 30.0f;
  first_layer_print_speed_mm_per_sec = 20.0f;
  cycle_gap_mm = -1.0f;
  gen_bridges = true;
  process_thin_features = false;
  thickening_ratio = 1.25f;
  enable_fit_single_path = true;
  path_width_speed_adjustment_exponent = 3.0f;
  preserve_contour_orientations = true;
  auto_spiralize = true;
  force_auto_spiralize = false;
  curved_slicing = false;
  curved_smooth_curving_enabled = false;
  curved_slicing_slope = 0.5f;
  curved_slicing_slope_max = 1.0f;
  curved_slope_smoothing_passes = 6;
  curved_slope_smoothing_filter_size = 3;
  curved_supersampling = 1.0f;
  curved_magic_number = 90;
  curved_small_feature_filter_mm = 3.0f;
  curved_slicing_xy_angle = 0.0f;
  curved_boundary_constraint_only = false;
  alternate_brushes = false;
  gen_scarf_joints = false;
  scarf_joints_length_mm = 20.0f;
  celullar_infill_sampling_quality_multiplier = 1;

  // Travel.
  path_priority_use_default = true;
  path_priority_perimeter = 3;
  path_priority_shell = 4;
  path_priority_infill = 2;
  path_priority_bridge = 1;
  m_PathPriorityCount = 4;
  path_extruder_alternate = true;
  travel_speed_mm_per_sec = 120.0f;
  travel_max_length_without_retract = 20.0f;
  travel_no_retract_below_length = 0.0f;
  retract_inwards_perimeter_end = true;
  travel_straight = false;
  travel_avoid_top_covers = false;
  retract_perimeter_safety_distance_mm = 1.2f;
  enable_min_layer_time = false;
  min_layer_time_sec = 3.0f;
  min_layer_time_method = 0;
  enable_z_lift = false;
  z_lift_mm = 0.6f;
  z_lift_speed_mm_per_sec = 10.0f;
  skip_end_travel = false;

  // Fan.
  enable_fan = true;
  enable_fan_first_layer = false;
  fan_speed_percent = 100.0f;
  fan_speed_percent_on_bridges = 100.0f;

  // Adhesion.
  bed_temp_degree_c = 110.0f;
  chamber_temp_degree_c = 0.0f;
  add_brim = true;
  brim_extruder = 0;
  brim_flow_multiplier = 1.0f;
  brim_distance_to_print_mm = 1.0f;
  brim_num_contours = 4;
  add_raft = false;
  raft_extruder = 0;
  raft_flow_multiplier = 1.0f;
  raft_min_size = 15.0f;
  raft_layers = 3;
  raft_top_layers = 2;
  raft_layer_height_mm = 0.3f;
  raft_top_layer_height_mm = 0.1f;
  raft_xy_margin_mm = 5.0f;
  raft_lines_spacing_mm = 1.0f;
  raft_speed_multiplier = 1.0f;

  // Supports, shield, tower.
  support_eraser_distance = -1.0f;
  gen_shield = false;
  shield_distance_to_part_mm = 2.0f;
  shield_num_contours = 1;
  shield_brim_num_contours = 3;
  gen_tower = false;
  tower_side_x_mm = 10.0f;
  tower_side_y_mm = 15.0f;
  tower_brim_num_contours = 12;
  tower_at_location = false;
  tower_location_x_mm = 0.0f;
  tower_location_y_mm = 0.0f;

  // Multi material.
  m_MultiMaterial = false;
  enable_active_temperature_control = false;
  extruder_swap_zlift_mm = 0.6f;
  extruder_swap_retract_length_mm = 6.0f;
  extruder_swap_retract_speed_mm_per_sec = 20.0f;
  material_mixing_enable_optimizer = true;
  mixing_wipe_length_mm = 0.0f;
  mixing_ratio_min_threshold = 0.07f;
  extruder_purge_volume_mm3 = 24.0f;
  flow_dampener_path_length_start_mm = 1.0f;
  flow_dampener_path_length_end_mm = 1.0f;
  flow_dampener_e_length_mm = 3.0f;
  print_speed_microlayers_mm_per_sec = 200.0f;
  mixing_shield_speed_multiplier = 1.5f;

  // Extruders.
  for (int j = 0; j < e_NumExtruders; ++j) {
    nozzle_diameter_mm[j] = 0.4f;
    filament_diameter_mm[j] = 1.75f;
    filament_priming_mm[j] = 0.0f;
    priming_mm_per_sec[j] = 40.0f;
    retract_mm_per_sec[j] = 40.0f;
    extruder_temp_degree_c[j] = 205.0f;
    extruder_degrees_per_sec[j] = 2.0f;
    idle_extruder_temp_degree_c[j] = 100.0f;
    max_volumetric_flow_mm3_sec[j] = 0.0f;
    extruder_mix_ratios[j] = Cadmo::Math::Tuple<float, 5>(0.0f);
    extruder_mix_ratios[j][0] = 1.0f;
  }

  // These follow the nozzle at the time of the reset only.
  raft_top_lines_spacing_mm = 2.0f * nozzle_diameter_mm[0];
  raft_offset_mm = 0.5f * nozzle_diameter_mm[0];

  // Brushes: records are replaced in place, the settings point into them.
  // MetricsAM's reset above wrote its records' own defaults but for the
  // fields that are the FDM's to write.
  std::fill(brushes.begin(), brushes.end(), BrushSettingsFDM());
  for (int i = 0; i < int(brushes.size()); ++i) {
    BrushSettingsAM &am = brush(i);
    am.phasor_infill_phi = 0.0f;
    am.phasor_infill_theta = 0.0f;
    am.phasor_infill_iso = 50.0f;
    am.phasor_seed = 1;
    am.optizor_image_field_half_range = false;
  }

  for (int32_t *count : m_MixCountCells) {
    if (count != nullptr) {
      *count = 1;
    }
  }

  // Per-layer values, painted fields and the set-by-script marks go;
  // per-layer ratios stay.
  for (auto &[name, nfo] : settingsMap()) {
    nfo->key_values.clear();
    nfo->field.clear();
    nfo->field_box = Cadmo::Geometry::AAB<3, float>();
    nfo->modified = false;
  }
  // Settings declared by printer feature scripts go; the next features run
  // declares them again.
  removeCustomSettings();
}

void MetricsFDM::spiralize()
{
  auto_spiralize = true;
  for (int i = 0; i < int(brushes.size()); ++i) {
    BrushSettingsFDM &b = brushes[size_t(i)];
    b.num_shells = 0;
    b.print_perimeter = true;
    b.enable_different_top_bottom_covers = false;
    b.cover_thickness_mm = 0.0f;
    brush(i).infill_percentage = 0.0f;
  }
}

void MetricsFDM::chooseOptizorImage(const EnumerableSettings::NfoPtr &imageField)
{
  std::string *path = static_cast<std::string *>(imageField->rawptr);
  const size_t slash = path->find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : path->substr(0, slash);
  // A filter list: pairs of label and patterns, ended by an empty label.
  static const char filter[] = "Images (*.jpg, *.png, *.bmp)\0*.jpg;*.png;*.bmp\0";
  *path = chooseFile(folder, filter, false);
}

MetricsFDM::~MetricsFDM()
{
  saveProfileSelection();
  forgetFeaturesStates();
  // The cells of the settings printer scripts declared belong to this object.
  removeCustomSettings();
}
