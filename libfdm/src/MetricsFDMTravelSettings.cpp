// MetricsFDM: the rows of the categories "Travel", "Fan", "Supports", "Shield"
// and "Tower" (path priorities, travel and retraction, minimum layer time,
// z-lift, cooling, support erasing, ooze shield and prime tower).
#include "MetricsFDM.h"
#include "SettingRows.h"

// Each row names a setting by a string and passes the address of the member that holds it; numeric
// rows also pass the addresses of their two limits. The compiler doesn't tie the string to the
// member, so a rename has to touch both. The rows are numbered 1 to 20 by hand, so inserting one
// in the middle means renumbering those after it.
void MetricsFDM::registerTravelSettings()
{
  SettingRows rows(*this, "Travel");
  // The rules capture this and read the flag when they are called, not when they are built, so
  // they follow later changes of the setting but are valid only while this object lives. This one
  // is inverted: path_priority_use_default set to true makes it false for the four priority rows.
  const SettingRows::Rule customPriority = [this] { return !path_priority_use_default; };
  const SettingRows::Rule minLayerTime = [this] { return enable_min_layer_time; };
  const SettingRows::Rule zLift = [this] { return enable_z_lift; };

  rows.boolRow("path_priority_use_default", "Use default path priority", 1, 0, 0, &path_priority_use_default);
  // The four priority rows take the same limits, m_BoundInt1 and m_PathPriorityCount. Each value
  // is bounded on its own; the rows do not relate one priority to another.
  rows.intRow("path_priority_perimeter", "Priority for perimeters", 2, 0, 0, &path_priority_perimeter,
              &m_BoundInt1, &m_PathPriorityCount, customPriority);
  rows.intRow("path_priority_shell", "Priority for shells", 3, 0, 0, &path_priority_shell, &m_BoundInt1,
              &m_PathPriorityCount, customPriority);
  rows.intRow("path_priority_infill", "Priority for infills", 4, 0, 0, &path_priority_infill, &m_BoundInt1,
              &m_PathPriorityCount, customPriority);
  rows.intRow("path_priority_bridge", "Priority for bridges", 5, 0, 0, &path_priority_bridge, &m_BoundInt1,
              &m_PathPriorityCount, customPriority);
  rows.boolRow("path_extruder_alternate", "Alternate printing order of extruders", 6, 0, 2,
               &path_extruder_alternate);
  rows.floatRow("travel_speed_mm_per_sec", "Travel speed (mm/sec)", 7, 0, 0, &travel_speed_mm_per_sec,
                &m_TravelSpeedRange[0], &m_TravelSpeedRange[1]);
  // This length and the one in the next row share m_TravelLengthRange, so a change to that range
  // moves the limits of both.
  rows.floatRow("travel_max_length_without_retract", "Max. travel length w/out retracting", 8, 1, 1,
                &travel_max_length_without_retract, &m_TravelLengthRange[0], &m_TravelLengthRange[1]);
  rows.floatRow("travel_no_retract_below_length", "Travel length where no retract is performed (mm)", 9, 0, 0,
                &travel_no_retract_below_length, &m_TravelLengthRange[0], &m_TravelLengthRange[1]);
  rows.boolRow("retract_inwards_perimeter_end", "Retract inwards on perimeter end", 10, 0, 0,
               &retract_inwards_perimeter_end);
  rows.boolRow("travel_straight", "Travel only in straight line", 11, 0, 0, &travel_straight);
  // The rule is the negation of travel_straight: once travel is forced into a straight line it
  // turns false, as there is no detour left to choose.
  rows.boolRow("travel_avoid_top_covers", "Avoid traveling within top (visible) covers", 12, 0, 0,
               &travel_avoid_top_covers, [this] { return !travel_straight; });
  // Depends on retract_inwards_perimeter_end, registered three rows earlier, and not on the travel
  // flags next to it.
  rows.floatRow("retract_perimeter_safety_distance_mm", "Retract distance on perimeter end (mm)", 13, 1, 2,
                &retract_perimeter_safety_distance_mm, &m_BoundFloat0, &m_ClosedBounds.length_max,
                [this] { return retract_inwards_perimeter_end; });
  rows.boolRow("enable_min_layer_time", "Enable minimum printing time for layers", 14, 0, 0,
               &enable_min_layer_time);
  rows.floatRow("min_layer_time_sec", "Minimum layer printing time (sec)", 15, 0, 1, &min_layer_time_sec,
                &m_BoundFloat0, &m_ClosedBounds.layer_time_max, minLayerTime);
  // Shares its rule with the time in the row before, so both follow enable_min_layer_time. The
  // rule does not consult gen_tower or gen_shield, although the choices are named after those
  // features.
  rows.selectRow("min_layer_time_method", "Minimum time method", 16, 0, 0, &min_layer_time_method,
                 {"Tower", "Shield"}, minLayerTime, "Select method for minimum layer time");
  rows.boolRow("enable_z_lift", "Enable Z-lift when traveling", 17, 0, 0, &enable_z_lift);
  rows.floatRow("z_lift_mm", "Z-lift height (mm)", 18, 0, 0, &z_lift_mm, &m_ZLiftRange[0], &m_ZLiftRange[1],
                zLift);
  // The upper limit is that of the travel speed, but the lower one is m_BoundFloat0 instead of
  // m_TravelSpeedRange[0]. Raising the travel maximum therefore raises this limit too, while
  // raising the travel minimum leaves it alone.
  rows.floatRow("z_lift_speed_mm_per_sec", "Z-lift speed (mm/sec)", 19, 0, 0, &z_lift_speed_mm_per_sec,
                &m_BoundFloat0, &m_TravelSpeedRange[1], zLift);
  rows.boolRow("skip_end_travel", "Skip last travel moving away from part", 20, 0, 2, &skip_end_travel);
}

void MetricsFDM::registerFanSettings()
{
  SettingRows rows(*this, "Fan");
  const SettingRows::Rule fan = [this] { return enable_fan; };

  rows.boolRow("enable_fan", "Enable cooling fan", 1, 0, 0, &enable_fan);
  // Needs enable_fan as well: the first layer flag has no rule of its own that could hold while
  // the fan is off.
  rows.boolRow("enable_fan_first_layer", "Enable cooling fan on first layer", 2, 0, 0, &enable_fan_first_layer,
               fan);
  rows.floatRow("fan_speed_percent", "Fan speed percentage", 3, 4, 5, &fan_speed_percent, &m_FanPercentRange[0],
                &m_FanPercentRange[1], fan);
  // Uses the same percentage limits as the general fan speed, but the two values are independent,
  // so bridges may be cooled more or less than the rest.
  rows.floatRow("fan_speed_percent_on_bridges", "Fan speed percentage for bridges", 4, 4, 0,
                &fan_speed_percent_on_bridges, &m_FanPercentRange[0], &m_FanPercentRange[1], fan);
}

void MetricsFDM::registerSupportSettings()
{
  // Registered right after the adhesion rows, whose numbering it continues.
  SettingRows rows(*this, "Supports");
  // The row has no rule, so it does not depend on another setting here. Its number has to move
  // along if rows are added to the adhesion settings before it.
  rows.floatRow("support_eraser_distance", "Erasing distance to remove supports around part", 21, 1, 2,
                &support_eraser_distance, &m_ClosedBounds.auto_length_min, &m_ClosedBounds.length_max);
}

void MetricsFDM::registerShieldSettings()
{
  SettingRows rows(*this, "Shield");
  const SettingRows::Rule shield = [this] { return gen_shield; };

  rows.boolRow("gen_shield", "Enable shield", 1, 0, 0, &gen_shield);
  rows.floatRow("shield_distance_to_part_mm", "Distance between shield and print", 2, 0, 0,
                &shield_distance_to_part_mm, &m_ShieldDistanceRange[0], &m_ShieldDistanceRange[1], shield);
  // The only shield row with a second condition: gen_shield is tested first, so
  // usesMicroMixingField() is called only when the shield is on, and a true result from it makes
  // the rule false.
  rows.intRow("shield_num_contours", "Number of contours on shield", 3, 0, 0, &shield_num_contours,
              &m_BoundInt0, &m_ClosedBounds.count_max, [this] { return gen_shield && !usesMicroMixingField(); });
  rows.intRow("shield_brim_num_contours", "Number of brim contours for the shield", 4, 0, 0,
              &shield_brim_num_contours, &m_ShieldBrimRange[0], &m_ShieldBrimRange[1], shield);
}

void MetricsFDM::registerTowerSettings()
{
  SettingRows rows(*this, "Tower");
  const SettingRows::Rule tower = [this] { return gen_tower; };
  // Looks at tower_at_location alone, so the two coordinate rows follow that flag, while the size
  // and brim rows follow gen_tower.
  const SettingRows::Rule atLocation = [this] { return tower_at_location; };

  rows.boolRow("gen_tower", "Prime/wipe tower", 1, 0, 0, &gen_tower);
  rows.floatRow("tower_side_x_mm", "Tower size along X (mm)", 2, 0, 0, &tower_side_x_mm, &m_BoundFloat0,
                &m_Bounds.bed_size_max, tower);
  rows.floatRow("tower_side_y_mm", "Tower size along Y (mm)", 3, 0, 0, &tower_side_y_mm, &m_BoundFloat0,
                &m_Bounds.bed_size_max, tower);
  rows.intRow("tower_brim_num_contours", "Number of contours in tower brim", 4, 0, 0, &tower_brim_num_contours,
              &m_TowerBrimRange[0], &m_TowerBrimRange[1], tower);
  rows.boolRow("tower_at_location", "Generate the tower at a specific position", 5, 0, 2, &tower_at_location);
  rows.floatRow("tower_location_x_mm", "X coordinate of the tower", 6, 1, 2, &tower_location_x_mm,
                &m_BoundFloat0, &m_Bounds.bed_size_max, atLocation);
  rows.floatRow("tower_location_y_mm", "Y coordinate of the tower", 7, 1, 2, &tower_location_y_mm,
                &m_BoundFloat0, &m_Bounds.bed_size_max, atLocation);
}
