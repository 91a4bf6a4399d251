emit(sphere(1),0)
