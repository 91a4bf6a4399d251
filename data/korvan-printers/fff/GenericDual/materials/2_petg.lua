-- PETG in both extruders.
name_en = "PETG"
name_fr = "PETG"

extruder_temp_degree_c = 240
idle_extruder_temp_degree_c = 170
bed_temp_degree_c = 80
enable_fan = true
fan_speed_percent = 40
retract_mm_per_sec = 30
