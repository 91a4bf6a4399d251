-- Everyday prints: 0.15 mm layers.
name_en = "Normal (0.15 mm)"
name_fr = "Normal (0,15 mm)"

z_layer_height_mm = 0.15
print_speed_mm_per_sec = 50
perimeter_print_speed_mm_per_sec = 30
cover_print_speed_mm_per_sec = 40
first_layer_print_speed_mm_per_sec = 20

num_shells = 2
cover_thickness_mm = 0.75
infill_percentage = 18

add_brim = true
brim_num_contours = 5
