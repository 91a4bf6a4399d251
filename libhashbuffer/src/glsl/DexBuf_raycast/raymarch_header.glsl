#version 430 core
#extension GL_ARB_shader_image_load_store : enable
#extension GL_ARB_gpu_shader5 : enable
// Ray-marched volume: one ray per pixel of the clipped quad walks the voxel
// grid of the domain and inserts every crossing of the solid's boundary into
// the pixel's fragment list. Inside where volume() is below the threshold.
