
// ---- box reduction: 2 x 2 boxes of the previous grid into one --------------
// Six words per pixel: min x, min y, min depth, max x, max y, max depth.
in vec4 u_Pos;
out vec4 o_PixColor;
uniform int V;
uniform int V_prev;
uniform uint MAX_POSSIBLE_DEPTH;
layout(r32ui) coherent uniform uimageBuffer u_BoxIn;
layout(r32ui) coherent uniform uimageBuffer u_BoxOut;

void main()
{
  if (gl_SampleMaskIn[0] == 0) {
    o_PixColor = vec4(0.0);
    return;
  }
  ivec2 key = ivec2((u_Pos.xy * 0.5 + 0.5) * float(V));
  uvec3 mins = uvec3(MAX_POSSIBLE_DEPTH);
  uvec3 maxs = uvec3(0u);
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      ivec2 c = 2 * key + ivec2(i, j);
      // The odd border of the previous grid has no partner: skipped.
      if (c.x < V_prev && c.y < V_prev) {
        int b = 6 * (c.x + c.y * V_prev);
        mins = min(mins, uvec3(imageLoad(u_BoxIn, b).x, imageLoad(u_BoxIn, b + 1).x, imageLoad(u_BoxIn, b + 2).x));
        maxs = max(maxs, uvec3(imageLoad(u_BoxIn, b + 3).x, imageLoad(u_BoxIn, b + 4).x, imageLoad(u_BoxIn, b + 5).x));
      }
    }
  }
  int o = 6 * (key.x + key.y * V);
  imageStore(u_BoxOut, o, uvec4(mins.x));
  imageStore(u_BoxOut, o + 1, uvec4(mins.y));
  imageStore(u_BoxOut, o + 2, uvec4(mins.z));
  imageStore(u_BoxOut, o + 3, uvec4(maxs.x));
  imageStore(u_BoxOut, o + 4, uvec4(maxs.y));
  imageStore(u_BoxOut, o + 5, uvec4(maxs.z));
  o_PixColor = vec4(0.0, 1.0, 0.0, 1.0);
}
