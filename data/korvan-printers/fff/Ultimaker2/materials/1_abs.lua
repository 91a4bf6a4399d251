-- ABS: hot bed, little cooling.
name_en = "ABS"
name_fr = "ABS"

extruder_temp_degree_c = 250
bed_temp_degree_c = 90
enable_fan = true
fan_speed_percent = 20
