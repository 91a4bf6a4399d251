#version 430 core
#extension GL_ARB_shader_image_load_store : enable
// The opaque picture of the deferred shading: every covered pixel lit by
// three lights with its brush colour through shade_light (the shading code
// that follows this header), written with the window depth of its surface.
in vec4 u_Pos;
uniform sampler2D u_3DP;
uniform sampler2D u_Nrm;
uniform vec3 u_LightPos[3];
uniform vec3 u_LightColor[3];
uniform float u_LightSpecExp[3];
uniform vec3 u_Ambient = vec3(0.1, 0.1, 0.1);
uniform vec3 u_Color = vec3(0.3, 0.4, 1.0);
uniform vec3 u_Eye;
uniform mat4 u_InvViewProj;
uniform float u_ZNear;
uniform float u_ZFar;
uniform float u_OneTexel;
uniform vec3 u_Brush2Color[256];
const int empty = 256;
out vec4 o_PixColor;
