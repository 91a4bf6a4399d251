#version 420 core
#extension GL_ARB_shader_image_load_store : enable
#extension GL_ARB_gpu_shader5 : enable

layout(early_fragment_tests) in;

in vec4 v_Pos;  // clip-space position
in vec3 v_View; // view-space position

out vec4 o_PixColor;

uniform mat4 u_Model;
uniform mat4 u_View;
uniform mat4 u_Projection;
uniform float u_ZNear;
uniform float u_ZFar;
uniform uint u_FlipOrient;
// The depth slab of the pass, in clip-space z: [u_ZClipNear, u_ZClipFar).
uniform float u_ZClipNear;
uniform float u_ZClipFar;
uniform bool IsOrtho;
uniform mat4 u_viewProj;
uniform mat4 u_InvViewProj;
// The primitive's world box, minimum then maximum.
uniform vec3 u_AABB[2];
uniform int u_PrimId;
