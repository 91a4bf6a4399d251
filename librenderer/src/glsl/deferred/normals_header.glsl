#version 430 core
// Normals of the deferred shading: each covered pixel's world normal from
// the world points of its four neighbours in the position target.
in vec4 u_Pos;
uniform sampler2D u_3DP;
uniform mat4 u_InvViewProj;
uniform float u_ZNear;
uniform float u_ZFar;
uniform float u_OneTexelX;
uniform float u_OneTexelY;
out vec4 o_PixColor;
