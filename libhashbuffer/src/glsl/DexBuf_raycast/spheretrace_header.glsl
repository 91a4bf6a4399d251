#version 430 core
#extension GL_ARB_shader_image_load_store : enable
#extension GL_ARB_gpu_shader5 : enable
// Sphere-traced distance: one ray per pixel of the clipped quad is traced
// with the user's distance bound, clamped to the domain box; every crossing of
// the surface goes into the pixel's fragment list.
