
// Inserts every fragment of the triangles drawn into its pixel's list.
void main()
{
  o_PixColor = vec4(0.0);
  uint f = gl_FrontFacing ? 1u - u_FlipOrient : u_FlipOrient;
  uint data = computeData(f);
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  o_PixColor = vec4(0.0, 1.0, 0.0, 0.0);
  vec2 prj = v_Pos.xy / v_Pos.w;
  vec3 pos;
  pos.xy = (prj * 0.5 + 0.5) * float(V);
  // Linear in eye depth: 1 at the near plane, 0 at the far plane. Depth
  // clamping lets fragments beyond either plane through: they take the end.
  pos.z = clamp(1.0 - (v_Pos.z + u_ZNear) / (u_ZFar + u_ZNear), 0.0, 1.0);
  uvec3 key = uvec3(uint(pos.x), uint(pos.y), uint(pos.z * float(MAX_DEPTH - 1u)));
  if (insertFragment(key, f, data) == 0) {
    o_PixColor = vec4(1.0, 0.0, 0.0, 0.0);
  }
}
