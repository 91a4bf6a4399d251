#version 420 core
#extension GL_ARB_shader_image_load_store : enable

// Per pixel: the length of its fragment list, the CSG id of its first record,
// the previous target's red channel and the opacity.
uniform uint u_ResX;
uniform uint u_ResY;
layout(r32ui) readonly uniform uimageBuffer u_Records;
layout(r32i) readonly uniform iimageBuffer u_PrimIds2CSGIds;
uniform sampler2D u_PreviousTarget;
uniform float ZNear;
uniform float ZFar;
uniform float Opacity;
uniform bool IsLearning;
uniform bool IsFirstStep;
uniform bool IsLastStep;
uniform mat4 u_InvViewProj;
uniform float u_FilterSize;

out vec4 o_Color;

void main()
{
  uvec2 pix = uvec2(gl_FragCoord.xy);
  uint cur = imageLoad(u_Records, int(pix.x + pix.y * u_ResX)).x;
  int csg = -2;
  if (cur != 0u) {
    csg = imageLoad(u_PrimIds2CSGIds, int(imageLoad(u_Records, int(cur + 2u)).x & 0xFFFFu)).x;
  }
  uint n = 0u;
  while (cur != 0u && n < 4096u) {
    ++n;
    cur = imageLoad(u_Records, int(cur)).x;
  }
  float flags = (IsFirstStep ? 1.0 : 0.0) + (IsLastStep ? 2.0 : 0.0) + (IsLearning ? 4.0 : 0.0);
  o_Color = vec4(float(n), float(csg), texelFetch(u_PreviousTarget, ivec2(pix), 0).r + flags * 100.0, Opacity);
}
