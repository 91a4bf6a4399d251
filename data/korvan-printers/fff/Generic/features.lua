-- Generic single-extruder printer: 220 x 220 x 250 mm heated bed, one
-- extruder with a 0.4 mm nozzle for 1.75 mm filament.

bed_circular = false
bed_size_x_mm = 220
bed_size_y_mm = 220
bed_size_z_mm = 250
-- The start code's purge line runs along y = 5 (printer.lua's header): the
-- first layer keeps 6 mm off the front edge.
bed_start_code_front_mm = 6

extruder_count = 1
nozzle_diameter_mm = 0.4
filament_diameter_mm = 1.75
filament_priming_mm = 1.5      -- retraction length
priming_mm_per_sec = 35
retract_mm_per_sec = 40

extruder_temp_degree_c = 210
bed_temp_degree_c = 60

travel_speed_mm_per_sec = 150
z_lift_speed_mm_per_sec = 10

enable_fan = true
enable_fan_first_layer = false
fan_speed_percent = 100
fan_speed_percent_on_bridges = 100

-- Settings of this printer (the slicer offers them with the others).
if add_checkbox_setting then
  add_checkbox_setting('auto_bed_leveling', 'Probe the bed before printing',
                       'Runs the bed probing (G29) after homing', false)
end
