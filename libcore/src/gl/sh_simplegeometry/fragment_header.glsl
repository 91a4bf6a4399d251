#version 430 core
in vec4 color;
layout(location = 0) out vec4 out_color;
