-- Copolyester: hotter nozzle, moderate cooling, gentler retraction.
name_en = "Copolyester"
name_fr = "Copolyester"

extruder_temp_degree_c = 245
bed_temp_degree_c = 70
enable_fan = true
fan_speed_percent = 50
retract_mm_per_sec = 35
