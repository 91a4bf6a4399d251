#version 430 core
#extension GL_ARB_shader_image_load_store : enable

// Folds the per-pixel boxes of a source grid two by two in each direction:
// entry p holds six words (minimum column, row, depth, then the maxima).
layout(r32ui) coherent uniform uimageBuffer u_BoxIn;
layout(r32ui) coherent uniform uimageBuffer u_BoxOut;
uniform uint u_ResFromX;
uniform uint u_ResFromY;
uniform uint u_ResToX;
uniform uint u_ResToY;
uniform uint MAX_POSSIBLE_DEPTH;

in vec4 u_Pos;
out vec4 o_PixColor;

void main()
{
  if (gl_SampleMaskIn[0] == 0) {
    o_PixColor = vec4(0.0);
    return;
  }
  vec2 uv = u_Pos.xy * 0.5 + 0.5;
  ivec2 key = ivec2(int(uv.x * float(u_ResToX)), int(uv.y * float(u_ResToY)));
  uvec3 mins = uvec3(MAX_POSSIBLE_DEPTH);
  uvec3 maxs = uvec3(0u);
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      ivec2 child = 2 * key + ivec2(i, j);
      if (uint(child.x) < u_ResFromX && uint(child.y) < u_ResFromY) {
        int at = 6 * (child.y * int(u_ResFromX) + child.x);
        mins = min(mins, uvec3(imageLoad(u_BoxIn, at).x, imageLoad(u_BoxIn, at + 1).x, imageLoad(u_BoxIn, at + 2).x));
        maxs = max(maxs, uvec3(imageLoad(u_BoxIn, at + 3).x, imageLoad(u_BoxIn, at + 4).x, imageLoad(u_BoxIn, at + 5).x));
      }
    }
  }
  int out_at = 6 * (key.y * int(u_ResToX) + key.x);
  imageStore(u_BoxOut, out_at + 0, uvec4(mins.x));
  imageStore(u_BoxOut, out_at + 1, uvec4(mins.y));
  imageStore(u_BoxOut, out_at + 2, uvec4(mins.z));
  imageStore(u_BoxOut, out_at + 3, uvec4(maxs.x));
  imageStore(u_BoxOut, out_at + 4, uvec4(maxs.y));
  imageStore(u_BoxOut, out_at + 5, uvec4(maxs.z));
  o_PixColor = vec4(0.0, 1.0, 0.0, 1.0);
}
