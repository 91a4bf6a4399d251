-- Everyday prints: 0.2 mm layers.
name_en = "Standard (0.2 mm)"
name_fr = "Standard (0,2 mm)"

z_layer_height_mm = 0.2
print_speed_mm_per_sec = 50
perimeter_print_speed_mm_per_sec = 35
cover_print_speed_mm_per_sec = 40
first_layer_print_speed_mm_per_sec = 20

num_shells = 2
cover_thickness_mm = 0.8
infill_percentage = 20

add_brim = true
brim_num_contours = 4
