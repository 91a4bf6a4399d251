  return empty;
}

void main()
{
  if (gl_SampleMaskIn[0] == 0) {
    o_PixColor = vec4(0.0);
    return;
  }
  uvec2 key = uvec2((u_Pos.xy * 0.5 + 0.5) * float(V));
  gl_FragDepth = 1.0;
  for (int i = 0; i < N; ++i) {
    Id[i] = 0;
  }
  vec4 clr = vec4(0.0, 0.0, 0.0, -1.0);
  int prev_inside = empty;
  int inside = empty;
  int brush = empty;
  uint depth = MAX_DEPTH + 256u;
  uint id_prev = 65536u;
  uint prim_id_prev = 65536u;
  uint data = 0u;
  // ---- init
