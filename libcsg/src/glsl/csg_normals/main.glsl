
vec3 worldAt(vec2 uv)
{
  return hash2world(vec3(uv, textureLod(u_3DP, uv, 0.0).z));
}

void main()
{
  if (gl_SampleMaskIn[0] == 0) {
    o_PixColor = vec4(0.0);
    return;
  }
  vec2 uv = u_Pos.xy * 0.5 + 0.5;
  vec4 s = texture(u_3DP, uv);
  if (s.w < 0.0) {
    discard;
  }
  vec3 p = hash2world(vec3(uv, s.z));
  vec3 px = worldAt(uv + vec2(u_OneTexel, 0.0));
  vec3 mx = worldAt(uv - vec2(u_OneTexel, 0.0));
  vec3 py = worldAt(uv + vec2(0.0, u_OneTexel));
  vec3 my = worldAt(uv - vec2(0.0, u_OneTexel));
  vec3 dx = px - mx;
  vec3 dy = py - my;
  vec3 dxp = px - p;
  vec3 dyp = py - p;
  vec3 dxm = p - mx;
  vec3 dym = p - my;
  vec3 nrm = normalize(cross(dx, dy) + cross(dxp, dy) + cross(dx, dyp) + cross(dxm, dy) + cross(dx, dym));
  // Screen x and y span a right-handed frame with the viewer only when the
  // projection keeps the conventional handedness (negative determinant, as
  // perspective and the usual orthographic projections have); the measuring
  // views put their near plane at the lowest z and mirror it.
  if (determinant(u_InvViewProj) > 0.0) {
    nrm = -nrm;
  }
  o_PixColor = vec4(nrm, 1.0);
}
