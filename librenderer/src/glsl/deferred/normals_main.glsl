vec3 pointAt(vec2 uv)
{
  vec4 t = textureLod(u_3DP, uv, 0.0);
  return reconstructWorld(uv, t.z);
}

void main()
{
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  vec2 uv = u_Pos.xy * 0.5 + 0.5;
  vec4 centre = texture(u_3DP, uv);
  if (centre.w < 0.0) {
    discard;
  }
  vec2 ox = vec2(u_OneTexelX, 0.0);
  vec2 oy = vec2(0.0, u_OneTexelY);
  vec3 p = reconstructWorld(uv, centre.z);
  vec3 pxp = pointAt(uv + ox);
  vec3 pxm = pointAt(uv - ox);
  vec3 pyp = pointAt(uv + oy);
  vec3 pym = pointAt(uv - oy);
  vec3 dx = pxp - pxm;
  vec3 dy = pyp - pym;
  vec3 dxp = pxp - p;
  vec3 dyp = pyp - p;
  vec3 dxm = p - pxm;
  vec3 dym = p - pym;
  vec3 nrm = normalize(cross(dx, dy) + cross(dxp, dy) + cross(dx, dyp) + cross(dxm, dy) + cross(dx, dym));
  o_PixColor = vec4(nrm, 1.0);
}
