-- Quick prints: 0.3 mm layers, fewer walls and less infill.
name_en = "Draft (0.3 mm)"
name_fr = "Brouillon (0,3 mm)"

z_layer_height_mm = 0.3
print_speed_mm_per_sec = 70
perimeter_print_speed_mm_per_sec = 45
cover_print_speed_mm_per_sec = 50
first_layer_print_speed_mm_per_sec = 25

num_shells = 1
cover_thickness_mm = 0.9
infill_percentage = 12

add_brim = false
