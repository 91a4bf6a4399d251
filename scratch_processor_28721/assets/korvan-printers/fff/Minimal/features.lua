bed_size_x_mm = 100
