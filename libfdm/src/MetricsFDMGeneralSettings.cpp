// MetricsFDM: the rows of the categories "Printer", "Processing" and "Slicing".
#include "MetricsFDM.h"
#include "SettingRows.h"

// Describes the printer, processing and slicing settings as rows, each tying a name, a label and
// an order within its category to the member that holds the value. Bounds are handed over by
// address as well, and several rows share one bound cell, so a change to such a cell concerns them
// all. Rules are lambdas that read the members when they are called, which lets one setting govern
// whether others are offered. Names carry no suffix here, and exportSettingsToLua() uses them
// unchanged as Lua globals, so renaming a float, int or bool row changes what printer scripts
// find.
void MetricsFDM::registerPrinterSettings()
{
  SettingRows rows(*this, "Printer");

  // The names keep the order of m_Printers, so choice k stands for m_Printers[k]; sorting or
  // filtering them here would break that match.
  std::vector<std::string> printerNames;
  printerNames.reserve(m_Printers.size());
  for (const PrinterEntry &printer : m_Printers) {
    printerNames.push_back(printer.name);
  }
  // Unlike the other rows of this category, this one passes a change handler and the object to
  // call it on, since a new printer model concerns more than the stored choice.
  rows.selectRow("printer", "Printer model", 1, 0, 0, &m_SelectedPrinter, printerNames, {}, "",
                 &MetricsFDM::onSelectedPrinterChanged, this);
  rows.boolRow("bed_circular", "Circular bed", 2, 0, 2, &bed_circular);
  rows.floatRow("bed_size_x_mm", "Bed size x (mm)", 3, 0, 0, &bed_size_x_mm, &m_BoundFloat0,
                &m_Bounds.bed_size_max);
  // The rule tests bed_circular at each call and leaves bed_size_y_mm untouched, so the y size is
  // still there when the bed is switched back from circular.
  rows.floatRow("bed_size_y_mm", "Bed size y (mm)", 4, 0, 0, &bed_size_y_mm, &m_BoundFloat0,
                &m_Bounds.bed_size_max,
                [this] { return !bed_circular; });
  rows.floatRow("bed_size_z_mm", "Bed size z (mm)", 5, 1, 2, &bed_size_z_mm, &m_BoundFloat0,
                &m_Bounds.bed_size_max);
  // The four offset bounds also limit the infiller image offsets in registerInfillSettings(), so
  // adjusting them for the bed moves those limits too.
  rows.floatRow("bed_part_offset_x_mm", "Part offset wrt. bed center x (mm)", 6, 1, 2, &bed_part_offset_x_mm,
                &m_Bounds.bed_offset_x_min, &m_Bounds.bed_offset_x_max);
  rows.floatRow("bed_part_offset_y_mm", "Part offset wrt. bed center y (mm)", 7, 1, 2, &bed_part_offset_y_mm,
                &m_Bounds.bed_offset_y_min, &m_Bounds.bed_offset_y_max);
  rows.intRow("extruder_count", "Number of extruders", 8, 0, 2, &extruder_count, &m_ExtruderCountRange[0],
              &m_ExtruderCountRange[1]);
  rows.boolRow("export_gcode_thumbnails", "Export thumbnails in GCode file", 9, 0, 0, &export_gcode_thumbnails);
  rows.boolRow("allow_print_beyond_bed", "Allow prints beyond the bed", 10, 0, 2, &allow_print_beyond_bed, {},
               "Writes a print larger than the bed, or whose moves leave it, with a warning instead of refusing it");
  rows.floatRow("bed_start_code_front_mm", "Front strip used by the start code (mm)", 11, 1, 2,
                &bed_start_code_front_mm, &m_BoundFloat0, &m_Bounds.bed_size_max, {},
                "The printer's start code draws on the bed (a purge line) within this distance of its front edge: "
                "a first layer reaching into it is refused like a print beyond the bed");
  // Kept as plain text; nothing is parsed at this point. For example, '10 2 190 4 0.4' claims a
  // strip 180 mm wide and 2 mm deep, which layers below 0.4 mm keep out of.
  rows.stringRow("bed_start_code_areas", "Bed areas drawn on by the start code", 12, 1, 2, &bed_start_code_areas, {},
                 "The rectangles the printer's start code draws on (purge lines, a purge blob), as 'x_min y_min "
                 "x_max y_max z' in mm from the bed's front-left corner, z the height what it leaves there reaches, "
                 "separated by ';': the first layer, brim, shield and tower included, and every layer below that "
                 "height keep out of them");
}

void MetricsFDM::registerProcessingSettings()
{
  SettingRows rows(*this, "Processing");
  rows.floatRow("xy_mm_per_pixel", "Discretization step in xy (mm)", 200, 0, 0, &xy_mm_per_pixel,
                &m_Bounds.xy_step_min, &m_Bounds.xy_step_max);
  rows.floatRow("xy_max_deviation_mm", "Contour deviation in xy plane", 201, 0, 0, &xy_max_deviation_mm,
                &m_BoundFloat0, &m_ClosedBounds.deviation_max);
  // The lower bound cell alone would admit 0, so markPositive() excludes it: at 0 mm per unit all
  // grid coordinates would fall on one point. At 0.001, 5000 units are 5 mm.
  markPositive(rows.floatRow("xy_mm_per_int", "Polygonal integer grid scale (mm/int)", 202, 0, 2, &xy_mm_per_int,
                             &m_BoundFloat0, &m_ClosedBounds.grid_scale_max));
}

void MetricsFDM::registerSlicingSettings()
{
  SettingRows rows(*this, "Slicing");
  // Captures the object, not the present value of curved_slicing, so the rows given this rule
  // follow the switch without being registered again.
  const SettingRows::Rule curved = [this] { return curved_slicing; };

  // The rule depends on m_MachineCodePlugins: without plugins there is nothing to choose between
  // and the row is not offered.
  rows.selectRow("output_machine_code", "Output format", 1, 0, 0, &output_machine_code, {"Default"},
                 [this] { return !m_MachineCodePlugins.empty(); });
  // A layer must have some height, or stacking layers would never advance in z; hence
  // markPositive() on top of the bounds.
  markPositive(rows.floatRow("z_layer_height_mm", "Layer thickness (mm)", 100, 1, 1, &z_layer_height_mm,
                             &m_Bounds.layer_height_min, &m_Bounds.layer_height_max));
  rows.floatRow("print_speed_mm_per_sec", "Print speed (mm/sec)", 200, 3, 1, &print_speed_mm_per_sec,
                &m_PrintSpeedRange[0], &m_PrintSpeedRange[1]);
  rows.floatRow("perimeter_print_speed_mm_per_sec", "Print speed on perimeters (mm/sec)", 201, 3, 1,
                &perimeter_print_speed_mm_per_sec, &m_PerimeterSpeedRange[0], &m_PerimeterSpeedRange[1]);
  rows.floatRow("cover_print_speed_mm_per_sec", "Print speed on covers (mm/sec)", 202, 3, 1,
                &cover_print_speed_mm_per_sec, &m_CoverSpeedRange[0], &m_CoverSpeedRange[1]);
  rows.floatRow("first_layer_print_speed_mm_per_sec", "Print speed on first layer (mm/sec)", 203, 0, 0,
                &first_layer_print_speed_mm_per_sec, &m_FirstLayerSpeedRange[0], &m_FirstLayerSpeedRange[1]);
  // The reset stores -1 here, so the minimum is a cell that allows for negative values. Using
  // m_BoundFloat0, as other lengths do, would put the default out of range.
  rows.floatRow("cycle_gap_mm", "Gap to leave when cycles meet", 204, 1, 2, &cycle_gap_mm,
                &m_ClosedBounds.auto_length_min, &m_ClosedBounds.length_max);
  rows.boolRow("gen_bridges", "Generate bridges", 205, 0, 0, &gen_bridges);
  rows.boolRow("process_thin_features", "Thicken thin features", 206, 0, 0, &process_thin_features, {},
               "Widens the parts too thin for the nozzle (under about 1.7 lines) towards the line width times the "
               "thickening ratio; walls narrower than 0.9 of a line are printed only with it (without it they are "
               "left out with a warning)");
  // With a 0.4 mm line and the default ratio of 1.25, thin parts are widened towards 0.5 mm. The
  // ratio matters only while process_thin_features is on, hence the rule.
  rows.floatRow("thickening_ratio", "Thickening ratio for thin features", 207, 0, 0, &thickening_ratio,
                &m_ThickeningRange[0], &m_ThickeningRange[1], [this] { return process_thin_features; });
  rows.boolRow("enable_fit_single_path", "Enable single path fill", 208, 0, 0, &enable_fit_single_path, {},
               "Fills the narrow gaps between shells and slim cover areas with one path of varying flow along "
               "their middle; walls too thin for two rings get such a path whatever this says");
  rows.floatRow("path_width_speed_adjustment_exponent", "Speed change exponent w.r.t. flow", 209, 0, 0,
                &path_width_speed_adjustment_exponent, &m_SpeedExponentRange[0], &m_SpeedExponentRange[1]);
  rows.boolRow("preserve_contour_orientations", "Preserve the orientation of contours", 210, 0, 0,
               &preserve_contour_orientations);
  // Overwrites settings of every brush: shells, cover thickness and infill percentage go to 0. The
  // earlier values are not kept, so turning auto_spiralize off afterwards does not bring them
  // back.
  rows.actionRow("button_spiralize", "Spiralize", 211, false, [this] { spiralize(); });
  rows.boolRow("auto_spiralize", "Automatically spiralize", 212, 0, 0, &auto_spiralize);
  rows.boolRow("force_auto_spiralize", "Force spiralization on all layers", 213, 0, 0, &force_auto_spiralize,
               [this] { return auto_spiralize; });
  // Governs the rows of orders 215 to 224 through the curved rule. Their values survive while it
  // is off, and exportSettingsToLua() does not consult rules, so scripts still receive the numeric
  // and bool ones.
  rows.boolRow("curved_slicing", "Enable curved slicing", 214, 0, 0, &curved_slicing);
  rows.boolRow("curved_smooth_curving_enabled", "Enable smooth curving between a curved bottom and top", 215, 0,
               0, &curved_smooth_curving_enabled, curved);
  rows.floatRow("curved_slicing_slope", "Maximum feature slope", 216, 0, 0, &curved_slicing_slope,
                &m_BoundFloat0, &m_ClosedBounds.slope_max, curved);
  rows.floatRow("curved_slicing_slope_max", "Maximum feature slope (collision avoidance)", 217, 0, 0,
                &curved_slicing_slope_max, &m_BoundFloat0, &m_ClosedBounds.slope_max, curved);
  rows.intRow("curved_slope_smoothing_passes", "Number of smoothing passes on slope (ABC)", 218, 0, 2,
              &curved_slope_smoothing_passes, &m_BoundInt0, &m_ClosedBounds.count_max, curved);
  rows.intRow("curved_slope_smoothing_filter_size", "Filter size for slope smoothing (ABC)", 219, 0, 2,
              &curved_slope_smoothing_filter_size, &m_BoundInt0, &m_ClosedBounds.count_max, curved);
  rows.floatRow("curved_supersampling", "Super sampling factor (>1 is more)", 220, 0, 0, &curved_supersampling,
                &m_BoundFloat0, &m_ClosedBounds.supersampling_max, curved);
  rows.intRow("curved_magic_number", "Magic number, adjusts flow slightly (90 is default)", 221, 0, 2,
              &curved_magic_number, &m_BoundInt0, &m_ClosedBounds.magic_max, curved);
  rows.floatRow("curved_small_feature_filter_mm", "Filter size to snap small features to slice tops", 222, 0, 0,
                &curved_small_feature_filter_mm, &m_BoundFloat0, &m_ClosedBounds.length_max, curved);
  // Shares its two angle bounds with the Phasor direction rows of each brush, so a change to
  // either cell reaches those as well.
  rows.floatRow("curved_slicing_xy_angle", "Infill angle of curved slicing (optizor)", 223, 6, 0,
                &curved_slicing_xy_angle, &m_BoundAngleMin, &m_BoundFloat360, curved);
  rows.boolRow("curved_boundary_constraint_only", "Constrain infill orientation only on boundary (optizor)", 224,
               0, 0, &curved_boundary_constraint_only, curved);
  rows.boolRow("alternate_brushes", "Alternate brushes", 225, 0, 2, &alternate_brushes);
  rows.boolRow("gen_scarf_joints", "Generate scarf joints", 226, 0, 0, &gen_scarf_joints);
  rows.floatRow("scarf_joints_length_mm", "Scarf joints length (mm)", 227, 1, 0, &scarf_joints_length_mm,
                &m_BoundFloat0, &m_ScarfLengthMax, [this] { return gen_scarf_joints; });
  // No member is passed: what is painted is held in the setting's own record, whose field and
  // field_box setDefaults() empties.
  rows.fieldRow("seam_location_field", "Paint to specify seam locations", 228, 5, 0);
  // The minimum is the cell for 1 rather than 0, which matches the reset value: a multiplier of 1
  // leaves the quality as it is.
  rows.intRow("celullar_infill_sampling_quality_multiplier", "Celullar infill sampling quality multiplier", 229,
              0, 2, &celullar_infill_sampling_quality_multiplier, &m_BoundInt1, &m_ClosedBounds.quality_max, {},
              "Deposition quality multiplier when using celullar infillers");
}
