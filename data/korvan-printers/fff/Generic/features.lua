-- Generic single-extruder printer: 220 x 220 x 250 mm heated bed, one
-- extruder with a 0.4 mm nozzle for 1.75 mm filament.

bed_circular = false
bed_size_x_mm = 220
bed_size_y_mm = 220
bed_size_z_mm = 250
-- What the start code draws on the bed (printer.lua's header), as
-- 'x_min y_min x_max y_max z' in mm from the front-left corner, z the height
-- it reaches: the purge line from X5 to X105 along Y5 laid at Z0.3, 0.8 mm
-- wide and 0.3 mm high, with a millimetre around it (the wipe beyond it runs
-- at Z2). The first layer keeps out of it.
bed_start_code_areas = '4 4 106 6 0.3'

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
