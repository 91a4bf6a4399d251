// MetricsFDM: the per-brush rows of extruders, shells, covers, ironing, gap
// filling, contour offset and multipliers (category "Brush_<i>", names
// suffixed with "_<i>", orders 1 to 29), then the brush's infill rows. All
// brushes share the bound cells of a row.
#include "MetricsFDM.h"
#include "SettingRows.h"

// Registers the settings rows of brush i, binding each row to a member of that brush and, for
// numbers, to limit cells held by the whole object. Rules capture the index and look the brush up
// again on each call, so they answer from its current switches. Two switches split the rows into
// groups, one for separate covers and one for ironing, and some rows combine a switch with a
// second setting. The method finishes by handing the same index and the infill type list to
// registerInfillSettings. The index must be valid for brushes, as a negative one would turn into a
// huge size_t.
void MetricsFDM::registerBrushSettings(int i, const std::vector<std::string> &infillTypes,
                                       const std::vector<std::string> &ironingTypes)
{
  // The suffix keeps the brushes apart, since each call registers the same base names: for i = 2,
  // "extruder" becomes "extruder_2".
  SettingRows rows(*this, brushCategory(i), "_" + std::to_string(i));
  BrushSettingsFDM &b = brushes[size_t(i)];
  // Copies i, so the rule still works after this method has returned and its parameter is gone.
  const SettingRows::Rule differentCovers = [this, i] { return brushes[size_t(i)].enable_different_top_bottom_covers; };
  const SettingRows::Rule ironing = [this, i] { return brushes[size_t(i)].enable_ironing; };

  rows.intRow("extruder", "Extruder", 1, 0, 0, &b.extruder, &m_ExtruderIndexRange[0], &m_ExtruderIndexRange[1]);
  rows.intRow("infill_extruder", "Extruder for infill", 2, 0, 0, &b.infill_extruder, &m_ExtruderIndexRange[0],
              &m_ExtruderIndexRange[1]);
  rows.intRow("num_shells", "Number of shells (integer)", 3, 0, 1, &b.num_shells, &m_ShellCountRange[0],
              &m_ShellCountRange[1]);
  rows.boolRow("print_perimeter", "Print perimeter", 4, 0, 1, &b.print_perimeter);
  rows.boolRow("enable_different_top_bottom_covers", "Use different top/bottom covers", 5, 0, 0,
               &b.enable_different_top_bottom_covers);
  // The exact opposite of differentCovers: either this single thickness applies or the top and
  // bottom pair below does, never both.
  rows.floatRow("cover_thickness_mm", "Cover thickness (mm)", 6, 0, 0, &b.cover_thickness_mm,
                &m_CoverThicknessRange[0], &m_CoverThicknessRange[1],
                [this, i] { return !brushes[size_t(i)].enable_different_top_bottom_covers; });
  rows.floatRow("cover_thickness_top_mm", "Cover thickness for tops (mm)", 7, 0, 0, &b.cover_thickness_top_mm,
                &m_CoverThicknessRange[0], &m_CoverThicknessRange[1], differentCovers);
  rows.floatRow("cover_thickness_bottom_mm", "Cover thickness for bottoms (mm)", 8, 0, 0,
                &b.cover_thickness_bottom_mm, &m_CoverThicknessRange[0], &m_CoverThicknessRange[1],
                differentCovers);
  // Shares the limits of the three thickness rows although it holds a width, so changing
  // m_CoverThicknessRange also moves this filter. It has no rule and stays independent of the
  // cover switch.
  rows.floatRow("cover_filter_diameter_mm", "Remove covers less than width (mm)", 9, 1, 0,
                &b.cover_filter_diameter_mm, &m_CoverThicknessRange[0], &m_CoverThicknessRange[1]);
  rows.boolRow("enable_curved_covers", "Enable concentric covers", 10, 0, 1, &b.enable_curved_covers);
  rows.boolRow("enable_zigzag_cover_strict_ordering", "Enable strict ordering for cover zigzag infill", 11, 0, 2,
               &b.enable_zigzag_cover_strict_ordering,
               [this, i] { return !brushes[size_t(i)].enable_curved_covers; });
  rows.floatRow("zigzag_cover_strict_ordering_angle", "Angle for strict ordering of cover zigzag infill", 12, 0, 2,
                &b.zigzag_cover_strict_ordering_angle, &m_BoundAngleMin, &m_BoundFloat360,
                [this, i] { return brushes[size_t(i)].enable_zigzag_cover_strict_ordering; });
  rows.boolRow("preserve_zigzag_strict_ordering", "Preserve zigzag ordering for dense surfaces", 13, 0, 2,
               &b.preserve_zigzag_strict_ordering);
  // Orders 15 to 22 all depend on this switch, either through the ironing rule or through a lambda
  // that tests it first.
  rows.boolRow("enable_ironing", "Ironing", 14, 0, 0, &b.enable_ironing);
  rows.selectRow("ironing_type", "Ironing type", 15, 0, 0, &b.ironing_type, ironingTypes, ironing,
                 "Select ironing type");
  // Needs ironing on and ironing_type equal to 0. With enable_ironing true and ironing_type 1, the
  // rule returns false, so the meaning of value 0 must stay in step with the ironingTypes list.
  rows.intRow("ironing_nb_passes", "Ironing number of passes", 16, 0, 0, &b.ironing_nb_passes,
              &m_IroningPassesRange[0], &m_IroningPassesRange[1], [this, i] {
                const BrushSettingsFDM &r = brushes[size_t(i)];
                return r.enable_ironing && r.ironing_type == 0;
              });
  rows.floatRow("ironing_speed_mm_per_sec", "Ironing speed (mm/sec)", 17, 0, 0, &b.ironing_speed_mm_per_sec,
                &m_IroningSpeedRange[0], &m_IroningSpeedRange[1], ironing);
  rows.boolRow("ironing_only_top", "Iron only top", 18, 0, 0, &b.ironing_only_top, ironing);
  // Applies only while ironing goes beyond the top: enable_ironing true with ironing_only_top true
  // gives false, and clearing ironing_only_top gives true.
  rows.floatRow("ironing_thickness_mm", "Ironing thickness (mm)", 19, 0, 0, &b.ironing_thickness_mm,
                &m_IroningThicknessRange[0], &m_IroningThicknessRange[1], [this, i] {
                  const BrushSettingsFDM &r = brushes[size_t(i)];
                  return r.enable_ironing && !r.ironing_only_top;
                });
  // The lower limit is a cell of its own instead of the shared m_BoundFloat0 that the Z offset row
  // uses.
  rows.floatRow("ironing_line_spacing_mm", "Ironing line spacing (mm)", 20, 0, 0, &b.ironing_line_spacing_mm,
                &m_IroningSpacingMin, &m_ClosedBounds.length_max, ironing);
  rows.floatRow("ironing_z_offset_mm", "Ironing Z offset (mm)", 21, 0, 0, &b.ironing_z_offset_mm, &m_BoundFloat0,
                &m_ClosedBounds.z_offset_max, ironing);
  rows.floatRow("ironing_flow", "Ironing flow", 22, 4, 0, &b.ironing_flow, &m_IroningFlowRange[0],
                &m_IroningFlowRange[1], ironing);
  rows.boolRow("fill_tiny_gaps", "Fill tiny gaps", 23, 0, 1, &b.fill_tiny_gaps);
  rows.floatRow("contour_offset_mm", "Brush contour offset (mm)", 24, 1, 1, &b.contour_offset_mm,
                &m_ClosedBounds.offset[0], &m_ClosedBounds.offset[1]);
  // Of the four flow multipliers from here to order 28, only this overall one is passed to
  // markZeroLaysNothing. The cover multiplier also differs, taking m_CoverFlowRange while the
  // other three share m_FlowMultiplierRange.
  markZeroLaysNothing(rows.floatRow("flow_multiplier", "Flow multiplier (all)", 25, 0, 1, &b.flow_multiplier,
                                    &m_FlowMultiplierRange[0], &m_FlowMultiplierRange[1]));
  rows.floatRow("shell_flow_multiplier", "Flow multiplier (shells)", 26, 0, 1, &b.shell_flow_multiplier,
                &m_FlowMultiplierRange[0], &m_FlowMultiplierRange[1]);
  rows.floatRow("cover_flow_multiplier", "Cover flow multiplier", 27, 0, 2, &b.cover_flow_multiplier,
                &m_CoverFlowRange[0], &m_CoverFlowRange[1]);
  rows.floatRow("bridging_flow_multiplier", "Bridging flow multiplier", 28, 0, 2, &b.bridging_flow_multiplier,
                &m_FlowMultiplierRange[0], &m_FlowMultiplierRange[1]);
  rows.floatRow("speed_multiplier", "Speed multiplier", 29, 0, 0, &b.speed_multiplier, &m_SpeedMultiplierRange[0],
                &m_SpeedMultiplierRange[1]);

  registerInfillSettings(i, infillTypes);
}
