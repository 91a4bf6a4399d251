layout(std430, binding = 0) readonly buffer Kernels { uint kernels[]; };

uniform ivec4 Size;
uniform vec4 Color;
uniform int ShowDistortion;

in vec2 uv;
out vec4 color;
