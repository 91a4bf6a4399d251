-- ABS: hot bed, no cooling fan (prints best in an enclosure).
name_en = "ABS"
name_fr = "ABS"

extruder_temp_degree_c = 245
bed_temp_degree_c = 100
enable_fan = false
fan_speed_percent = 0
