#version 430 core
in vec3 mvf_vertex;
in vec3 mvf_normal;
in vec4 mvf_color0;
in float mvf_texcoord0;
out vec4 color;
out vec3 view_nrm;
out float v_clip;
