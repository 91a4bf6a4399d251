#version 430 core
in vec4 color;
in vec3 view_nrm;
in float v_clip;
layout(location = 0) out vec4 out_color;
