-- Generic dual-extruder printer: 230 x 200 x 200 mm heated bed, two
-- extruders (T0 and T1) with 0.4 mm nozzles for 1.75 mm filament.

bed_circular = false
bed_size_x_mm = 230
bed_size_y_mm = 200
bed_size_z_mm = 200
-- What the start code draws on the bed (printer.lua's header), as
-- 'x_min y_min x_max y_max z' in mm from the front-left corner, z the height
-- it reaches: a purge line per extruder from X5 to X85, along Y5 and Y8,
-- laid at Z0.3, 0.8 mm wide and 0.3 mm high, with a millimetre around them
-- (the wipes run at Z2). The first layer keeps out of it.
bed_start_code_areas = '4 4 86 9 0.3'

extruder_count = 2
nozzle_diameter_mm = 0.4
filament_diameter_mm = 1.75
filament_priming_mm = 2        -- retraction length
priming_mm_per_sec = 35
retract_mm_per_sec = 40

extruder_temp_degree_c = 210
bed_temp_degree_c = 60
chamber_temp_degree_c = 0

travel_speed_mm_per_sec = 150
z_lift_speed_mm_per_sec = 10

enable_fan = true
enable_fan_first_layer = false
fan_speed_percent = 100

-- Tool changes: lift while changing, and a tower to wipe the new nozzle on.
extruder_swap_zlift_mm = 1
gen_tower = true
tower_side_x_mm = 10
tower_side_y_mm = 15

-- The idle extruder cools down and is heated again in time for its next use.
enable_active_temperature_control = true
extruder_degrees_per_sec = 2
idle_extruder_temp_degree_c = 150

if add_setting then
  add_setting('tool_change_dwell_sec', 'Pause after a tool change (s)', 0, 10,
              'Time given to the new nozzle to settle after a tool change', 0)
end
