
void main()
{
  if (gl_SampleMaskIn[0] == 0) {
    o_PixColor = vec4(0.0);
    return;
  }
  vec2 uv = u_Pos.xy * 0.5 + 0.5;
  vec4 s = texture(u_3DP, uv);
  vec3 scr = vec3(uv, s.z);
  if (s.w < 0.0) {
    discard;
  }
  vec3 pos = hash2world(scr);
  vec3 nrm = texture(u_Nrm, uv).xyz;
  vec3 view = normalize(pos - u_Eye);
  int brush = int(s.w);
  vec3 colour;
  if (brush < empty) {
    colour = u_Brush2Color[brush];
  } else {
    // A region outside the brushes: red and black squares on the screen.
    colour = ((int(scr.x * 64.0) + int(scr.y * 64.0)) & 1) == 1 ? vec3(1.0, 0.0, 0.0) : vec3(0.0);
  }
  vec3 clr = vec3(0.0);
  for (int l = 0; l < 3; ++l) {
    clr += shade_light(colour, pos, view, nrm, u_LightPos[l], u_LightColor[l], u_LightSpecExp[l]);
  }
  float n = u_ZNear;
  float f = u_ZFar;
  if (n == f) {
    gl_FragDepth = scr.z;
  } else {
    float ze = scr.z * (n - f) - n;
    float zn = ((f + n) + 2.0 * n * f / ze) / (f - n);
    gl_FragDepth = zn * 0.5 + 0.5;
  }
  o_PixColor = vec4(clr, 1.0);
}
