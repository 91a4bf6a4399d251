
uint CSGID(uint data)
{
  return uint(imageLoad(u_PrimIds2CSGIds, int(ID(data))).x);
}

void main()
{
  if (gl_SampleMaskIn[0] == 0) {
    o_PixColor = vec4(0.0);
    return;
  }
  vec2 pos = u_Pos.xy * 0.5 + 0.5;
  uvec2 key = uvec2(uint(pos.x * float(u_ResX)), uint(pos.y * float(u_ResY)));
  int _head = int(key.x + key.y * u_ResX);
  vec4 clr = vec4(0.0, 0.0, 0.0, -1.0);
  // Fragments closer than this to the last event merge into the next one.
  const uint filterWindow = 128u;
  // A virtual fragment in front of all others.
  uint prev_depth = MAX_DEPTH + filterWindow + filterWindow;
  int prev_inside = empty;
  uint prev_data = 0u;
  int inside = empty;
  int brush = empty;
  for (int i = 0; i < N; ++i) {
    Id[i] = 0;
  }
