// Every FDM setting row: internal name (without the index suffix of the
// per-extruder and per-brush rows), label, category, type, order, quantity
// kind, flags, value text after the reset, bounds and whether it has a
// visibility rule; checked for every index.
#include "Cadmo/CppHelpers/NumberText.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "FDMTestSettings.h"

namespace {

using SettingType = EnumerableSettings::SettingType;
// The short names keep the table's rows on one line. T_Float and T_Int are used again by the
// bounds test further down, and rows marked T_Field are the ones expected to have no value cell.
constexpr SettingType T_Float = EnumerableSettings::e_Float;
constexpr SettingType T_Int = EnumerableSettings::e_Int;
constexpr SettingType T_Bool = EnumerableSettings::e_Bool;
constexpr SettingType T_String = EnumerableSettings::e_String;
constexpr SettingType T_Select = EnumerableSettings::e_Select;
constexpr SettingType T_Tuple = EnumerableSettings::e_Tuple;
constexpr SettingType T_Field = EnumerableSettings::e_Field;
constexpr SettingType T_Action = EnumerableSettings::e_Action;

// One expected setting, or a family of them sharing everything but the index. Rows are filled by
// position, so the order of the members is part of the table's format. Several neighbours have the
// same type (three texts first, three numbers in the middle): swapping two of them still compiles
// and shows only as failed comparisons.
struct Row
{
  // For indexed rows this is the stem. checkRow appends the suffix, so "nozzle_diameter_mm" with
  // "_3" is looked up as "nozzle_diameter_mm_3". It is also the key into kDescriptions, there
  // without the suffix.
  const char *name;
  const char *label;
  const char *category; // "Extruder_" and "Brush_" take the index
  // Besides being compared, the type selects the checks: an action takes a branch of its own in
  // checkRow, and a field is expected to have no value cell.
  SettingType type;
  int order;            // per-brush infill orders with no shader infiller
  int quantity;         // -1: an action (quantity 0)
  int flags;            // -1: an action (its flag word is checked apart)
  // Compared as text, so the formatting counts as well as the number: "0.20" would not match a
  // setting that prints "0.2". Null and empty differ here: checkRow skips a null value, while an
  // empty text is still compared.
  const char *value;    // value text after the reset; null: not checked
  // Kept as text so that one column serves float, int and tuple rows. boundText turns it into a
  // number, and for a tuple it reads the first component, as boundValue does on the other side.
  const char *minimum;  // "" when the record has no lower bound cell
  const char *maximum;  // "" when the record has no upper bound cell
  // Compared with the absence of a rule. The rule itself is not called, so what makes a setting
  // visible or hidden is not covered by this table.
  bool always;          // no visibility rule
};

// The position of a row has no effect, since settings are looked up by name. The category does
// more than name a tab: "Extruder_" expands a row to indices 0 to 63 and "Brush_" to 0 to 255,
// while other categories give one setting without a suffix. A new setting needs its row here, or
// the test comparing the table with the registered names fails. The minimum and maximum must both
// be filled in for float and int rows, as a further test rejects numbers without bounds.
const Row kRows[] = {
    {"printer", "Printer model", "Printer", T_Select, 1, 0, 0, nullptr, "", "", true},
    {"bed_circular", "Circular bed", "Printer", T_Bool, 2, 0, 2, "False", "", "", true},
    {"bed_size_x_mm", "Bed size x (mm)", "Printer", T_Float, 3, 0, 0, "100", "0", "10000", true},
    {"bed_size_y_mm", "Bed size y (mm)", "Printer", T_Float, 4, 0, 0, "100", "0", "10000", false},
    {"bed_size_z_mm", "Bed size z (mm)", "Printer", T_Float, 5, 1, 2, "100", "0", "10000", true},
    {"bed_part_offset_x_mm", "Part offset wrt. bed center x (mm)", "Printer", T_Float, 6, 1, 2, "0", "-1000", "1000", true},
    {"bed_part_offset_y_mm", "Part offset wrt. bed center y (mm)", "Printer", T_Float, 7, 1, 2, "0", "-1000", "1000", true},
    {"extruder_count", "Number of extruders", "Printer", T_Int, 8, 0, 2, "1", "1", "64", true},
    {"export_gcode_thumbnails", "Export thumbnails in GCode file", "Printer", T_Bool, 9, 0, 0, "False", "", "", true},
    {"allow_print_beyond_bed", "Allow prints beyond the bed", "Printer", T_Bool, 10, 0, 2, "False", "", "", true},
    {"bed_start_code_front_mm", "Front strip used by the start code (mm)", "Printer", T_Float, 11, 1, 2, "0", "0", "10000", true},
    {"bed_start_code_areas", "Bed areas drawn on by the start code", "Printer", T_String, 12, 1, 2, "", "", "", true},
    {"xy_mm_per_pixel", "Discretization step in xy (mm)", "Processing", T_Float, 200, 0, 0, "0.05", "0.001", "1", true},
    {"xy_max_deviation_mm", "Contour deviation in xy plane", "Processing", T_Float, 201, 0, 0, "0.005", "0", "1", true},
    {"xy_mm_per_int", "Polygonal integer grid scale (mm/int)", "Processing", T_Float, 202, 0, 2, "0.001", "0", "1", true},
    {"output_machine_code", "Output format", "Slicing", T_Select, 1, 0, 0, "Default", "", "", false},
    {"z_layer_height_mm", "Layer thickness (mm)", "Slicing", T_Float, 100, 1, 1, "0.2", "0.005", "5", true},
    {"print_speed_mm_per_sec", "Print speed (mm/sec)", "Slicing", T_Float, 200, 3, 1, "40", "1", "10000", true},
    {"perimeter_print_speed_mm_per_sec", "Print speed on perimeters (mm/sec)", "Slicing", T_Float, 201, 3, 1, "30", "1", "10000", true},
    {"cover_print_speed_mm_per_sec", "Print speed on covers (mm/sec)", "Slicing", T_Float, 202, 3, 1, "30", "1", "10000", true},
    {"first_layer_print_speed_mm_per_sec", "Print speed on first layer (mm/sec)", "Slicing", T_Float, 203, 0, 0, "20", "1", "10000", true},
    {"cycle_gap_mm", "Gap to leave when cycles meet", "Slicing", T_Float, 204, 1, 2, "-1", "-1", "100", true},
    {"gen_bridges", "Generate bridges", "Slicing", T_Bool, 205, 0, 0, "True", "", "", true},
    {"process_thin_features", "Thicken thin features", "Slicing", T_Bool, 206, 0, 0, "False", "", "", true},
    {"thickening_ratio", "Thickening ratio for thin features", "Slicing", T_Float, 207, 0, 0, "1.25", "1", "2", false},
    {"enable_fit_single_path", "Enable single path fill", "Slicing", T_Bool, 208, 0, 0, "True", "", "", true},
    {"path_width_speed_adjustment_exponent", "Speed change exponent w.r.t. flow", "Slicing", T_Float, 209, 0, 0, "3", "0", "5", true},
    {"preserve_contour_orientations", "Preserve the orientation of contours", "Slicing", T_Bool, 210, 0, 0, "True", "", "", true},
    {"button_spiralize", "Spiralize", "Slicing", T_Action, 211, -1, -1, nullptr, "", "", true},
    {"auto_spiralize", "Automatically spiralize", "Slicing", T_Bool, 212, 0, 0, "True", "", "", true},
    {"force_auto_spiralize", "Force spiralization on all layers", "Slicing", T_Bool, 213, 0, 0, "False", "", "", false},
    {"curved_slicing", "Enable curved slicing", "Slicing", T_Bool, 214, 0, 0, "False", "", "", true},
    {"curved_smooth_curving_enabled", "Enable smooth curving between a curved bottom and top", "Slicing", T_Bool, 215, 0, 0, "False", "", "", false},
    {"curved_slicing_slope", "Maximum feature slope", "Slicing", T_Float, 216, 0, 0, "0.5", "0", "100", false},
    {"curved_slicing_slope_max", "Maximum feature slope (collision avoidance)", "Slicing", T_Float, 217, 0, 0, "1", "0", "100", false},
    {"curved_slope_smoothing_passes", "Number of smoothing passes on slope (ABC)", "Slicing", T_Int, 218, 0, 2, "6", "0", "100", false},
    {"curved_slope_smoothing_filter_size", "Filter size for slope smoothing (ABC)", "Slicing", T_Int, 219, 0, 2, "3", "0", "100", false},
    {"curved_supersampling", "Super sampling factor (>1 is more)", "Slicing", T_Float, 220, 0, 0, "1", "0", "16", false},
    {"curved_magic_number", "Magic number, adjusts flow slightly (90 is default)", "Slicing", T_Int, 221, 0, 2, "90", "0", "1000", false},
    {"curved_small_feature_filter_mm", "Filter size to snap small features to slice tops", "Slicing", T_Float, 222, 0, 0, "3", "0", "100", false},
    {"curved_slicing_xy_angle", "Infill angle of curved slicing (optizor)", "Slicing", T_Float, 223, 6, 0, "0", "0", "360", false},
    {"curved_boundary_constraint_only", "Constrain infill orientation only on boundary (optizor)", "Slicing", T_Bool, 224, 0, 0, "False", "", "", false},
    {"alternate_brushes", "Alternate brushes", "Slicing", T_Bool, 225, 0, 2, "False", "", "", true},
    {"gen_scarf_joints", "Generate scarf joints", "Slicing", T_Bool, 226, 0, 0, "False", "", "", true},
    {"scarf_joints_length_mm", "Scarf joints length (mm)", "Slicing", T_Float, 227, 1, 0, "20", "0", "100", false},
    {"seam_location_field", "Paint to specify seam locations", "Slicing", T_Field, 228, 5, 0, nullptr, "", "", true},
    {"celullar_infill_sampling_quality_multiplier", "Celullar infill sampling quality multiplier", "Slicing", T_Int, 229, 0, 2, "1", "1", "16", true},
    {"path_priority_use_default", "Use default path priority", "Travel", T_Bool, 1, 0, 0, "True", "", "", true},
    {"path_priority_perimeter", "Priority for perimeters", "Travel", T_Int, 2, 0, 0, "3", "1", "4", false},
    {"path_priority_shell", "Priority for shells", "Travel", T_Int, 3, 0, 0, "4", "1", "4", false},
    {"path_priority_infill", "Priority for infills", "Travel", T_Int, 4, 0, 0, "2", "1", "4", false},
    {"path_priority_bridge", "Priority for bridges", "Travel", T_Int, 5, 0, 0, "1", "1", "4", false},
    {"path_extruder_alternate", "Alternate printing order of extruders", "Travel", T_Bool, 6, 0, 2, "True", "", "", true},
    {"travel_speed_mm_per_sec", "Travel speed (mm/sec)", "Travel", T_Float, 7, 0, 0, "120", "1", "10000", true},
    {"travel_max_length_without_retract", "Max. travel length w/out retracting", "Travel", T_Float, 8, 1, 1, "20", "0", "1000", true},
    {"travel_no_retract_below_length", "Travel length where no retract is performed (mm)", "Travel", T_Float, 9, 0, 0, "0", "0", "1000", true},
    {"retract_inwards_perimeter_end", "Retract inwards on perimeter end", "Travel", T_Bool, 10, 0, 0, "True", "", "", true},
    {"travel_straight", "Travel only in straight line", "Travel", T_Bool, 11, 0, 0, "False", "", "", true},
    {"travel_avoid_top_covers", "Avoid traveling within top (visible) covers", "Travel", T_Bool, 12, 0, 0, "False", "", "", false},
    {"retract_perimeter_safety_distance_mm", "Retract distance on perimeter end (mm)", "Travel", T_Float, 13, 1, 2, "1.2", "0", "100", false},
    {"enable_min_layer_time", "Enable minimum printing time for layers", "Travel", T_Bool, 14, 0, 0, "False", "", "", true},
    {"min_layer_time_sec", "Minimum layer printing time (sec)", "Travel", T_Float, 15, 0, 1, "3", "0", "3600", false},
    {"min_layer_time_method", "Minimum time method", "Travel", T_Select, 16, 0, 0, "Tower", "", "", false},
    {"enable_z_lift", "Enable Z-lift when traveling", "Travel", T_Bool, 17, 0, 0, "False", "", "", true},
    {"z_lift_mm", "Z-lift height (mm)", "Travel", T_Float, 18, 0, 0, "0.6", "0", "20", false},
    {"z_lift_speed_mm_per_sec", "Z-lift speed (mm/sec)", "Travel", T_Float, 19, 0, 0, "10", "0", "10000", false},
    {"skip_end_travel", "Skip last travel moving away from part", "Travel", T_Bool, 20, 0, 2, "False", "", "", true},
    {"enable_fan", "Enable cooling fan", "Fan", T_Bool, 1, 0, 0, "True", "", "", true},
    {"enable_fan_first_layer", "Enable cooling fan on first layer", "Fan", T_Bool, 2, 0, 0, "False", "", "", false},
    {"fan_speed_percent", "Fan speed percentage", "Fan", T_Float, 3, 4, 5, "100", "0", "100", false},
    {"fan_speed_percent_on_bridges", "Fan speed percentage for bridges", "Fan", T_Float, 4, 4, 0, "100", "0", "100", false},
    {"support_eraser_distance", "Erasing distance to remove supports around part", "Supports", T_Float, 21, 1, 2, "-1", "-1", "100", true},
    {"gen_shield", "Enable shield", "Shield", T_Bool, 1, 0, 0, "False", "", "", true},
    {"shield_distance_to_part_mm", "Distance between shield and print", "Shield", T_Float, 2, 0, 0, "2", "0", "10", false},
    {"shield_num_contours", "Number of contours on shield", "Shield", T_Int, 3, 0, 0, "1", "0", "100", false},
    {"shield_brim_num_contours", "Number of brim contours for the shield", "Shield", T_Int, 4, 0, 0, "3", "1", "100", false},
    {"gen_tower", "Prime/wipe tower", "Tower", T_Bool, 1, 0, 0, "False", "", "", true},
    {"tower_side_x_mm", "Tower size along X (mm)", "Tower", T_Float, 2, 0, 0, "10", "0", "10000", false},
    {"tower_side_y_mm", "Tower size along Y (mm)", "Tower", T_Float, 3, 0, 0, "15", "0", "10000", false},
    {"tower_brim_num_contours", "Number of contours in tower brim", "Tower", T_Int, 4, 0, 0, "12", "1", "100", false},
    {"tower_at_location", "Generate the tower at a specific position", "Tower", T_Bool, 5, 0, 2, "False", "", "", true},
    {"tower_location_x_mm", "X coordinate of the tower", "Tower", T_Float, 6, 1, 2, "0", "0", "10000", false},
    {"tower_location_y_mm", "Y coordinate of the tower", "Tower", T_Float, 7, 1, 2, "0", "0", "10000", false},
    {"bed_temp_degree_c", "Heated bed temperature (C)", "Adhesion", T_Float, 1, 0, 0, "110", "0", "300", true},
    {"chamber_temp_degree_c", "Heated chamber temperature (C)", "Adhesion", T_Float, 2, 0, 0, "0", "0", "300", true},
    {"add_brim", "Brim", "Adhesion", T_Bool, 3, 0, 0, "True", "", "", true},
    {"brim_extruder", "Brim extruder", "Adhesion", T_Int, 4, 0, 0, "0", "0", "63", false},
    {"brim_flow_multiplier", "Brim flow multiplier", "Adhesion", T_Float, 5, 0, 0, "1", "0", "2", false},
    {"brim_distance_to_print_mm", "Distance between brim and print (mm)", "Adhesion", T_Float, 6, 0, 0, "1", "0", "20", false},
    {"brim_num_contours", "Number of brim contours (integer)", "Adhesion", T_Int, 7, 0, 0, "4", "1", "100", false},
    {"add_raft", "Raft", "Adhesion", T_Bool, 8, 0, 0, "False", "", "", true},
    {"raft_extruder", "Raft extruder", "Adhesion", T_Int, 9, 0, 0, "0", "0", "63", false},
    {"raft_flow_multiplier", "Raft flow multiplier", "Adhesion", T_Float, 10, 0, 0, "1", "0", "2", false},
    {"raft_min_size", "Smallest raft side (mm)", "Adhesion", T_Float, 11, 1, 2, "15", "0", "10000", false},
    {"raft_layers", "Number of raft layers", "Adhesion", T_Int, 12, 0, 0, "3", "0", "100", false},
    {"raft_top_layers", "Number of raft interface layers", "Adhesion", T_Int, 13, 0, 0, "2", "0", "3", false},
    {"raft_layer_height_mm", "Raft layer height (mm)", "Adhesion", T_Float, 14, 0, 0, "0.3", "0.005", "5", false},
    {"raft_top_layer_height_mm", "Layer height for the raft interface (mm)", "Adhesion", T_Float, 15, 0, 0, "0.1", "0.005", "5", false},
    {"raft_xy_margin_mm", "Space between raft edge and geometry footprint (mm)", "Adhesion", T_Float, 16, 0, 0, "5", "0", "20", false},
    {"raft_lines_spacing_mm", "Spacing in-between raft lines (mm)", "Adhesion", T_Float, 17, 0, 0, "1", "0", "100", false},
    {"raft_top_lines_spacing_mm", "Spacing of raft interface lines (mm)", "Adhesion", T_Float, 18, 0, 0, "0.8", "0", "100", false},
    {"raft_offset_mm", "Raft offset (mm)", "Adhesion", T_Float, 19, 0, 0, "0.2", "0", "100", false},
    {"raft_speed_multiplier", "Raft speed multiplier", "Adhesion", T_Float, 20, 0, 0, "1", "0", "10", false},
    {"enable_active_temperature_control", "Enable active temperature control", "Multi material", T_Bool, 1, 0, 0, "False", "", "", false},
    {"extruder_swap_zlift_mm", "Z-lift in travel on extruder swap (mm)", "Multi material", T_Float, 2, 1, 0, "0.6", "0", "10", false},
    {"extruder_swap_retract_length_mm", "Retraction length after swap (mm)", "Multi material", T_Float, 3, 1, 0, "6", "0", "100", false},
    {"extruder_swap_retract_speed_mm_per_sec", "Retraction speed after swap (mm/sec)", "Multi material", T_Float, 4, 3, 0, "20", "0", "100", false},
    {"micro_mixing_field", "Paint mixing field between extruders", "Multi material", T_Field, 5, 0, 0, nullptr, "", "", false},
    {"material_mixing_enable_optimizer", "Turn material mixing optimizer on/off", "Multi material", T_Bool, 6, 0, 0, "True", "", "", false},
    {"mixing_wipe_length_mm", "Wipe length", "Multi material", T_Float, 7, 1, 2, "0", "0", "1000", false},
    {"mixing_ratio_min_threshold", "Mixing ratio threshold", "Multi material", T_Float, 8, 0, 0, "0.07", "0", "1", false},
    {"extruder_purge_volume_mm3", "Volume for purging the extruder (mm3)", "Multi material", T_Float, 9, 0, 0, "24", "0", "10000", false},
    {"flow_dampener_path_length_start_mm", "Flow dampener: length along path start", "Multi material", T_Float, 10, 1, 0, "1", "0", "1000", false},
    {"flow_dampener_path_length_end_mm", "Flow dampener: length along path end", "Multi material", T_Float, 11, 1, 0, "1", "0", "1000", false},
    {"flow_dampener_e_length_mm", "Flow dampener: retraction length", "Multi material", T_Float, 12, 1, 0, "3", "0", "1000", false},
    {"print_speed_microlayers_mm_per_sec", "Max print speed on microlayers", "Multi material", T_Float, 13, 3, 0, "200", "0", "10000", false},
    {"mixing_shield_speed_multiplier", "Speed up when printing shield", "Multi material", T_Float, 14, 0, 0, "1.5", "0", "10", false},
    {"nozzle_diameter_mm", "Nozzle diameter (mm)", "Extruder_", T_Float, 1, 0, 0, "0.4", "0.001", "5", true},
    {"filament_diameter_mm", "Filament diameter (mm)", "Extruder_", T_Float, 2, 0, 0, "1.75", "0.1", "50", true},
    {"filament_priming_mm", "Filament retract (mm)", "Extruder_", T_Float, 3, 0, 0, "0", "0", "15", true},
    {"priming_mm_per_sec", "Priming speed (mm/sec)", "Extruder_", T_Float, 4, 3, 0, "40", "1", "200", true},
    {"retract_mm_per_sec", "Retract speed (mm/sec)", "Extruder_", T_Float, 5, 3, 0, "40", "1", "200", true},
    {"extruder_temp_degree_c", "Extrusion temperature (C)", "Extruder_", T_Float, 6, 2, 1, "205", "140", "600", true},
    {"extruder_degrees_per_sec", "Heating/cooling rate (C/sec)", "Extruder_", T_Float, 7, 0, 0, "2", "0", "100", false},
    {"idle_extruder_temp_degree_c", "Target temperature when idle (C)", "Extruder_", T_Float, 8, 0, 0, "100", "0", "205", false},
    {"max_volumetric_flow_mm3_sec", "Maximal volumetric flow (mm^3/sec)", "Extruder_", T_Float, 9, 0, 0, "0", "0", "10000", true},
    {"extruder_mix_ratios", "Mixing ratios", "Extruder_", T_Tuple, 10, 0, 1, "(1)", "(0, 0, 0, 0, 0)", "(1, 1, 1, 1, 1)", true},
    {"extruder_mix_count", "Number of mixed filaments", "Extruder_", T_Int, 11, 0, 2, "1", "1", "5", true},
    {"extruder", "Extruder", "Brush_", T_Int, 1, 0, 0, "0", "0", "63", true},
    {"infill_extruder", "Extruder for infill", "Brush_", T_Int, 2, 0, 0, "0", "0", "63", true},
    {"num_shells", "Number of shells (integer)", "Brush_", T_Int, 3, 0, 1, "1", "0", "65536", true},
    {"print_perimeter", "Print perimeter", "Brush_", T_Bool, 4, 0, 1, "True", "", "", true},
    {"enable_different_top_bottom_covers", "Use different top/bottom covers", "Brush_", T_Bool, 5, 0, 0, "False", "", "", true},
    {"cover_thickness_mm", "Cover thickness (mm)", "Brush_", T_Float, 6, 0, 0, "1.2", "0", "1000", false},
    {"cover_thickness_top_mm", "Cover thickness for tops (mm)", "Brush_", T_Float, 7, 0, 0, "1.2", "0", "1000", false},
    {"cover_thickness_bottom_mm", "Cover thickness for bottoms (mm)", "Brush_", T_Float, 8, 0, 0, "1.2", "0", "1000", false},
    {"cover_filter_diameter_mm", "Remove covers less than width (mm)", "Brush_", T_Float, 9, 1, 0, "0", "0", "1000", true},
    {"enable_curved_covers", "Enable concentric covers", "Brush_", T_Bool, 10, 0, 1, "False", "", "", true},
    {"enable_zigzag_cover_strict_ordering", "Enable strict ordering for cover zigzag infill", "Brush_", T_Bool, 11, 0, 2, "False", "", "", false},
    {"zigzag_cover_strict_ordering_angle", "Angle for strict ordering of cover zigzag infill", "Brush_", T_Float, 12, 0, 2, "0", "0", "360", false},
    {"preserve_zigzag_strict_ordering", "Preserve zigzag ordering for dense surfaces", "Brush_", T_Bool, 13, 0, 2, "False", "", "", true},
    {"enable_ironing", "Ironing", "Brush_", T_Bool, 14, 0, 0, "False", "", "", true},
    {"ironing_type", "Ironing type", "Brush_", T_Select, 15, 0, 0, "Zigzag", "", "", false},
    {"ironing_nb_passes", "Ironing number of passes", "Brush_", T_Int, 16, 0, 0, "2", "1", "10", false},
    {"ironing_speed_mm_per_sec", "Ironing speed (mm/sec)", "Brush_", T_Float, 17, 0, 0, "20", "1", "1000", false},
    {"ironing_only_top", "Iron only top", "Brush_", T_Bool, 18, 0, 0, "True", "", "", false},
    {"ironing_thickness_mm", "Ironing thickness (mm)", "Brush_", T_Float, 19, 0, 0, "0.2", "0", "1000", false},
    {"ironing_line_spacing_mm", "Ironing line spacing (mm)", "Brush_", T_Float, 20, 0, 0, "0.1", "0.0005", "100", false},
    {"ironing_z_offset_mm", "Ironing Z offset (mm)", "Brush_", T_Float, 21, 0, 0, "0", "0", "1", false},
    {"ironing_flow", "Ironing flow", "Brush_", T_Float, 22, 4, 0, "0.1", "0", "1", false},
    {"fill_tiny_gaps", "Fill tiny gaps", "Brush_", T_Bool, 23, 0, 1, "True", "", "", true},
    {"contour_offset_mm", "Brush contour offset (mm)", "Brush_", T_Float, 24, 1, 1, "0", "-100", "100", true},
    {"flow_multiplier", "Flow multiplier (all)", "Brush_", T_Float, 25, 0, 1, "1", "0", "2", true},
    {"shell_flow_multiplier", "Flow multiplier (shells)", "Brush_", T_Float, 26, 0, 1, "1", "0", "2", true},
    {"cover_flow_multiplier", "Cover flow multiplier", "Brush_", T_Float, 27, 0, 2, "1", "0.5", "2", true},
    {"bridging_flow_multiplier", "Bridging flow multiplier", "Brush_", T_Float, 28, 0, 2, "1.2", "0", "2", true},
    {"speed_multiplier", "Speed multiplier", "Brush_", T_Float, 29, 0, 0, "1", "0", "10", true},
    {"infill_type", "Infill type", "Brush_", T_Select, 30, 0, 0, "Automatic", "", "", true},
    {"infill_type_fallback", "Infill type fallback", "Brush_", T_Select, 31, 0, 0, "Automatic", "", "", false},
    {"labeling_mm_per_pixel", "Infiller image pixel size (mm)", "Brush_", T_Float, 32, 0, 0, "0.01", "0.001", "1", false},
    {"labeling_x_offset_mm", "Infiller image X offset (mm)", "Brush_", T_Float, 33, 0, 0, "0", "-1000", "1000", false},
    {"labeling_y_offset_mm", "Infiller image Y offset (mm)", "Brush_", T_Float, 34, 0, 0, "0", "-1000", "1000", false},
    {"kgon_min_angle", "Overhang angle", "Brush_", T_Float, 35, 0, 0, "45", "30", "60", false},
    {"kgon_norm_alpha", "Distribution of slopes", "Brush_", T_Float, 36, 0, 0, "0.5", "0.1", "0.9", false},
    {"kgon_x_shrink", "Degree of anisotropy", "Brush_", T_Float, 37, 0, 5, "1", "0.1", "1", false},
    {"infill_angle", "Direction of anisotropy", "Brush_", T_Float, 38, 6, 5, "0", "0", "360", false},
    {"pfoam_min_percentage", "Minimum achievable percentage", "Brush_", T_Float, 39, 0, 0, "20", "5", "100", false},
    {"phasor_infill_theta", "Infill direction", "Brush_", T_Float, 40, 6, 4, "0", "0", "360", false},
    {"phasor_infill_phi", "Inclination direction", "Brush_", T_Float, 41, 6, 4, "0", "0", "360", false},
    {"phasor_infill_iso", "Phasor isotropy", "Brush_", T_Float, 42, 4, 4, "50", "0", "100", false},
    {"phasor_seed", "Kernel distribution seed", "Brush_", T_Int, 43, 0, 2, "1", "1", "1000", false},
    {"optizor_image_field", "Image field", "Brush_", T_String, 44, 0, 2, "", "", "", false},
    {"button_optizor_image", "Choose image for infill direction", "Brush_", T_Action, 45, -1, -1, nullptr, "", "", false},
    {"optizor_image_field_half_range", "Increase output contrast", "Brush_", T_Bool, 47, 0, 0, "False", "", "", false},
    {"optizor_restricted_infill_direction", "Paint where to unrestrict infill direction", "Brush_", T_Field, 47, 5, 0, nullptr, "", "", false},
    {"force_backtrack", "Force backtrack on first layer", "Brush_", T_Bool, 48, 0, 0, "False", "", "", false},
    {"max_backtrack_len_mm", "Maximum backtrack length", "Brush_", T_Float, 49, 0, 0, "10", "0", "1000", false},
    {"continuous_double_height", "Two-pass infill printing", "Brush_", T_Bool, 50, 0, 0, "False", "", "", false},
    {"infill_percentage", "Infill percentage (%)", "Brush_", T_Float, 51, 4, 5, "20", "0", "100", false},
    {"is_support", "Brush is a support", "Brush_", T_Bool, 52, 0, 2, "False", "", "", true},
    {"printed_first", "Brush prints before anything using the same extruder", "Brush_", T_Bool, 53, 0, 2, "False", "", "", true},
};

// Keyed by the name without its index, so one entry serves all indices of a row. A setting with no
// entry here is expected to have an empty description. Giving a setting a description therefore
// means adding an entry, and changing the wording means changing it in both places, because the
// texts are compared exactly.
const std::map<std::string, std::string> kDescriptions = {
    {"allow_print_beyond_bed", "Writes a print larger than the bed, or whose moves leave it, with a warning instead of refusing it"},
    {"bed_start_code_front_mm", "The printer's start code draws on the bed (a purge line) within this distance of its front edge: a first layer reaching into it is refused like a print beyond the bed"},
    {"process_thin_features", "Widens the parts too thin for the nozzle (under about 1.7 lines) towards the line width times the thickening ratio; walls narrower than 0.9 of a line are printed only with it (without it they are left out with a warning)"},
    {"enable_fit_single_path", "Fills the narrow gaps between shells and slim cover areas with one path of varying flow along their middle; walls too thin for two rings get such a path whatever this says"},
    {"bed_start_code_areas", "The rectangles the printer's start code draws on (purge lines, a purge blob), as 'x_min y_min x_max y_max z' in mm from the bed's front-left corner, z the height what it leaves there reaches, separated by ';': the first layer, brim, shield and tower included, and every layer below that height keep out of them"},
    {"celullar_infill_sampling_quality_multiplier", "Deposition quality multiplier when using celullar infillers"},
    {"min_layer_time_method", "Select method for minimum layer time"},
    {"ironing_type", "Select ironing type"},
    {"infill_type", "Select infill type"},
    {"infill_type_fallback", "Select plugin fallback infill"},
    {"kgon_min_angle", "kgon min angle"},
    {"kgon_norm_alpha", "kgon norm alpha"},
    {"kgon_x_shrink", "kgon shrink"},
    {"pfoam_min_percentage", "Minimum achievable density"},
    {"force_backtrack", "Force backtrack when printing the first layer"},
    {"max_backtrack_len_mm", "Maximum backtrack length when printing"},
};

// The value of a bound cell, read as the setting's type; tuples give their
// first component after checking that all five are equal.
double boundValue(const ParameterNfo &nfo, const void *cell)
{
  // The cell comes as an untyped pointer, so the record's type decides how its bytes are read. An
  // int cell read as a float would give an unrelated number instead of a failed cast, which is why
  // int has its own case.
  switch (nfo.type) {
  case EnumerableSettings::e_Int:
    return *static_cast<const int32_t *>(cell);
  case EnumerableSettings::e_Tuple: {
    // The five components are read as one object, so a bound cell of a tuple setting must point to
    // a whole tuple and not to a single float.
    const auto &t = *static_cast<const Cadmo::Math::Tuple<float, 5> *>(cell);
    // Starts at 1 because component 0 is the one the others are compared with. The check is a
    // non-fatal EXPECT, since a fatal ASSERT returns without a value and cannot be used in a
    // function that returns a number.
    for (int c = 1; c < 5; ++c) {
      EXPECT_EQ(t[c], t[0]) << nfo.name;
    }
    // Stands for the whole tuple: with the bound (1, 1, 1, 1, 1) the loop passes and 1 is
    // returned, to be compared with the first number of the table's text.
    return t[0];
  }
  // Float settings land here. Bool, string, select, field and action rows have empty bounds in the
  // table, so checkBound returns before asking for their value. A new numeric type with cells of
  // another size or format needs a case of its own above.
  default:
    return *static_cast<const float *>(cell);
  }
}

// Reads a bound as the table writes it. A plain "0.005" is parsed from its first character. For
// "(1, 1, 1, 1, 1)" the start moves one character past the parenthesis, so parsing begins at the
// first component, the same one boundValue returns for a tuple.
double boundText(const std::string &text)
{
  // Looking at the first character is valid even for an empty std::string, where it is the
  // terminating zero, but checkBound has already returned for empty texts.
  return Cadmo::CppHelpers::parseNumber(text.c_str() + (text[0] == '(' ? 1 : 0));
}

// Checks one bound of one setting: first whether the cell should exist at all, then its value.
// 'which' goes into the messages only, to tell the minimum from the maximum of the same setting.
void checkBound(const ParameterNfo &nfo, const void *cell, const std::string &expected, const char *which)
{
  // An empty text is a claim of its own, not a skipped check: the setting must have no cell for
  // this bound. The return keeps the null pointer from reaching boundValue, which dereferences it.
  if (expected.empty()) {
    EXPECT_EQ(cell, nullptr) << nfo.name << " " << which;
    return;
  }
  // Fatal, because the next line reads through the pointer. It leaves this function only: checkRow
  // goes on with the other bound and the remaining checks of the row.
  ASSERT_NE(cell, nullptr) << nfo.name << " " << which;
  // Both sides are narrowed to float first. A cell holding 0.005f differs from the double parsed
  // from "0.005", and comparing doubles would fail on that rounding. The macro then allows a
  // difference of 4 units in the last place. Int bounds lose nothing on the way: the largest in
  // the table, 65536, is far below 2^24, up to which a float holds each integer exactly.
  EXPECT_FLOAT_EQ(float(boundValue(nfo, cell)), float(boundText(expected))) << nfo.name << " " << which;
}

// The settings are built once and shared by the tests of this suite through static pointers, which
// avoids building the per-extruder and per-brush settings again for each test. The price is that
// the tests must only read them: a value changed in one test would still be changed in the next,
// and the defaults checked by checkRow would depend on the order of the tests.
class SettingRowsTest : public ::testing::Test
{
protected:
  // GoogleTest calls this once, before the first test of the suite. The name and the static void
  // signature are what it looks for; under another name it would not run, and the pointers would
  // still be null when the tests use them.
  static void SetUpTestSuite()
  {
    // Comes first, as the metrics are made from these assets. It must also outlive that call, so
    // it is kept in a static pointer and not in a local variable.
    s_Assets = new fdm_test::ScratchAssets("rows");
    // release() passes ownership to the raw static pointer, so nothing deletes the object
    // automatically. TearDownTestSuite does it.
    s_Metrics = s_Assets->makeMetrics().release();
  }
  // Runs once after the last test of the suite and frees what SetUpTestSuite created, in the
  // reverse order: the metrics go before the assets they were made from.
  static void TearDownTestSuite()
  {
    delete s_Metrics;
    delete s_Assets;
  }

  // Compares one registered setting with its row. The caller supplies the suffix and the finished
  // category, so this function knows nothing of extruders or brushes: for index 3 of the nozzle
  // diameter it gets "_3" and "Extruder_3". Apart from the null check the comparisons are
  // non-fatal, so one run reports all the differences of a setting together, each with the full
  // name in its message.
  static void checkRow(const Row &row, const std::string &suffix, const std::string &category)
  {
    const std::string name = row.name + suffix;
    const EnumerableSettings::NfoPtr nfo = s_Metrics->findSettingData(name);
    // Fatal, since the lines below dereference the record. It returns from this call only, so a
    // missing setting costs one failure and the loop in the test goes on to the next one.
    ASSERT_FALSE(nfo.isNull()) << name;
    // The lookup goes by key, while this checks the name stored inside the record. The two could
    // differ if a record were registered under another name.
    EXPECT_EQ(nfo->name, name);
    EXPECT_EQ(nfo->label, row.label) << name;
    EXPECT_EQ(nfo->category, category) << name;
    EXPECT_EQ(nfo->type, row.type) << name;
    EXPECT_EQ(nfo->order, row.order) << name;
    // Action rows hold -1 for quantity and flags as a marker, which is not compared. The expected
    // quantity is 0 instead, and the flags have a test of their own below, because the two actions
    // differ in them.
    if (row.type == EnumerableSettings::e_Action) {
      EXPECT_EQ(nfo->quantity, 0) << name;
      // Compares addresses, not values: the cell of an action must be the state held in its own
      // record. With 256 records of the brush action, a pointer into another record would fail
      // here even if both states were equal.
      EXPECT_EQ(nfo->rawptr, &nfo->action_state) << name;
    } else {
      EXPECT_EQ(nfo->quantity, row.quantity) << name;
      // The cast makes both sides signed, as the table's column is a plain int so that it can hold
      // -1 for actions.
      EXPECT_EQ(int(nfo->flags), row.flags) << name;
    }
    // Rows with a null value are the printer selection, the paint fields and the two actions.
    if (row.value != nullptr) {
      EXPECT_EQ(s_Metrics->valueToString(name), row.value) << name;
    }
    // The record holds pointers to its bounds and not the bounds themselves, which lets a missing
    // bound be told from a bound of 0.
    checkBound(*nfo, nfo->rawptr_min, row.minimum, "minimum");
    checkBound(*nfo, nfo->rawptr_max, row.maximum, "maximum");
    // The negation is true when the record has no rule, which is what 'always' states. The bed's y
    // size, for example, has false in the table and so must have a rule.
    EXPECT_EQ(!nfo->visibility, row.always) << name;
    // Looked up by the row's name and not by the suffixed one. With "infill_type_12" the lookup
    // would find nothing, and an empty description would be expected by mistake.
    const auto description = kDescriptions.find(row.name);
    EXPECT_EQ(nfo->description, description == kDescriptions.end() ? std::string() : description->second)
        << name;
    // Holds in both directions: a field must have a null cell, and the other types must have one.
    // For actions that cell is the state checked above.
    const bool hasCell = row.type != EnumerableSettings::e_Field;
    EXPECT_EQ(nfo->rawptr != nullptr, hasCell) << name;
  }

  // Raw pointers and not smart ones, so the objects are destroyed at a fixed moment, in
  // TearDownTestSuite, and not at program exit among other statics.
  static fdm_test::ScratchAssets *s_Assets;
  static MetricsFDM *s_Metrics;
};

// Static data members that are not inline need a definition outside the class, or the link fails.
// They stay null until SetUpTestSuite runs.
fdm_test::ScratchAssets *SettingRowsTest::s_Assets = nullptr;
MetricsFDM *SettingRowsTest::s_Metrics = nullptr;

// Goes from the table to the registered settings: what the table lists must exist with these
// properties. It cannot notice a setting missing from the table; the next test does that. Indexed
// rows are checked at each index, so the 11 per-extruder rows alone make 704 calls.
TEST_F(SettingRowsTest, EveryRowHasItsLabelCategoryOrderKindFlagsDefaultBoundsAndRule)
{
  for (const Row &row : kRows) {
    const std::string category = row.category;
    if (category == "Extruder_") {
      // Indices 0 to 63. This agrees with the table itself, where the number of extruders goes up
      // to 64 and the brushes' extruder settings have 63 as their maximum. The same count appears
      // again in the next test, and the two must change together.
      for (int j = 0; j < 64; ++j) {
        checkRow(row, "_" + std::to_string(j), category + std::to_string(j));
      }
    } else if (category == "Brush_") {
      // Indices 0 to 255, for 256 brushes. The count is repeated in the next test and must stay
      // equal there.
      for (int i = 0; i < 256; ++i) {
        checkRow(row, "_" + std::to_string(i), category + std::to_string(i));
      }
    } else {
      // A setting without an index: the empty suffix leaves the name as it is, and the category is
      // compared as written in the table.
      checkRow(row, "", category);
    }
  }
}

// Expands the table to full names and compares them with the registered ones as sets. This catches
// both a setting added without a row and a row or an index too many, such as a brush setting
// registered for fewer than 256 brushes.
TEST_F(SettingRowsTest, TheTableCoversEveryRegisteredSetting)
{
  std::set<std::string> expected;
  for (const Row &row : kRows) {
    const std::string category = row.category;
    // A count of 0 means the row has no index. Such a row is inserted once under its plain name,
    // and the loop below does not run for it.
    const int count = category == "Extruder_" ? 64 : category == "Brush_" ? 256 : 0;
    if (count == 0) {
      expected.insert(row.name);
    }
    for (int k = 0; k < count; ++k) {
      // The inner parentheses are needed: they build a std::string first, to which the row's name
      // can then be added. Without them the expression would start by adding two character
      // pointers, which does not compile.
      expected.insert(row.name + ("_" + std::to_string(k)));
    }
  }
  std::set<std::string> registered;
  // Takes the keys of the map. That each key agrees with the name inside its record is checked by
  // checkRow.
  for (const auto &entry : s_Metrics->settingsMap()) {
    registered.insert(entry.first);
  }
  // Sets are sorted, so the order of registration and the order of the rows do not matter. A name
  // listed twice in the table would go unnoticed, as the set keeps one copy.
  EXPECT_EQ(registered, expected);
}

// Walks the registered settings and not the table, so it does not depend on the bounds written in
// the rows.
TEST_F(SettingRowsTest, EveryNumberHasAMinimumAndAMaximum)
{
  // No value the gate takes is open-ended: each float and int row has both
  // bounds, the minimum at most the maximum.
  std::vector<std::string> open;
  // A number with proper bounds leaves the loop body by one of the two 'continue' statements. What
  // falls through is then listed if it is a number, and ignored if it is of another type.
  for (const auto &[name, nfo] : s_Metrics->settingsMap()) {
    // The order of the conditions matters: the type comes before the casts, and the null checks
    // before the reads, since && stops at the first false one. Equal bounds pass. A bound that is
    // not a number makes the comparison false, so such a setting ends up in the list.
    if (nfo->type == T_Float && nfo->rawptr_min != nullptr && nfo->rawptr_max != nullptr &&
        *static_cast<const float *>(nfo->rawptr_min) <= *static_cast<const float *>(nfo->rawptr_max)) {
      continue;
    }
    // The same test with the cells read as 32-bit integers, matching boundValue. Sharing the float
    // version would compare the wrong bit patterns.
    if (nfo->type == T_Int && nfo->rawptr_min != nullptr && nfo->rawptr_max != nullptr &&
        *static_cast<const int32_t *>(nfo->rawptr_min) <= *static_cast<const int32_t *>(nfo->rawptr_max)) {
      continue;
    }
    // Types without number bounds, such as bool and string, are passed over here. The tuple
    // setting is not covered either; its bounds are compared in checkRow.
    if (nfo->type == T_Float || nfo->type == T_Int) {
      open.push_back(name);
    }
  }
  // Comparing with an empty vector, and not just asking whether the list is empty, makes a failure
  // print the names of the offending settings.
  EXPECT_EQ(open, std::vector<std::string>());
}

// Completes checkRow, which leaves out the flags of actions. The records are dereferenced without
// a null check, so a missing button would crash here; the tests above report it by name.
TEST_F(SettingRowsTest, ActionsAndTheirFlags)
{
  EXPECT_EQ(s_Metrics->findSettingData("button_spiralize")->flags, 0u);
  // The first and the last brush index stand for the 256 buttons.
  for (int i : {0, 255}) {
    // The flag word is an unsigned integer and the constant an enumerator, so the cast gives both
    // sides of the comparison the same type.
    EXPECT_EQ(s_Metrics->findSettingData("button_optizor_image_" + std::to_string(i))->flags,
              uint32_t(EnumerableSettings::e_ActionFlag));
  }
}

// The rows hold just the selected text of a select setting, so the choices offered are checked
// here. Vectors are compared element by element: the order of the choices counts, and a reordered
// list fails even with the same entries.
TEST_F(SettingRowsTest, SelectionChoices)
{
  using Choices = std::vector<std::string>;
  // The installed printers, in name order (the scratch assets hold one).
  EXPECT_EQ(s_Metrics->findSettingData("printer")->selections, Choices{"Minimal"});
  EXPECT_EQ(s_Metrics->findSettingData("output_machine_code")->selections, Choices{"Default"});
  // The extra parentheses keep the macro from splitting its arguments at the comma between the two
  // texts, as braces do not protect a comma from the preprocessor. The one-element lists above do
  // without them.
  EXPECT_EQ(s_Metrics->findSettingData("min_layer_time_method")->selections, (Choices{"Tower", "Shield"}));
  // Shared by the infill type and its fallback, which are expected to offer the same list. An
  // infill added to one and not to the other fails below. The name also avoids repeating a long
  // braced list inside the macros.
  const Choices builtin = {"Automatic", "Progressive", "Cubic", "Polyfoam", "Phasor", "Optizor"};
  // Three samples, the first index, one in between and the last, in place of all 256. A list
  // filled in for the first brush alone would fail at 77.
  for (int i : {0, 77, 255}) {
    const std::string s = "_" + std::to_string(i);
    EXPECT_EQ(s_Metrics->findSettingData("ironing_type" + s)->selections, (Choices{"Zigzag", "Contour parallel"}));
    EXPECT_EQ(s_Metrics->findSettingData("infill_type" + s)->selections, builtin);
    EXPECT_EQ(s_Metrics->findSettingData("infill_type_fallback" + s)->selections, builtin);
  }
}

} // namespace
