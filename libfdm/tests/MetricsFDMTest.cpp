// MetricsFDM: the number of settings, category orders, values after the
// reset, shared bound cells, visibility rules, the two actions, shader
// infiller rows and what the reset clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FDMTestSettings.h"

namespace {

using NfoPtr = EnumerableSettings::NfoPtr;

// Looks a setting up by its registered name. The ASSERT macros cannot be used in a function that
// returns a value, so a missing name is reported here and the null handle is still returned.
NfoPtr setting(const MetricsFDM &m, const std::string &name)
{
  NfoPtr nfo = m.findSettingData(name);
  EXPECT_FALSE(nfo.isNull()) << name;
  return nfo;
}

// Whether the setting would be shown with the current values. A setting without a rule counts as
// offered, and that is tested first so that only a rule that exists gets called.
bool offered(const MetricsFDM &m, const std::string &name)
{
  const NfoPtr nfo = setting(m, name);
  return !nfo->visibility || nfo->visibility();
}

// Makes the micro-mixing field usable and painted.
void paintMixingField(MetricsFDM &m)
{
  // Several materials and a component count from 2 to 5 make the field usable; the allocated
  // voxels make it painted. A single voxel is enough for that.
  m.m_MultiMaterial = true;
  const NfoPtr field = setting(m, "micro_mixing_field");
  field->num_values = 2;
  field->field.allocate(1, 1, 1);
}

// GoogleTest builds the fixture anew for each test, so no test sees the assets or values of
// another. makeMetrics(false) gives the state left by the constructor, makeMetrics() the state
// after the reset.
class MetricsFDMTest : public ::testing::Test
{
protected:
  fdm_test::ScratchAssets m_Assets{"metrics"};
};

// Splits the total by category, so that a change in the count can be traced to its group: 117
// global + 64 x 11 for the extruders + 256 x 53 for the brushes = 14389.
TEST_F(MetricsFDMTest, RegistersEverySettingOnce)
{
  const auto m = m_Assets.makeMetrics(false);
  EXPECT_EQ(m->settingsMap().size(), 14389u);
  size_t global = 0, extruder = 0, brush = 0;
  for (const auto &[category, names] : m->categoriesMap()) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (category.rfind("Extruder_", 0) == 0) {
      EXPECT_EQ(names.size(), 11u) << category;
      ++extruder;
    } else if (category.rfind("Brush_", 0) == 0) {
      EXPECT_EQ(names.size(), 53u) << category;
      ++brush;
    } else {
      global += names.size();
    }
  }
  EXPECT_EQ(global, 117u);
  EXPECT_EQ(extruder, 64u);
  EXPECT_EQ(brush, 256u);
  EXPECT_EQ(m->maxBrushes(), 256);
  EXPECT_EQ(m->maxExtruders(), 64);
  // Suffixes count from 0: the last extruder is 63 and the last brush 255, so the first index past
  // each range must be unknown.
  EXPECT_FALSE(m->hasSetting("nozzle_diameter_mm_64"));
  EXPECT_FALSE(m->hasSetting("num_shells_256"));
}

// Checks the state before any reset. A value expected here has to come from the constructor
// itself, not from setDefaults.
TEST_F(MetricsFDMTest, ConstructionSetsOnlySelectionStateAndBoundCells)
{
  const auto m = m_Assets.makeMetrics(false);
  EXPECT_EQ(m->m_SelectedPrinter, -1);
  EXPECT_EQ(m->m_CurrentPrinter, -1);
  EXPECT_FALSE(m->m_PrinterLoadFailed);
  EXPECT_EQ(m->m_SelectedProfile, 0);
  EXPECT_EQ(m->m_SelectedMaterial, 0);
  EXPECT_EQ(m->output_machine_code, 0);
  EXPECT_EQ(m->support_eraser_distance, -1.0f);
  EXPECT_FALSE(m->export_gcode_thumbnails);
  EXPECT_EQ(m->m_WaitMethodText, "Function 'wait'");
  EXPECT_FLOAT_EQ(m->m_IroningSpacingMin, 0.0005f);
  EXPECT_EQ(m->brushes.size(), 256u);
  EXPECT_EQ(m->numBuiltinInfillers(), 6);
  // The tuple adder starts with four components; the reset makes it one.
  EXPECT_EQ(*m->m_MixCountCells[0], 4);
  // The text shows as many components as the count cell holds, here four, all still zero. After
  // the reset the same setting reads "(1)".
  EXPECT_EQ(m->valueToString("extruder_mix_ratios_0"), "(0,0,0,0)");
}

TEST_F(MetricsFDMTest, ValuesAfterTheReset)
{
  const auto m = m_Assets.makeMetrics();
  // The expected texts also fix how values are printed: choices by their label, switches as True
  // or False, tuples in parentheses and numbers without trailing zeros. The suffixes are spread
  // over several brushes and extruders, so a reset that stopped early would show.
  const std::pair<const char *, const char *> cases[] = {
      {"z_layer_height_mm", "0.2"},
      {"print_speed_mm_per_sec", "40"},
      {"infill_percentage_255", "20"},
      {"extruder_temp_degree_c_63", "205"},
      {"extruder_mix_ratios_0", "(1)"},
      {"ironing_type_3", "Zigzag"},
      {"infill_type_0", "Automatic"},
      {"gen_bridges", "True"},
      {"raft_top_lines_spacing_mm", "0.8"},
      {"raft_offset_mm", "0.2"},
      {"output_machine_code", "Default"},
      {"extruder_mix_count_17", "1"},
      {"phasor_infill_iso_9", "50"},
      {"phasor_seed_9", "1"},
  };
  for (const auto &[name, text] : cases) {
    EXPECT_EQ(m->valueToString(name), text) << name;
  }
  EXPECT_EQ(m->m_SelectedPrinter, -1);
  EXPECT_EQ(m->m_PathPriorityCount, 4);
  EXPECT_FALSE(m->m_MultiMaterial);
}

// Orders run without a gap: 2 categories, then brush i at 2 + i, extruder i at 258 + i, and the
// nine remaining ones from 322 to 330. Adding a brush or an extruder would shift all that follow.
TEST_F(MetricsFDMTest, CategoryOrders)
{
  const auto m = m_Assets.makeMetrics(false);
  const std::pair<const char *, int> cases[] = {
      {"Slicing", 0},   {"Travel", 1},          {"Brush_0", 2},   {"Brush_255", 257}, {"Extruder_0", 258},
      {"Extruder_63", 321}, {"Supports", 322},  {"Cavity", 323},  {"Adhesion", 324},  {"Fan", 325},
      {"Shield", 326},  {"Tower", 327},         {"Multi material", 328}, {"Printer", 329}, {"Processing", 330},
  };
  for (const auto &[category, order] : cases) {
    EXPECT_EQ(m->categoryOrder(category), order) << category;
  }
  EXPECT_EQ(m->getCategoryOrders().size(), 2u + 256u + 64u + 9u);
  // The underscore of a numbered category becomes a space; a name that has none is shown as it is.
  EXPECT_EQ(m->categoryDisplayName("Brush_3"), "Brush 3");
  EXPECT_EQ(m->categoryDisplayName("Multi material"), "Multi material");
}

// Fixes the row numbers when there are no infillers beyond the built-in ones. Order 46 stays free
// and 47 is used twice, by the image half range and the restricted direction, so a sort by order
// alone does not separate those two.
TEST_F(MetricsFDMTest, PerBrushOrdersWithoutShaderInfillers)
{
  const auto m = m_Assets.makeMetrics(false);
  // The first and the last brush stand for the rest; the rows must not depend on the index.
  for (int i : {0, 255}) {
    const std::string s = "_" + std::to_string(i);
    EXPECT_EQ(setting(*m, "kgon_min_angle" + s)->order, 35);
    EXPECT_EQ(setting(*m, "button_optizor_image" + s)->order, 45);
    EXPECT_EQ(setting(*m, "optizor_image_field_half_range" + s)->order, 47);
    EXPECT_EQ(setting(*m, "optizor_restricted_infill_direction" + s)->order, 47);
    EXPECT_EQ(setting(*m, "printed_first" + s)->order, 53);
  }
  std::vector<int> orders;
  for (const auto &[name, nfo] : m->categoriesMap().at("Brush_7")) {
    orders.push_back(nfo->order);
  }
  std::sort(orders.begin(), orders.end());
  EXPECT_EQ(std::count(orders.begin(), orders.end(), 46), 0);
  EXPECT_EQ(std::count(orders.begin(), orders.end(), 47), 2);
}

// Compares addresses, not values. Two cells that merely hold equal numbers would pass a value
// check, yet a change of one bound would not reach the other setting.
TEST_F(MetricsFDMTest, SharedBoundCells)
{
  const auto m = m_Assets.makeMetrics();
  auto minOf = [&](const std::string &n) { return setting(*m, n)->rawptr_min; };
  auto maxOf = [&](const std::string &n) { return setting(*m, n)->rawptr_max; };
  // The value pointer is turned into a plain const void pointer so that it can be compared with
  // the bound pointers.
  auto valueOf = [&](const std::string &n) { return static_cast<const void *>(setting(*m, n)->rawptr); };

  // Other settings' values as bounds.
  EXPECT_EQ(maxOf("raft_top_layers"), valueOf("raft_layers"));
  // The bound is the printing temperature of the same extruder, so each index has its own limit,
  // which moves with that value.
  EXPECT_EQ(maxOf("idle_extruder_temp_degree_c_5"), valueOf("extruder_temp_degree_c_5"));
  // Here the two settings share a bound; neither is limited by the current value of the other.
  EXPECT_EQ(maxOf("z_lift_speed_mm_per_sec"), maxOf("travel_speed_mm_per_sec"));
  // One extruder-index range for the brushes, the brim and the raft.
  const void *extruderMax = maxOf("extruder_0");
  EXPECT_EQ(extruderMax, &m->m_ExtruderIndexRange[1]);
  for (const char *n : {"extruder_255", "infill_extruder_3", "brim_extruder", "raft_extruder"}) {
    EXPECT_EQ(maxOf(n), extruderMax) << n;
  }
  // One bound per row for every brush and extruder.
  EXPECT_EQ(minOf("cover_thickness_mm_0"), minOf("cover_filter_diameter_mm_200"));
  EXPECT_EQ(maxOf("flow_multiplier_4"), maxOf("raft_flow_multiplier"));
  EXPECT_EQ(maxOf("filament_diameter_mm_0"), maxOf("filament_diameter_mm_63"));
  EXPECT_EQ(maxOf("fan_speed_percent"), maxOf("fan_speed_percent_on_bridges"));
  // The zero minimum of Metrics.
  EXPECT_EQ(minOf("tower_side_x_mm"), minOf("bed_size_x_mm"));
  EXPECT_EQ(minOf("tower_side_x_mm"), &m->m_BoundFloat0);

  // The order matters: the upper bound is read when a value is set, so raft_layers must be 5
  // before the 9 arrives and is cut to 5. The temperatures work the same way, 250 being cut to
  // 180.
  m->setValueFromString("raft_layers", "5", false);
  m->setValueFromString("raft_top_layers", "9", false);
  EXPECT_EQ(m->raft_top_layers, 5);
  m->setValueFromString("extruder_temp_degree_c_2", "180", false);
  m->setValueFromString("idle_extruder_temp_degree_c_2", "250", false);
  EXPECT_EQ(m->idle_extruder_temp_degree_c[2], 180.0f);
  // A fixed bound clamps as well: 70000 becomes 65536.
  m->setValueFromString("num_shells_1", "70000", false);
  EXPECT_EQ(m->brushes[1].num_shells, 65536);
}

// The count setting and the component count of the ratio tuple must agree at once, with no
// separate update step between them.
TEST_F(MetricsFDMTest, MixCountIsTheTupleComponentCount)
{
  const auto m = m_Assets.makeMetrics();
  m->setValueFromString("extruder_mix_count_0", "3", false);
  EXPECT_EQ(setting(*m, "extruder_mix_ratios_0")->num_values, 3);
  // The reset leaves 1 in the first component and 0 in the others, so a larger count only brings
  // zeros into view.
  EXPECT_EQ(m->valueToString("extruder_mix_ratios_0"), "(1,0,0)");
  // Each extruder has a count of its own: raising that of extruder 0 leaves extruder 1 with one
  // component.
  EXPECT_EQ(m->valueToString("extruder_mix_ratios_1"), "(1)");
  // Counts are clamped to 1 to 5: 9 gives 5, and 0 gives 1, so a tuple is never empty.
  m->setValueFromString("extruder_mix_count_0", "9", false);
  EXPECT_EQ(setting(*m, "extruder_mix_ratios_0")->num_values, 5);
  m->setValueFromString("extruder_mix_count_0", "0", false);
  EXPECT_EQ(setting(*m, "extruder_mix_ratios_0")->num_values, 1);
}

// One row of the visibility table: the setting that is asked, a change made to the settings, and
// the answers expected before and after it.
struct RuleCase
{
  const char *name;
  // Mostly writes the fields directly, without setValueFromString, so the rule has to read the
  // current values when it is asked.
  std::function<void(MetricsFDM &)> change;
  bool before; // offered after the reset
  bool after;  // offered after the change
};

// Rows with false on both sides show that a change alone is not enough, that another value
// overrules it, or that it belongs to another brush.
TEST_F(MetricsFDMTest, VisibilityRulesFollowTheValues)
{
  const RuleCase cases[] = {
      {"bed_size_y_mm", [](MetricsFDM &m) { m.bed_circular = true; }, true, false},
      {"output_machine_code", [](MetricsFDM &m) { m.m_MachineCodePlugins.push_back(nullptr); }, false, true},
      {"thickening_ratio", [](MetricsFDM &m) { m.process_thin_features = true; }, false, true},
      {"force_auto_spiralize", [](MetricsFDM &m) { m.auto_spiralize = false; }, true, false},
      {"curved_slicing_xy_angle", [](MetricsFDM &m) { m.curved_slicing = true; }, false, true},
      {"scarf_joints_length_mm", [](MetricsFDM &m) { m.gen_scarf_joints = true; }, false, true},
      {"path_priority_bridge", [](MetricsFDM &m) { m.path_priority_use_default = false; }, false, true},
      {"travel_avoid_top_covers", [](MetricsFDM &m) { m.travel_straight = true; }, true, false},
      {"retract_perimeter_safety_distance_mm", [](MetricsFDM &m) { m.retract_inwards_perimeter_end = false; },
       true, false},
      {"min_layer_time_method", [](MetricsFDM &m) { m.enable_min_layer_time = true; }, false, true},
      {"z_lift_speed_mm_per_sec", [](MetricsFDM &m) { m.enable_z_lift = true; }, false, true},
      {"fan_speed_percent", [](MetricsFDM &m) { m.enable_fan = false; }, true, false},
      {"shield_num_contours", [](MetricsFDM &m) { m.gen_shield = true; }, false, true},
      {"shield_num_contours", [](MetricsFDM &m) { m.gen_shield = true; paintMixingField(m); }, false, false},
      {"tower_brim_num_contours", [](MetricsFDM &m) { m.gen_tower = true; }, false, true},
      {"tower_location_y_mm", [](MetricsFDM &m) { m.tower_at_location = true; }, false, true},
      {"brim_num_contours", [](MetricsFDM &m) { m.add_brim = false; }, true, false},
      {"raft_min_size", [](MetricsFDM &m) { m.add_raft = true; }, false, true},
      {"extruder_swap_zlift_mm", [](MetricsFDM &m) { m.m_MultiMaterial = true; }, false, true},
      {"micro_mixing_field",
       [](MetricsFDM &m) {
         // Multi-material alone does not offer the field: the component count must also lie in 2
         // to 5. Here 3 passes, while 6 in the next row fails.
         m.m_MultiMaterial = true;
         m.findSettingData("micro_mixing_field")->num_values = 3;
       },
       false, true},
      {"micro_mixing_field",
       [](MetricsFDM &m) {
         m.m_MultiMaterial = true;
         m.findSettingData("micro_mixing_field")->num_values = 6;
       },
       false, false},
      {"micro_mixing_field",
       [](MetricsFDM &m) {
         m.m_MultiMaterial = true;
         m.findSettingData("micro_mixing_field")->num_values = 2;
         // The count of 2 would do, but a layer height that has keys along the print rules micro
         // mixing out.
         m.findSettingData("z_layer_height_mm")->key_values.push_back({0.0, 0.2});
       },
       false, false},
      {"mixing_ratio_min_threshold", [](MetricsFDM &m) { paintMixingField(m); }, false, true},
      {"idle_extruder_temp_degree_c_9", [](MetricsFDM &m) { m.enable_active_temperature_control = true; }, false,
       true},
      {"cover_thickness_mm_4", [](MetricsFDM &m) { m.brushes[4].enable_different_top_bottom_covers = true; }, true,
       false},
      {"cover_thickness_top_mm_4", [](MetricsFDM &m) { m.brushes[4].enable_different_top_bottom_covers = true; },
       false, true},
      {"cover_thickness_top_mm_4", [](MetricsFDM &m) { m.brushes[5].enable_different_top_bottom_covers = true; },
       false, false},
      {"enable_zigzag_cover_strict_ordering_2", [](MetricsFDM &m) { m.brushes[2].enable_curved_covers = true; },
       true, false},
      {"zigzag_cover_strict_ordering_angle_2",
       [](MetricsFDM &m) { m.brushes[2].enable_zigzag_cover_strict_ordering = true; }, false, true},
      {"ironing_nb_passes_3", [](MetricsFDM &m) { m.brushes[3].enable_ironing = true; }, false, true},
      {"ironing_nb_passes_3",
       [](MetricsFDM &m) {
         m.brushes[3].enable_ironing = true;
         // Ironing is on, yet this type has no passes to set. The row before keeps the type of the
         // reset, and there the passes are offered.
         m.brushes[3].ironing_type = 1;
       },
       false, false},
      {"ironing_thickness_mm_3",
       [](MetricsFDM &m) {
         m.brushes[3].enable_ironing = true;
         // The reset leaves ironing limited to the top, so turning ironing on does not offer the
         // thickness by itself, as the next row shows.
         m.brushes[3].ironing_only_top = false;
       },
       false, true},
      {"ironing_thickness_mm_3", [](MetricsFDM &m) { m.brushes[3].enable_ironing = true; }, false, false},
      {"kgon_x_shrink_8", [](MetricsFDM &m) { m.brush(8).infill_type = 3; }, false, true},
      {"phasor_infill_theta_8", [](MetricsFDM &m) { m.brush(8).infill_type = 4; }, false, true},
      {"phasor_infill_theta_8", [](MetricsFDM &m) { m.brush(8).infill_type = 5; }, false, true},
      {"phasor_infill_phi_8", [](MetricsFDM &m) { m.brush(8).infill_type = 5; }, false, false},
      {"phasor_seed_8", [](MetricsFDM &m) { m.brush(8).infill_type = 4; }, false, true},
      {"optizor_restricted_infill_direction_8", [](MetricsFDM &m) { m.brush(8).infill_type = 5; }, false, true},
      {"force_backtrack_8", [](MetricsFDM &m) { m.brush(8).infill_type = 2; }, false, false},
      {"max_backtrack_len_mm_8", [](MetricsFDM &m) { m.brush(8).infill_type = 3; }, false, true},
      {"continuous_double_height_8", [](MetricsFDM &m) { m.brush(8).infill_type = 9; }, false, true},
      {"infill_type_fallback_8", [](MetricsFDM &m) { m.brush(8).infill_type = 6; }, false, true},
      {"infill_type_fallback_8", [](MetricsFDM &m) { m.brush(8).infill_type = 5; }, false, false},
      {"infill_percentage_8", [](MetricsFDM &m) { m.brush(8).infill_type = 6; }, true, true},
      {"optizor_image_field_half_range_8",
       [](MetricsFDM &m) {
         // The half range needs both conditions, infill type 5 and the action state of the button.
         // The last two rows set one of them each and expect it to stay hidden.
         m.brush(8).infill_type = 5;
         m.findSettingData("button_optizor_image_8")->action_state = true;
       },
       false, true},
      {"optizor_image_field_half_range_8",
       [](MetricsFDM &m) { m.findSettingData("button_optizor_image_8")->action_state = true; }, false, false},
      {"optizor_image_field_half_range_8", [](MetricsFDM &m) { m.brush(8).infill_type = 5; }, false, false},
  };
  for (const RuleCase &c : cases) {
    // A new object for each row; otherwise the changes of earlier rows would add up and the
    // expected answer before the change would no longer hold.
    const auto m = m_Assets.makeMetrics();
    EXPECT_EQ(offered(*m, c.name), c.before) << c.name;
    c.change(*m);
    EXPECT_EQ(offered(*m, c.name), c.after) << c.name;
  }
}

// Separates two questions: canUseMicroMixing asks whether the settings permit it,
// usesMicroMixingField whether a field is painted as well.
TEST_F(MetricsFDMTest, MicroMixingPredicates)
{
  const auto m = m_Assets.makeMetrics();
  EXPECT_FALSE(m->canUseMicroMixing());
  m->m_MultiMaterial = true;
  // Runs one step past both ends of the permitted range, so 1 and 6 must fail.
  for (int count = 1; count <= 6; ++count) {
    setting(*m, "micro_mixing_field")->num_values = count;
    EXPECT_EQ(m->canUseMicroMixing(), count >= 2 && count <= 5) << count;
  }
  setting(*m, "micro_mixing_field")->num_values = 2;
  // Usable but not painted: no voxels have been allocated yet.
  EXPECT_FALSE(m->usesMicroMixingField());
  setting(*m, "micro_mixing_field")->field.allocate(2, 2, 2);
  EXPECT_TRUE(m->usesMicroMixingField());

  bool differentFirstLayer = true;
  // The setting is bound to the local variable, so flipping the variable below changes the answer
  // without another call on the settings.
  m->addBoolSetting(&differentFirstLayer, "use_different_thickness_first_layer", "First layer", "Slicing", "", 1);
  EXPECT_FALSE(m->canUseMicroMixing());
  differentFirstLayer = false;
  EXPECT_TRUE(m->canUseMicroMixing());
  // The local variable is destroyed before m, which was declared earlier. Removing the setting
  // keeps m from holding a pointer to it.
  m->removeSetting("use_different_thickness_first_layer");

  // The count and the field still fit, so the key on the layer height alone turns the answer to
  // false.
  setting(*m, "z_layer_height_mm")->key_values.push_back({1.0, 0.3});
  EXPECT_FALSE(m->canUseMicroMixing());
}

// The action must write its whole set of values, whatever was there before.
TEST_F(MetricsFDMTest, SpiralizeAction)
{
  const auto m = m_Assets.makeMetrics();
  // These start out opposite to what the action has to leave, so a value it forgets to write shows
  // up. Brush 200 checks that high indices are reached too.
  m->auto_spiralize = false;
  m->brushes[200].print_perimeter = false;
  m->brushes[200].enable_different_top_bottom_covers = true;
  // Calls the handler of the button directly, as a press would.
  setting(*m, "button_spiralize")->on_change();
  EXPECT_TRUE(m->auto_spiralize);
  EXPECT_FALSE(m->force_auto_spiralize);
  // All 256 brushes have to be changed; a single one that kept its shells, covers or infill would
  // fail here.
  for (int i = 0; i < 256; ++i) {
    const std::string s = "_" + std::to_string(i);
    EXPECT_EQ(m->valueToString("num_shells" + s), "0") << i;
    EXPECT_EQ(m->valueToString("print_perimeter" + s), "True") << i;
    EXPECT_EQ(m->valueToString("enable_different_top_bottom_covers" + s), "False") << i;
    EXPECT_EQ(m->valueToString("cover_thickness_mm" + s), "0") << i;
    EXPECT_EQ(m->valueToString("infill_percentage" + s), "0") << i;
  }
}

TEST_F(MetricsFDMTest, CancelledImageChoiceEmptiesThePath)
{
  const auto m = m_Assets.makeMetrics();
  // A path has to be there first, otherwise an action that did nothing would pass as well.
  m->brush(12).optizor_image_field = "/images/field.png";
  setting(*m, "button_optizor_image_12")->on_change();
  EXPECT_EQ(m->valueToString("optizor_image_field_12"), "");
  EXPECT_EQ(m->brush(11).optizor_image_field, "");
}

// The weights must be 1 in all five components of both rows, for the first brush as for the last.
TEST_F(MetricsFDMTest, FieldWeightsOfTheRestrictedDirectionField)
{
  const auto m = m_Assets.makeMetrics();
  for (int i : {0, 255}) {
    const NfoPtr field = setting(*m, "optizor_restricted_infill_direction_" + std::to_string(i));
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(field->field_weights[0][c], 1.0f);
      EXPECT_EQ(field->field_weights[1][c], 1.0f);
    }
  }
  // Another field has 0.5 here, so the ones above are a choice for the direction field and not
  // what each field gets.
  EXPECT_EQ(setting(*m, "seam_location_field")->field_weights[0][4], 0.5f);
}

// The value is found in two steps: the brush names its infill extruder, and the diameter of that
// extruder's nozzle is returned. With brush 7 on extruder 2, that gives 0.6.
TEST_F(MetricsFDMTest, BrushValueIsTheInfillExtruderNozzle)
{
  const auto m = m_Assets.makeMetrics();
  m->nozzle_diameter_mm[2] = 0.6f;
  m->brushes[7].infill_extruder = 2;
  EXPECT_EQ(m->brushValue(7), 0.6f);
  // Brush 8 keeps the extruder of the reset, whose nozzle is still 0.4.
  EXPECT_EQ(m->brushValue(8), 0.4f);
  // A value stored past the bounds (through a handle) is refused, not read.
  m->brushes[7].infill_extruder = 64;
  // The exception is caught by hand because its text is compared too; it has to name the brush,
  // the bad index and the valid range. 64 is the first index past the end.
  try {
    m->brushValue(7);
    ADD_FAILURE() << "no error for extruder 64";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_STREQ(e.message(), "[MetricsFDM] brush 7 prints its infill with extruder 64, outside 0 to 63");
  }
}

// Changes one example of each kind of state, resets, and then checks which of it is gone. Handles
// taken before the reset are used again afterwards, so the reset must work on the existing records
// and not replace them.
TEST_F(MetricsFDMTest, ResetRestoresValuesAndDropsLayersFieldsAndScriptSettings)
{
  const auto m = m_Assets.makeMetrics();
  m->print_speed_mm_per_sec = 77.0f;
  m->brushes[9].num_shells = 5;
  m->brush(9).phasor_seed = 40;
  m->brush(9).infill_type = 4;
  m->extruder_mix_ratios[3][0] = 0.25f;
  // With four components and 0.25 in the first, the reset has to restore both the count and the
  // ratio to get back to "(1)".
  m->setValueFromString("extruder_mix_count_3", "4", false);
  m->m_MultiMaterial = true;
  m->m_PathPriorityCount = 2;

  const NfoPtr speed = setting(*m, "print_speed_mm_per_sec");
  speed->key_values.push_back({1.0, 50.0});
  speed->key_ratios.push_back({1.0f, Cadmo::Math::Tuple<float, 5>(0.2f)});
  speed->modified = true;
  const NfoPtr seam = setting(*m, "seam_location_field");
  seam->field.allocate(2, 2, 2);
  seam->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(0.0f), Cadmo::Math::v3f(1.0f));

  // A setting a printer feature script declares owns its cells.
  NfoPtr custom = m->addFloatSetting(new float(1.0f), new float(0.0f), new float(2.0f), "my_knob", "My knob",
                                     "Custom", "", 0, {}, 0, EnumerableSettings::e_CanBePerLayer);
  // This mark sets the setting apart from the registered ones: the reset removes it, while the
  // others only get their values back.
  custom->is_custom = true;

  m->nozzle_diameter_mm[0] = 0.6f; // the reset restores 0.4 before the raft values
  m->setDefaults();

  EXPECT_EQ(m->valueToString("print_speed_mm_per_sec"), "40");
  EXPECT_EQ(m->brushes[9].num_shells, 1);
  EXPECT_EQ(m->brush(9).phasor_seed, 1);
  EXPECT_EQ(m->brush(9).infill_type, 0);
  EXPECT_EQ(m->valueToString("extruder_mix_ratios_3"), "(1)");
  EXPECT_EQ(m->valueToString("extruder_mix_count_3"), "1");
  EXPECT_FALSE(m->m_MultiMaterial);
  EXPECT_EQ(m->m_PathPriorityCount, 4);
  EXPECT_TRUE(speed->key_values.empty());
  // The layer keys of the value are dropped, but the keys of the ratios outlive the reset.
  EXPECT_EQ(speed->key_ratios.size(), 1u);
  EXPECT_FALSE(speed->modified);
  EXPECT_FALSE(seam->isField());
  EXPECT_TRUE(seam->field_box.empty());
  EXPECT_FALSE(m->hasSetting("my_knob"));
  // The category existed only for this setting and must go with it, leaving no empty entry in the
  // map.
  EXPECT_EQ(m->categoriesMap().count("Custom"), 0u);
  // The handle held by the test keeps the record alive after its removal. Its three pointers must
  // be null, so that such a handle no longer leads to the cells.
  EXPECT_EQ(custom->rawptr, nullptr);
  EXPECT_EQ(custom->rawptr_min, nullptr);
  EXPECT_EQ(custom->rawptr_max, nullptr);
  // Back to the number of registered settings: the custom one is gone and nothing was registered
  // twice.
  EXPECT_EQ(m->settingsMap().size(), 14389u);
  // The nozzle was 0.6 when the reset began. Had the raft values been computed before the nozzle
  // went back to 0.4, they would differ from those of a fresh object.
  EXPECT_EQ(m->valueToString("raft_top_lines_spacing_mm"), "0.8");
  EXPECT_EQ(m->valueToString("raft_offset_mm"), "0.2");

  // The raft values follow the nozzle at the reset only.
  m->nozzle_diameter_mm[0] = 0.6f;
  EXPECT_EQ(m->valueToString("raft_offset_mm"), "0.2");
}

// The first registration of a name wins. The second attempt returns a null handle and leaves the
// label and the bound cell alone; had the cell been replaced, the value would read 3 and not 40.
TEST_F(MetricsFDMTest, SettingAgainAnExistingNameChangesNothing)
{
  const auto m = m_Assets.makeMetrics();
  float other = 3.0f;
  EXPECT_TRUE(m->addFloatSetting(&other, "print_speed_mm_per_sec", "x", "Slicing", "", 1).isNull());
  EXPECT_EQ(setting(*m, "print_speed_mm_per_sec")->label, "Print speed (mm/sec)");
  EXPECT_EQ(m->valueToString("print_speed_mm_per_sec"), "40");
}

} // namespace
