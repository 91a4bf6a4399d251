-- Detailed prints: 0.06 mm layers.
name_en = "High quality (0.06 mm)"
name_fr = "Haute qualité (0,06 mm)"

z_layer_height_mm = 0.06
print_speed_mm_per_sec = 40
perimeter_print_speed_mm_per_sec = 25
cover_print_speed_mm_per_sec = 30
first_layer_print_speed_mm_per_sec = 15

num_shells = 3
cover_thickness_mm = 0.72
infill_percentage = 20

add_brim = true
brim_num_contours = 5
