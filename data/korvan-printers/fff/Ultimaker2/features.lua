-- Single-extruder printer: 223 x 223 x 205 mm heated bed, a 0.4 mm nozzle
-- for 2.85 mm filament fed through a tube (long, quick retractions).

bed_circular = false
bed_size_x_mm = 223
bed_size_y_mm = 223
bed_size_z_mm = 205
-- What the start code leaves on the bed (printer.lua's header), as
-- 'x_min y_min x_max y_max z' in mm from the front-left corner, z the height
-- it reaches: 15 mm of filament pushed out at X2 Y2, a blob of
-- 15 * pi * 1.425^2 = 96 mm^3, heaped as a dome of that volume 3.6 mm high
-- and 3.6 mm round (2/3 * pi * 3.6^3 = 98 mm^3), with a millimetre around
-- it; then a wipe along Y2 to X30 at Z0.3. The first layer, and every layer
-- starting below an area's height, keeps out of it.
bed_start_code_areas = '0 0 7 7 3.6; 0 0 31 4 0.3'

extruder_count = 1
nozzle_diameter_mm = 0.4
filament_diameter_mm = 2.85
filament_priming_mm = 4.5      -- retraction length
priming_mm_per_sec = 25
retract_mm_per_sec = 45

extruder_temp_degree_c = 210
bed_temp_degree_c = 60

travel_speed_mm_per_sec = 150
z_lift_speed_mm_per_sec = 10

enable_fan = true
enable_fan_first_layer = false
fan_speed_percent = 100
fan_speed_percent_on_bridges = 100
