layout(local_size_x = 1, local_size_y = 1) in;

layout(std430, binding = 0) coherent buffer Higher { uint h_kernels[]; };
layout(std430, binding = 1) readonly buffer Lower { uint l_kernels[]; };

uniform ivec4 LSize;
uniform ivec4 HSize;
uniform int Level;
