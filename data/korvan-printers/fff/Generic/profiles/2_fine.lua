-- Detailed prints: 0.1 mm layers, slower outer walls.
name_en = "Fine (0.1 mm)"
name_fr = "Fin (0,1 mm)"

z_layer_height_mm = 0.1
print_speed_mm_per_sec = 40
perimeter_print_speed_mm_per_sec = 25
cover_print_speed_mm_per_sec = 30
first_layer_print_speed_mm_per_sec = 15

num_shells = 3
cover_thickness_mm = 0.8
infill_percentage = 25

add_brim = true
brim_num_contours = 6
