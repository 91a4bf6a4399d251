-- PLA in the first extruder, water-soluble PVA supports in the second.
name_en = "PLA + PVA supports"
name_fr = "PLA + supports PVA"

extruder_temp_degree_c = 210
extruder_temp_degree_c_1 = 215
idle_extruder_temp_degree_c = 150
idle_extruder_temp_degree_c_1 = 160
bed_temp_degree_c = 60
enable_fan = true
fan_speed_percent = 100
