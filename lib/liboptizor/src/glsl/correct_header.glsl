layout(local_size_x = 1, local_size_y = 1) in;

layout(std430, binding = 0) coherent buffer Kernels { uint kernels[]; };

uniform ivec4 Size;
uniform ivec4 Sub;
uniform int Level;
