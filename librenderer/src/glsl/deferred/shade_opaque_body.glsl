
void main()
{
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  vec2 uv = u_Pos.xy * 0.5 + 0.5;
  vec4 texel = texture(u_3DP, uv);
  if (texel.w < 0.0) {
    discard;
  }
  float d = texel.z;
  vec3 p = reconstructWorld(uv, d);
  vec3 nrm = texture(u_Nrm, uv).xyz;
  vec3 view = normalize(p - u_Eye);
  int brush = int(texel.w);
  vec3 base;
  if (brush < empty) {
    base = u_Brush2Color[brush];
  } else {
    // No brush: a red and black checkerboard of 64 x 64 cells.
    base = ((int(uv.x * 64.0) + int(uv.y * 64.0)) % 2 == 1) ? vec3(1.0, 0.0, 0.0) : vec3(0.0);
  }
  vec3 colour = vec3(0.0);
  for (int l = 0; l < 3; ++l) {
    colour += shade_light(base, p, view, nrm, u_LightPos[l], u_LightColor[l], u_LightSpecExp[l]);
  }
  o_PixColor = vec4(colour, 1.0);
  // The window depth of the surface under the camera's projection.
  float n = u_ZNear;
  float f = u_ZFar;
  float ze = d * (n - f) - n;
  float zn = ((f + n) + 2.0 * n * f / ze) / (f - n);
  gl_FragDepth = zn * 0.5 + 0.5;
}
