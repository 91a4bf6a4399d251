-- Quick prints: 0.2 mm layers.
name_en = "Fast (0.2 mm)"
name_fr = "Rapide (0,2 mm)"

z_layer_height_mm = 0.2
print_speed_mm_per_sec = 70
perimeter_print_speed_mm_per_sec = 40
cover_print_speed_mm_per_sec = 50
first_layer_print_speed_mm_per_sec = 25

num_shells = 2
cover_thickness_mm = 0.8
infill_percentage = 15

add_brim = false
