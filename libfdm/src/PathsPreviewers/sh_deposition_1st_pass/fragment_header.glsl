#version 430 core
flat in uint v_layer;
flat in uint v_type;
flat in uint v_extruder;
in float v_zcoord;
in vec4 v_color;
layout(location = 0) out vec4 gbuffer[3];
