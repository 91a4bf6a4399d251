// FilamentSlicer: the service's own settings (categories "Processing",
// "Supports", "Cavity", "Slicing", "Fan" and the per-brush density fields)
// and their defaults.
#include "FilamentSlicer.h"

#include <string>
#include <vector>

#include "LayerThicknessSettingOptimizer.h"
#include "SettingRows.h"

namespace {

using Rule = SettingRows::Rule;

// Applies while the button is on and the button itself applies.
Rule underButton(const EnumerableSettings::NfoPtr &button)
{
  // The button reference is captured by value, so the rule can outlive the function that built it,
  // and action_state is read at each evaluation. A button without a visibility rule counts as
  // applying. With the state on but the button's own rule false, the dependent rows do not apply
  // either.
  return [button] { return button->action_state && (!button->visibility || button->visibility()); };
}

} // namespace

// Adds the rows group by group, then attaches two extras to the layer height. None of the
// functions called here registers "z_layer_height_mm", so that row has to exist beforehand for the
// optimiser to be attached.
void FilamentSlicer::registerOwnSettings()
{
  registerOwnProcessingSettings();
  registerOwnSupportSettings();
  registerOwnCavitySettings();
  registerOwnSlicingSettings();
  for (int i = 0; i < e_NumBrushes; ++i) {
    registerOwnBrushSettings(i);
  }
  registerOwnFanSettings();

  // The layer height gets its optimiser; its button sorts right after it.
  const NfoPtr layerHeight = findSettingData("z_layer_height_mm");
  // A missing layer height row is tolerated: the optimiser is skipped, and the button is still
  // added.
  if (!layerHeight.isNull()) {
    layerHeight->optimizer = OptimizerPtr(new LayerThicknessSettingOptimizer());
  }
  // A row with order 7 puts the button at 8; without the row the fallback of 100 gives 101.
  const int32_t order = (layerHeight.isNull() ? 100 : layerHeight->order) + 1;
  // Both lambdas keep the reference found above, which is empty when the row is absent, so
  // optimizeLayerHeights and canOptimizeLayerHeights receive it in that state too.
  SettingRows(*this, "Slicing")
      .actionRow("button_optimize_z_layer_height_mm", "Optimize layer heights", order, false,
                 [this, layerHeight] { optimizeLayerHeights(layerHeight); },
                 [this, layerHeight] { return canOptimizeLayerHeights(layerHeight); });
}

// The rows are handed the addresses of members for values and bounds, so this object has to stay
// in place for as long as the rows are used.
void FilamentSlicer::registerOwnProcessingSettings()
{
  std::vector<std::string> slicers = {"Auto select", "Discrete"};
  // Taken before "Polygonal" is appended, so it equals the index that entry gets: two entries
  // exist, so the index is 2. An entry added before this line moves the index along with it; one
  // inserted at the front without this order would break the rule of the mesh row below.
  m_PolygonalSlicingIndex = int32_t(slicers.size());
  slicers.push_back("Polygonal");
  m_DefaultMeshSlicingIndex = 0;
  const std::vector<std::string> meshSlicers = {"Default"};

  SettingRows rows(*this, "Processing");
  rows.selectRow("slicing_algorithm", "Slicing algorithm", 1, 0, 0, &slicing_algorithm, slicers, {},
                 "Choose a slicing algorithm");
  // The rule compares against the stored index at evaluation time, so the row applies only while
  // "Polygonal" is selected. With the default slicing_algorithm of 0 it does not apply.
  rows.selectRow("mesh_slicing_algorithm", "Mesh slicing algorithm", 2, 0, e_SkipInXml, &mesh_slicing_algorithm,
                 meshSlicers, [this] { return slicing_algorithm == m_PolygonalSlicingIndex; },
                 "Select the plugin to slice a mesh or choose 'default' to use the internal algorithm");
  rows.floatRow("tile_size_mm", "Processing tile size (mm)", 3, 0, 0, &tile_size_mm, &m_OwnBounds.tile_size[0],
                &m_OwnBounds.tile_size[1]);
}

// Each row gets one of the rules built first. They capture this and read the members when
// evaluated, so switching a checkbox or an algorithm changes which rows apply without registering
// anything again.
void FilamentSlicer::registerOwnSupportSettings()
{
  const Rule S = [this] { return gen_supports; };
  const Rule I = [this] { return gen_inner_supports; };
  const Rule SorI = [this] { return gen_supports || gen_inner_supports; };
  // The numbers compared here and in the next two rules are positions in the lists given to the
  // selectRow calls below: 0 is "Bridges" and 1 is "Wings", and for inner supports 0 is "Ribs".
  // Reordering a list means changing these rules as well.
  const Rule bridges = [this] { return gen_supports && support_algorithm == 0; };
  const Rule wings = [this] { return gen_supports && support_algorithm == 1; };
  const Rule ribs = [this] { return gen_inner_supports && inner_support_algorithm == 0; };
  const OwnBounds &b = m_OwnBounds;

  SettingRows rows(*this, "Supports");
  rows.boolRow("gen_supports", "Supports", 100, 0, 0, &gen_supports, {}, "Generate a support structure");
  rows.selectRow("support_algorithm", "Support algorithm", 101, 0, 0, &support_algorithm, {"Bridges", "Wings"}, S,
                 "Choose a support algorithm");
  rows.boolRow("gen_inner_supports", "Inner supports", 102, 0, 0, &gen_inner_supports, {},
               "Generate an internal support structure");
  rows.selectRow("inner_support_algorithm", "Inner support algorithm", 103, 0, 0, &inner_support_algorithm, {"Ribs"},
                 I, "Choose an inner support algorithm");
  // Shared by both kinds of support, hence SorI: the row applies when either switch is on. The
  // limits are the common extruder range, passed by address.
  rows.intRow("support_extruder", "Extruder used for printing supports", 104, 0, 0, &support_extruder,
              &m_ExtruderIndexRange[0], &m_ExtruderIndexRange[1], SorI);
  rows.floatRow("support_print_speed_mm_per_sec", "Print speed for supports (mm/sec)", 105, 0, 0,
                &support_print_speed_mm_per_sec, &b.support_speed[0], &b.support_speed[1], SorI);
  rows.floatRow("support_flow_multiplier", "Flow multiplier for supports", 106, 0, 0, &support_flow_multiplier,
                &m_FlowMultiplierRange[0], &m_FlowMultiplierRange[1], SorI);
  rows.boolRow("support_retract", "Retract/Prime on supports", 107, 0, 0, &support_retract, SorI,
               "Allow prime/retract between supports");
  rows.floatRow("support_overhang_overlap_fraction", "Overlap fraction before overhang", 108, 0, 0,
                &support_overhang_overlap_fraction, &b.overlap_fraction[0], &b.overlap_fraction[1], S);
  rows.floatRow("support_max_bridge_len_mm", "Max. unsupported bridge length (mm)", 109, 0, 0,
                &support_max_bridge_len_mm, &b.bridge_length[0], &b.bridge_length[1], SorI);
  rows.floatRow("support_spacing_min_mm", "Min. space between supported points (mm)", 110, 0, 0,
                &support_spacing_min_mm, &b.spacing[0], &b.spacing[1], SorI);
  rows.floatRow("support_anchor_diameter", "Ground anchor diameters (mm)", 111, 0, 0, &support_anchor_diameter,
                &b.anchor_diameter[0], &b.anchor_diameter[1], S);
  rows.floatRow("support_min_connector_height", "Minimum height of a connector (support-part)", 112, 0, 0,
                &support_min_connector_height, &b.min_connector[0], &b.min_connector[1], S);
  rows.floatRow("support_max_connector_height", "Maximum height of a connector (support-part)", 113, 0, 0,
                &support_max_connector_height, &b.max_connector[0], &b.max_connector[1], S);
  rows.boolRow("support_infills", "Support infills", 114, 0, 0, &support_infills, S, "Support infill paths");
  rows.floatRow("support_pillar_cross_length", "Pillar size (mm)", 115, 0, 0, &support_pillar_cross_length,
                &b.pillar_length[0], &b.pillar_length[1], bridges);
  rows.floatRow("support_wing_min_width", "Minimum width of a support wing", 116, 0, 0, &support_wing_min_width,
                &b.wing_width[0], &b.wing_width[1], wings);
  rows.floatRow("support_wing_angle", "Angle of wing supports (degrees)", 117, 0, 0, &support_wing_angle,
                &b.wing_angle[0], &b.wing_angle[1], wings);
  rows.floatRow("support_wing_rib_width", "Width of wing rib reinforcement", 118, 0, 0, &support_wing_rib_width,
                &b.rib_width[0], &b.rib_width[1], wings);
  rows.floatRow("inner_support_rib_angle", "Max angle of rib supports (degrees)", 119, 0, 0,
                &inner_support_rib_angle, &b.rib_angle[0], &b.rib_angle[1], ribs);
  // The reference is kept because the two weight entries are set on the row after it has been
  // created.
  const NfoPtr interdiction =
      rows.fieldRow("support_interdiction_field", "Paint where to interdict support", 120, e_NoUnit, 0);
  interdiction->field_weights[0] = Cadmo::Math::Tuple<float, 5>(0.0f);
  interdiction->field_weights[1] = Cadmo::Math::Tuple<float, 5>(1.0f);
  // Created before the button, whose callback captures the reference. setDefaults looks the same
  // setting up again by its name, so the two strings have to match.
  const NfoPtr points = addPointsSetting("overhang_points", rows.category());
  rows.actionRow("button_overhangs", "Select the points to support", 121, false,
                 [this, points] { selectOverhangPoints(points); }, S);
}

// Everything below the first row hangs on gen_cavity. Bounds are passed as addresses, which is why
// even a plain zero comes from a member, m_BoundInt0, and not from a literal.
void FilamentSlicer::registerOwnCavitySettings()
{
  const Rule C = [this] { return gen_cavity; };
  SettingRows rows(*this, "Cavity");
  rows.boolRow("gen_cavity", "Cavity", 100, 0, 0, &gen_cavity, {}, "Generate a cavity");
  rows.intRow("cavity_brush", "Brush onto which cavity is applied", 101, 0, 0, &cavity_brush, &m_BoundInt0,
              &m_OwnBounds.cavity_brush_max, C);
  rows.selectRow("cavity_tearing_method", "Cavity shape", 102, 0, 0, &cavity_tearing_method, {"Cross", "Skeletal"},
                 C, "Choose a cavity shape");
  rows.intRow("cavity_num_iterations", "Number of nested cavities", 103, 0, 0, &cavity_num_iterations, &m_BoundInt0,
              &m_ClosedBounds.count_max, C);
}

void FilamentSlicer::registerOwnSlicingSettings()
{
  SettingRows rows(*this, "Slicing");
  rows.boolRow("use_different_thickness_first_layer", "Different thickness first layer", 101, 0, 0,
               &use_different_thickness_first_layer);
  // Uses the limits in m_Bounds rather than a pair from m_OwnBounds, and applies only while the
  // switch above is on.
  rows.floatRow("z_layer_height_first_layer_mm", "First layer height (mm)", 102, 0, 0, &z_layer_height_first_layer_mm,
                &m_Bounds.layer_height_min, &m_Bounds.layer_height_max,
                [this] { return use_different_thickness_first_layer; });
  rows.boolRow("save_layer_subset", "Save layer subset", 103, 0, 0, &save_layer_subset);
  const Rule L = [this] { return save_layer_subset; };
  // The starting layer counts from 0, while the number of layers below takes m_BoundInt1 as its
  // lower limit; both share the same upper limit.
  rows.intRow("first_layer_saved", "Starting layer", 104, 0, 0, &first_layer_saved, &m_BoundInt0,
              &m_ClosedBounds.index_max, L);
  rows.intRow("number_layers_saved", "Number of layers", 105, 0, 0, &number_layers_saved, &m_BoundInt1,
              &m_ClosedBounds.index_max, L);
}

// Runs once per brush. Since the cells are shared, a crust thickness changed under brush 0 is also
// the value shown under brush 3; only the ids, the category and the button callbacks differ.
void FilamentSlicer::registerOwnBrushSettings(int brush)
{
  // Every brush's rows point at the same cells.
  SettingRows rows(*this, brushCategory(brush), std::to_string(brush));
  const OwnBounds &b = m_OwnBounds;

  // The brush number is captured by value because the rule is evaluated long after the registering
  // loop has moved on. Both buttons of the brush use this rule.
  const Rule canCompute = [this, brush] { return canComputeDensityField(brush); };
  // The true argument goes to the buttons whose action_state is used by underButton; the plain
  // action buttons for overhang points and layer heights pass false.
  const NfoPtr distance =
      rows.actionRow("button_distance_density_field_", "Compute density as surface distance", 1000, true,
                     [this, brush] { computeDistanceDensityField(brush); }, canCompute);
  // Can only be built once the button row exists, as it holds that reference. The four rows below
  // then need both the button on and canComputeDensityField to hold for this brush.
  const Rule underDistance = underButton(distance);
  rows.floatRow("distance_density_crust_mm_", "Crust thickness (mm)", 1001, 0, 0, &distance_density_crust_mm,
                &b.crust[0], &b.crust[1], underDistance);
  rows.floatRow("distance_density_max_density_", "Maximum crust density (%)", 1002, 0, 0,
                &distance_density_max_density, &b.density[0], &b.density[1], underDistance);
  rows.boolRow("distance_xy_only_", "Restrict distance to XY", 1003, 0, 0, &distance_xy_only, underDistance);
  rows.boolRow("distance_outside_", "Unnormalized distance", 1004, 0, 0, &distance_outside, underDistance);

  // Has a rule of its own, so its two rows follow this button and not the distance button. They
  // use the same crust and density limits but separate cells.
  const NfoPtr cover =
      rows.actionRow("button_cover_density_field_", "Compute density for supporting covers", 1005, true,
                     [this, brush] { computeCoverDensityField(brush); }, canCompute);
  const Rule underCover = underButton(cover);
  rows.floatRow("cover_density_crust_mm_", "Crust thickness (mm)", 1006, 0, 0, &cover_density_crust_mm, &b.crust[0],
                &b.crust[1], underCover);
  rows.floatRow("cover_density_max_density_", "Maximum crust density (%)", 1007, 0, 0, &cover_density_max_density,
                &b.density[0], &b.density[1], underCover);
}

void FilamentSlicer::registerOwnFanSettings()
{
  SettingRows rows(*this, "Fan");
  const NfoPtr button =
      rows.actionRow("button_optimize_fan_speed", "Compute fan speed w.r.t. overhang angle", 1009, true,
                     [this] { optimizeFanSpeed(); }, [this] { return canOptimizeFanSpeed(); });
  const Rule under = underButton(button);
  // The minimum is bounded by the maximum and the other way round.
  rows.floatRow("fan_speed_percent_opt_min", "Min. fan speed for optimization", 1010, 0, 0, &fan_speed_percent_opt_min,
                &m_OwnBounds.fan_min, &fan_speed_percent_opt_max, under);
  // With both values at their default of 100, the minimum can only go down and the maximum only
  // up. Once the minimum is 40, the maximum may come down as far as 40. Because each limit is the
  // address of the other value, the pair cannot cross through these rows.
  rows.floatRow("fan_speed_percent_opt_max", "Max. fan speed for optimization", 1011, 0, 0, &fan_speed_percent_opt_max,
                &fan_speed_percent_opt_min, &m_OwnBounds.fan_max, under);
  rows.floatRow("fan_speed_percent_opt_overhang_angle", "Overhang angle (degrees)", 1012, 0, 0,
                &fan_speed_percent_opt_overhang_angle, &m_OwnBounds.overhang_angle[0], &m_OwnBounds.overhang_angle[1],
                under);
}

// The base class goes first so that the values written here win wherever both set the same member.
// The overhang points live in their setting and not in a plain member, so writeOwnDefaults does
// not reach them and they are emptied separately.
void FilamentSlicer::setDefaults()
{
  MetricsFDM::setDefaults();
  writeOwnDefaults();

  // Always registered; an empty reference would throw "Invalid pointer !".
  const NfoPtr points = findSettingData("overhang_points");
  points->overhang_points.clear();
  points->overhang_slices.clear();
  points->overhang_edited = false;
}

// Assigns the members directly, without passing through the rows, so no limit is applied: a new
// default has to be chosen within the bounds registered for its row.
void FilamentSlicer::writeOwnDefaults()
{
  slicing_algorithm = 0;
  mesh_slicing_algorithm = 0;
  tile_size_mm = 30.0f;

  gen_supports = false;
  // Selects "Wings", so switching supports on brings up the wing rows and leaves the pillar size
  // out.
  support_algorithm = 1;
  gen_inner_supports = false;
  inner_support_algorithm = 0;
  support_extruder = 0;
  support_print_speed_mm_per_sec = 20.0f;
  support_flow_multiplier = 1.0f;
  support_retract = true;
  support_overhang_overlap_fraction = 0.5f;
  support_max_bridge_len_mm = 5.0f;
  support_spacing_min_mm = 2.0f;
  support_anchor_diameter = 7.2f;
  support_min_connector_height = 2.0f;
  support_max_connector_height = 8.0f;
  support_infills = false;
  support_pillar_cross_length = 2.5f;
  support_wing_min_width = 4.0f;
  support_wing_angle = 25.0f;
  support_wing_rib_width = 3.0f;
  inner_support_rib_angle = 45.0f;

  gen_cavity = false;
  cavity_brush = 0;
  cavity_tearing_method = 0;
  cavity_num_iterations = 5;

  use_different_thickness_first_layer = false;
  z_layer_height_first_layer_mm = 0.3f;
  save_layer_subset = false;
  first_layer_saved = 0;
  number_layers_saved = 1; // its minimum: a subset saves one layer at least

  // One set of values is enough for all brushes, because their rows share these cells.
  distance_density_crust_mm = 10.0f;
  distance_density_max_density = 90.0f;
  distance_xy_only = false;
  distance_outside = false;
  cover_density_crust_mm = 1.0f;
  cover_density_max_density = 90.0f;

  // Minimum and maximum start equal, which satisfies the limits they put on each other.
  fan_speed_percent_opt_min = 100.0f;
  fan_speed_percent_opt_max = 100.0f;
  fan_speed_percent_opt_overhang_angle = 45.0f;
}
