#version 430 core
in vec3 mvf_vertex;
out vec4 color;
